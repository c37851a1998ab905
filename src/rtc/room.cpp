#include "rtc/room.hpp"

#include <algorithm>

namespace yurn::rtc {

Result<std::shared_ptr<NativeAudioStream>> RemoteTrack::open_audio_stream(const AudioStreamOptions& options) {
    if (kind_ != TrackKind::Audio) return fail("An audio stream needs an audio track.");
    if (options.sample_rate <= 0 || !is_converter_rate(static_cast<std::uint32_t>(options.sample_rate)))
        return fail("The audio stream's sample rate is not supported.");
    if (options.channels < 1 || options.channels > 2) return fail("An audio stream has one or two channels.");
    auto stream = std::make_shared<NativeAudioStream>(options);
    std::lock_guard lock(mutex_);
    if (ended_)
        stream->end();
    else
        audio_streams_.push_back(stream);
    return stream;
}

Result<std::shared_ptr<NativeVideoStream>> RemoteTrack::open_video_stream(const VideoStreamOptions& options) {
    if (kind_ != TrackKind::Video) return fail("A video stream needs a video track.");
    auto stream = std::make_shared<NativeVideoStream>(options);
    std::lock_guard lock(mutex_);
    if (ended_)
        stream->end();
    else
        video_streams_.push_back(stream);
    return stream;
}

void RemoteTrack::deliver_audio(std::span<const std::int16_t> samples, int sample_rate, int channels) {
    std::vector<std::shared_ptr<NativeAudioStream>> streams;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(audio_streams_, [](const auto& w) { return w.expired(); });
        for (const auto& w : audio_streams_)
            if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    for (const auto& s : streams) s->deliver(samples, sample_rate, channels);
}

void RemoteTrack::deliver_video(const I420Frame& frame) {
    std::vector<std::shared_ptr<NativeVideoStream>> streams;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(video_streams_, [](const auto& w) { return w.expired(); });
        for (const auto& w : video_streams_)
            if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    for (const auto& s : streams) s->deliver(frame);
}

void RemoteTrack::end() {
    std::vector<std::weak_ptr<NativeAudioStream>> audio;
    std::vector<std::weak_ptr<NativeVideoStream>> video;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        audio.swap(audio_streams_);
        video.swap(video_streams_);
    }
    for (const auto& w : audio)
        if (auto s = w.lock()) s->end();
    for (const auto& w : video)
        if (auto s = w.lock()) s->end();
}

bool RemoteTrack::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

LocalTrack local_audio_track(std::string name, std::shared_ptr<NativeAudioSource> source) {
    LocalTrack t;
    t.name = std::move(name);
    t.kind = TrackKind::Audio;
    t.audio = std::move(source);
    return t;
}

LocalTrack local_video_track(std::string name, std::shared_ptr<NativeVideoSource> source) {
    LocalTrack t;
    t.name = std::move(name);
    t.kind = TrackKind::Video;
    t.video = std::move(source);
    return t;
}

const StatValue* RtcStat::member(std::string_view name) const {
    auto it = members.find(std::string(name));
    return it == members.end() ? nullptr : &it->second;
}

std::optional<double> RtcStat::number(std::string_view name) const {
    const StatValue* v = member(name);
    if (!v) return std::nullopt;
    if (auto p = std::get_if<std::int64_t>(v)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::uint64_t>(v)) return static_cast<double>(*p);
    if (auto p = std::get_if<double>(v)) return *p;
    return std::nullopt;
}

std::optional<std::string> RtcStat::text(std::string_view name) const {
    const StatValue* v = member(name);
    if (!v) return std::nullopt;
    if (auto p = std::get_if<std::string>(v)) return *p;
    return std::nullopt;
}

std::string_view track_source_name(TrackSource source) {
    switch (source) {
        case TrackSource::Camera: return "camera";
        case TrackSource::Microphone: return "microphone";
        case TrackSource::ScreenShare: return "screen_share";
        case TrackSource::ScreenShareAudio: return "screen_share_audio";
        case TrackSource::Unknown: break;
    }
    return "unknown";
}

}  // namespace yurn::rtc
