// The test SFU's own media on the WebRTC library.

#include "support/sfu/sfu_media.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "rtc_base/time_utils.h"
#include "support/sfu/test_sfu.hpp"

namespace yurn::test::sfu {
namespace {

constexpr int kRate = 48'000;
constexpr std::size_t kFrameSamples = 480;
constexpr auto kAudioPeriod = std::chrono::milliseconds(10);
constexpr auto kVideoPeriod = std::chrono::microseconds(1'000'000 / 15);

// Sleeps until `next`, then moves it one period on; a thread that fell behind skips ahead
// instead of bursting.
template <class Duration>
void pace(std::chrono::steady_clock::time_point& next, Duration period) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
}

}  // namespace

// --- PullingAudioDevice ---

PullingAudioDevice::~PullingAudioDevice() { StopPlayout(); }

int32_t PullingAudioDevice::RegisterAudioCallback(webrtc::AudioTransport* transport) {
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
}

int32_t PullingAudioDevice::Terminate() { return StopPlayout(); }

int32_t PullingAudioDevice::InitPlayout() {
    initialised_ = true;
    return 0;
}

bool PullingAudioDevice::PlayoutIsInitialized() const { return initialised_; }

int32_t PullingAudioDevice::StartPlayout() {
    if (playing_.exchange(true)) return 0;
    thread_ = std::thread([this] { run(); });
    return 0;
}

int32_t PullingAudioDevice::StopPlayout() {
    if (playing_.exchange(false) && thread_.joinable()) thread_.join();
    return 0;
}

bool PullingAudioDevice::Playing() const { return playing_; }

int32_t PullingAudioDevice::PlayoutDelay(uint16_t* delay_ms) const {
    *delay_ms = 0;
    return 0;
}

void PullingAudioDevice::run() {
    std::vector<int16_t> discard(kFrameSamples);
    auto next = std::chrono::steady_clock::now();
    while (playing_) {
        {
            std::lock_guard lock(mutex_);
            if (transport_) {
                std::size_t got = 0;
                int64_t elapsed = 0;
                int64_t ntp = 0;
                transport_->NeedMorePlayData(kFrameSamples, sizeof(int16_t), 1, kRate, discard.data(), got, &elapsed, &ntp);
            }
        }
        pace(next, kAudioPeriod);
    }
}

// --- ToneSource ---

ToneSource::ToneSource(double frequency_hz, double amplitude)
    : frequency_(frequency_hz), amplitude_(amplitude), thread_([this] { run(); }) {}

ToneSource::~ToneSource() { stop(); }

void ToneSource::stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
}

void ToneSource::AddSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
}

void ToneSource::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

void ToneSource::run() {
    std::vector<int16_t> frame(kFrameSamples);
    std::uint64_t sample = 0;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        for (std::size_t i = 0; i < kFrameSamples; ++i, ++sample) {
            const double phase = 2.0 * std::numbers::pi * frequency_ * static_cast<double>(sample % kRate) / kRate;
            frame[i] = static_cast<int16_t>(std::lround(amplitude_ * 32767.0 * std::sin(phase)));
        }
        {
            std::lock_guard lock(mutex_);
            for (auto* sink : sinks_) sink->OnData(frame.data(), 16, kRate, 1, kFrameSamples);
        }
        pace(next, kAudioPeriod);
    }
}

// --- PatternSource ---

PatternSource::PatternSource(int width, int height) : width_(width), height_(height), thread_([this] { run(); }) {}

PatternSource::~PatternSource() { stop(); }

void PatternSource::stop() {
    if (running_.exchange(false) && thread_.joinable()) thread_.join();
}

void PatternSource::run() {
    // The pattern never changes, so one buffer serves every frame.
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width_, height_);
    auto yuv = [](Rgb c, int which) {
        const double r = c.r, g = c.g, b = c.b;
        const double v = which == 0 ? 16 + 0.257 * r + 0.504 * g + 0.098 * b
                       : which == 1 ? 128 - 0.148 * r - 0.291 * g + 0.439 * b
                                    : 128 + 0.439 * r - 0.368 * g - 0.071 * b;
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = yuv(test_pattern_colour(x, width_), 0);
    for (int y = 0; y < (height_ + 1) / 2; ++y) {
        for (int x = 0; x < (width_ + 1) / 2; ++x) {
            const Rgb c = test_pattern_colour(2 * x, width_);
            buffer->MutableDataU()[y * buffer->StrideU() + x] = yuv(c, 1);
            buffer->MutableDataV()[y * buffer->StrideV() + x] = yuv(c, 2);
        }
    }
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        OnFrame(webrtc::VideoFrame::Builder()
                    .set_video_frame_buffer(buffer)
                    .set_timestamp_us(rtc::TimeMicros())
                    .set_rotation(webrtc::kVideoRotation_0)
                    .build());
        pace(next, kVideoPeriod);
    }
}

// --- relayed packets ---

namespace {
// Payloads kept while a sender has no frames for them (it has no track yet, or the publisher is
// muted): the newest few, as a forwarding SFU drops what it cannot send in time.
constexpr std::size_t kRelayBacklog = 4;
// The longest gap in a publisher's RTP timestamps that the relay spans with encoder frames.
constexpr std::uint32_t kRelayLongestGap = 2 * kRate;
constexpr std::uint32_t kDefaultPacketSamples = 960;
}  // namespace

std::string with_audio_ptime(std::string sdp, int ms, const std::map<std::string, int>& ms_by_mid) {
    std::size_t at = 0;
    while ((at = sdp.find("m=audio", at)) != std::string::npos) {
        std::size_t end = sdp.find("\r\nm=", at);
        end = end == std::string::npos ? sdp.size() : end + 2;
        const std::string section = sdp.substr(at, end - at);
        if (section.find("a=ptime:") == std::string::npos) {
            int section_ms = ms;
            if (const std::size_t m = section.find("a=mid:"); m != std::string::npos) {
                const std::size_t from = m + 6, to = section.find_first_of("\r\n", from);
                const auto known = ms_by_mid.find(section.substr(from, to == std::string::npos ? std::string::npos : to - from));
                if (known != ms_by_mid.end()) section_ms = known->second;
            }
            const std::string line = "a=ptime:" + std::to_string(section_ms) + "\r\n";
            if (end == sdp.size() && !sdp.ends_with("\r\n")) sdp += "\r\n", end = sdp.size();
            sdp.insert(end, line);
            end += line.size();
        }
        at = end;
    }
    return sdp;
}

std::uint32_t opus_packet_samples(rtc::ArrayView<const uint8_t> packet) {
    if (packet.empty()) return 0;
    const unsigned config = packet[0] >> 3;
    // Frame length in 1/400 s: SILK 10, 20, 40, 60 ms; hybrid 10, 20 ms; CELT 2.5, 5, 10, 20 ms.
    static constexpr std::uint32_t kSilk[] = {4, 8, 16, 24}, kHybrid[] = {4, 8}, kCelt[] = {1, 2, 4, 8};
    const std::uint32_t quarters = config < 12 ? kSilk[config % 4] : config < 16 ? kHybrid[config % 2] : kCelt[config % 4];
    std::uint32_t frames = 1;
    switch (packet[0] & 3) {
        case 0: frames = 1; break;
        case 1:
        case 2: frames = 2; break;
        default:
            if (packet.size() < 2) return 0;
            frames = packet[1] & 0x3F;
    }
    return frames * quarters * (kRate / 400);
}

std::uint32_t relayed_packet_frames(std::optional<std::uint32_t> last_timestamp, std::uint32_t timestamp,
                                    std::uint32_t packet_samples) {
    if (!last_timestamp) return 1;
    // Both modulo 2^32, as RTP timestamps wrap.
    if (*last_timestamp - timestamp <= kRelayLongestGap) return 0;
    const std::uint32_t gap = timestamp - *last_timestamp;
    if (packet_samples == 0 || gap > kRelayLongestGap) return 1;
    return std::max<std::uint32_t>(1, (gap + packet_samples / 2) / packet_samples);
}

// --- RelaySource ---

void RelaySource::AddSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(sink);
}

void RelaySource::RemoveSink(webrtc::AudioTrackSinkInterface* sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

void RelaySource::feed(std::size_t ten_ms_frames) {
    // 500 Hz fits a 10 ms frame five times over: every frame is the same and joins the next.
    static const std::vector<int16_t> tone = [] {
        std::vector<int16_t> frame(kFrameSamples);
        for (std::size_t i = 0; i < kFrameSamples; ++i)
            frame[i] = static_cast<int16_t>(std::lround(3000.0 * std::sin(2.0 * std::numbers::pi * 500.0 * double(i) / kRate)));
        return frame;
    }();
    std::lock_guard lock(mutex_);
    for (std::size_t n = 0; n < ten_ms_frames; ++n)
        for (auto* sink : sinks_) sink->OnData(tone.data(), 16, kRate, 1, kFrameSamples);
}

// --- RelayOutlet ---

void RelayOutlet::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    std::unique_lock lock(mutex_);
    // A frame with no payload for it carries nothing that was received: it is not sent.
    if (closed_ || payloads_.empty()) {
        encoded_ = 0;
        return;
    }
    // A payload that a later one has caught up with lost its frames (the sender's encoder was
    // replaced, or missed the sound fed for it): it goes, or every payload after it would wait.
    const auto now = now_();
    while (payloads_.size() > 1 && now - payloads_.front().arrived >= payloads_[1].duration() * 3 / 4) {
        payloads_.pop_front();
        encoded_ = 0;
    }
    std::uint32_t samples = opus_packet_samples(frame->GetData());
    encoded_ += samples > 0 ? samples : kDefaultPacketSamples;
    Payload& next = payloads_.front();
    // Frames before the one that ends the payload's sound only fill the gap it stands for.
    if (encoded_ < next.samples) return;
    encoded_ -= next.samples;
    if (next.type == frame->GetPayloadType()) frame->SetData(next.data);
    payloads_.pop_front();
    auto callback = callback_;
    lock.unlock();
    if (callback) callback->OnTransformedFrame(std::move(frame));
}

void RelayOutlet::offer(const std::vector<uint8_t>& payload, uint8_t payload_type, std::uint32_t samples) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    payloads_.push_back({payload, payload_type, samples, now_()});
    if (payloads_.size() > kRelayBacklog) {
        payloads_.pop_front();
        encoded_ = 0;
    }
}

void RelayOutlet::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void RelayOutlet::RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                                       uint32_t) {
    RegisterTransformedFrameCallback(std::move(callback));
}

void RelayOutlet::UnregisterTransformedFrameCallback() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
    payloads_.clear();
    encoded_ = 0;
}

void RelayOutlet::UnregisterTransformedFrameSinkCallback(uint32_t) { UnregisterTransformedFrameCallback(); }

void RelayOutlet::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    callback_ = nullptr;
    payloads_.clear();
}

bool RelayOutlet::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// --- AudioRelay ---

AudioRelay::AudioRelay() : source_(rtc::make_ref_counted<RelaySource>()) {}

void AudioRelay::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    const auto data = frame->GetData();
    const std::vector<uint8_t> payload(data.begin(), data.end());
    const uint8_t type = frame->GetPayloadType();
    std::uint32_t packet_samples = opus_packet_samples(data);
    if (packet_samples == 0) packet_samples = kDefaultPacketSamples;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
    std::vector<rtc::scoped_refptr<RelayOutlet>> outlets;
    std::uint32_t frames = 1;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(outlets_, [](const auto& o) { return o->closed(); });
        outlets = outlets_;
        callback = callback_;
        // A packet without payload is the publisher's padding (its bandwidth probes): no sound.
        frames = data.empty() ? 0 : relayed_packet_frames(last_timestamp_, frame->GetTimestamp(), packet_samples);
        if (frames > 0) last_timestamp_ = frame->GetTimestamp();
    }
    // Every outlet holds the payload before its encoder can have the frames for it.
    const std::size_t ten_ms_frames = static_cast<std::size_t>(frames) * std::max<std::size_t>(1, packet_samples / kFrameSamples);
    if (ten_ms_frames > 0) {
        for (auto& outlet : outlets) outlet->offer(payload, type, static_cast<std::uint32_t>(ten_ms_frames * kFrameSamples));
        source_->feed(ten_ms_frames);
    }
    // The SFU still decodes what it receives, as a receiver does; nobody listens to it.
    if (callback) callback->OnTransformedFrame(std::move(frame));
}

void AudioRelay::RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void AudioRelay::RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                                      uint32_t) {
    RegisterTransformedFrameCallback(std::move(callback));
}

void AudioRelay::UnregisterTransformedFrameCallback() {
    std::lock_guard lock(mutex_);
    callback_ = nullptr;
}

void AudioRelay::UnregisterTransformedFrameSinkCallback(uint32_t) { UnregisterTransformedFrameCallback(); }

rtc::scoped_refptr<RelayOutlet> AudioRelay::add_outlet() {
    auto outlet = rtc::make_ref_counted<RelayOutlet>();
    std::lock_guard lock(mutex_);
    outlets_.push_back(outlet);
    return outlet;
}

}  // namespace yurn::test::sfu
