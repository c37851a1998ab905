// The room client on the WebRTC library: LiveKit's two-connection signalling over our WebSocket
// layer, a publisher and a subscriber peer connection, our own audio device module.
//
// Each room has one signalling thread that owns its socket, its SignalEngine and its peer
// connections; the Room methods and the WebRTC callbacks only post work to it. The WebRTC threads
// and the factory are shared by every room of the process.

#include <utility>

#include "rtc/livekit_client.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "api/audio/audio_mixer.h"
#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/call/call_factory_interface.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/transport/field_trial_based_config.h"
#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory_template.h"
#include "api/video_codecs/video_decoder_factory_template_libvpx_vp8_adapter.h"
#include "api/video_codecs/video_decoder_factory_template_open_h264_adapter.h"
#include "api/video_codecs/video_encoder_factory_template.h"
#include "api/video_codecs/video_encoder_factory_template_libvpx_vp8_adapter.h"
#include "api/video_codecs/video_encoder_factory_template_open_h264_adapter.h"
#include "media/base/adapted_video_track_source.h"
#include "media/engine/encoder_simulcast_proxy.h"
#include "media/engine/webrtc_media_engine.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "rtc/capped_cores.hpp"
#include "rtc/frame_scale.hpp"
#include "audio/voice_remote.hpp"
#include "rtc/coalescing_task_queue.hpp"
#include "rtc/coalescing_thread.hpp"
#include "rtc/framing_opus.hpp"
#include "rtc/playout_puller.hpp"
#include "rtc/signal_engine.hpp"
#include "service/event_socket.hpp"
#include "service/service_url.hpp"

namespace yurn::rtc {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the room thread sleeps with nothing due; posted work wakes it at once.
constexpr std::chrono::seconds kRoomIdleWait{1};

std::atomic<std::size_t> g_room_threads{0};

// ---- our audio device module ------------------------------------------------------------------

// When the audio engine's output last mixed remote audio (the steady clock is the monotonic one).
std::optional<PullClock::time_point> mixing_beat() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto mixed = latest_block_mixed(static_cast<std::uint64_t>(std::chrono::nanoseconds(now).count()));
    if (!mixed) return std::nullopt;
    return PullClock::time_point(std::chrono::nanoseconds(*mixed));
}

// Opens no device: it only pulls the playout path every 10 ms so that remote audio is decoded
// and reaches each track's sinks; capture comes from the native sources directly.
class PullingAudioDevice : public webrtc::AudioDeviceModule {
public:
    PullingAudioDevice() : puller_([this] { pull(); }, steady_pull_clock(), &mixing_beat) {}
    ~PullingAudioDevice() override { puller_.stop(); }

    int32_t ActiveAudioLayer(AudioLayer* layer) const override {
        *layer = kDummyAudio;
        return 0;
    }
    int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override {
        std::lock_guard lock(mutex_);
        transport_ = transport;
        return 0;
    }
    int32_t Init() override { initialized_ = true; return 0; }
    int32_t Terminate() override {
        puller_.stop();
        initialized_ = false;
        return 0;
    }
    bool Initialized() const override { return initialized_; }
    int16_t PlayoutDevices() override { return 1; }
    int16_t RecordingDevices() override { return 0; }
    int32_t PlayoutDeviceName(uint16_t, char name[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) override {
        name[0] = 0;
        guid[0] = 0;
        return 0;
    }
    int32_t RecordingDeviceName(uint16_t, char name[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) override {
        name[0] = 0;
        guid[0] = 0;
        return -1;
    }
    int32_t SetPlayoutDevice(uint16_t) override { return 0; }
    int32_t SetPlayoutDevice(WindowsDeviceType) override { return 0; }
    int32_t SetRecordingDevice(uint16_t) override { return 0; }
    int32_t SetRecordingDevice(WindowsDeviceType) override { return 0; }
    int32_t PlayoutIsAvailable(bool* available) override { *available = true; return 0; }
    int32_t InitPlayout() override { playout_initialized_ = true; return 0; }
    bool PlayoutIsInitialized() const override { return playout_initialized_; }
    int32_t RecordingIsAvailable(bool* available) override { *available = false; return 0; }
    int32_t InitRecording() override { return 0; }
    bool RecordingIsInitialized() const override { return false; }
    int32_t StartPlayout() override {
        puller_.start();
        return 0;
    }
    int32_t StopPlayout() override {
        puller_.stop();
        return 0;
    }
    bool Playing() const override { return puller_.running(); }
    int32_t StartRecording() override { return 0; }
    int32_t StopRecording() override { return 0; }
    bool Recording() const override { return false; }
    int32_t InitSpeaker() override { return 0; }
    bool SpeakerIsInitialized() const override { return true; }
    int32_t InitMicrophone() override { return 0; }
    bool MicrophoneIsInitialized() const override { return false; }
    int32_t SpeakerVolumeIsAvailable(bool* a) override { *a = false; return 0; }
    int32_t SetSpeakerVolume(uint32_t) override { return -1; }
    int32_t SpeakerVolume(uint32_t*) const override { return -1; }
    int32_t MaxSpeakerVolume(uint32_t*) const override { return -1; }
    int32_t MinSpeakerVolume(uint32_t*) const override { return -1; }
    int32_t MicrophoneVolumeIsAvailable(bool* a) override { *a = false; return 0; }
    int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
    int32_t MicrophoneVolume(uint32_t*) const override { return -1; }
    int32_t MaxMicrophoneVolume(uint32_t*) const override { return -1; }
    int32_t MinMicrophoneVolume(uint32_t*) const override { return -1; }
    int32_t SpeakerMuteIsAvailable(bool* a) override { *a = false; return 0; }
    int32_t SetSpeakerMute(bool) override { return -1; }
    int32_t SpeakerMute(bool*) const override { return -1; }
    int32_t MicrophoneMuteIsAvailable(bool* a) override { *a = false; return 0; }
    int32_t SetMicrophoneMute(bool) override { return -1; }
    int32_t MicrophoneMute(bool*) const override { return -1; }
    int32_t StereoPlayoutIsAvailable(bool* a) const override { *a = false; return 0; }
    int32_t SetStereoPlayout(bool enable) override { return enable ? -1 : 0; }
    int32_t StereoPlayout(bool* enabled) const override { *enabled = false; return 0; }
    int32_t StereoRecordingIsAvailable(bool* a) const override { *a = false; return 0; }
    int32_t SetStereoRecording(bool enable) override { return enable ? -1 : 0; }
    int32_t StereoRecording(bool* enabled) const override { *enabled = false; return 0; }
    int32_t PlayoutDelay(uint16_t* delay) const override { *delay = 0; return 0; }
    bool BuiltInAECIsAvailable() const override { return false; }
    bool BuiltInAGCIsAvailable() const override { return false; }
    bool BuiltInNSIsAvailable() const override { return false; }
    int32_t EnableBuiltInAEC(bool) override { return -1; }
    int32_t EnableBuiltInAGC(bool) override { return -1; }
    int32_t EnableBuiltInNS(bool) override { return -1; }

private:
    void pull() {
        std::lock_guard lock(mutex_);
        if (!transport_) return;
        size_t written = 0;
        int64_t elapsed = 0, ntp = 0;
        // The mixed block is the audio engine's business, not ours: it is discarded.
        transport_->NeedMorePlayData(kRoomFrameSamples, sizeof(std::int16_t), 1, kRoomSampleRate, block_,
                                     written, &elapsed, &ntp);
    }

    std::mutex mutex_;
    webrtc::AudioTransport* transport_ = nullptr;
    std::int16_t block_[kRoomFrameSamples * 2] = {};
    std::atomic<bool> initialized_{false};
    std::atomic<bool> playout_initialized_{false};
    PlayoutPuller puller_;
};

// Asks every remote stream for its next 10 ms, which is what decodes it and feeds its sinks, and
// mixes nothing: the pulled block is thrown away (mixing is the audio engine's), so the library's
// own mixer would only spend time combining and limiting it.
class PullOnlyMixer : public webrtc::AudioMixer {
public:
    bool AddSource(Source* source) override {
        std::lock_guard lock(mutex_);
        if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) return false;
        sources_.push_back(source);
        return true;
    }
    void RemoveSource(Source* source) override {
        std::lock_guard lock(mutex_);
        std::erase(sources_, source);
    }
    void Mix(size_t channels, webrtc::AudioFrame* out) override {
        {
            std::lock_guard lock(mutex_);
            for (Source* source : sources_) source->GetAudioFrameWithInfo(kRoomSampleRate, &scratch_);
        }
        out->UpdateFrame(0, nullptr, kRoomFrameSamples, kRoomSampleRate, webrtc::AudioFrame::kNormalSpeech,
                         webrtc::AudioFrame::kVadUnknown, channels);
    }

private:
    std::mutex mutex_;
    std::vector<Source*> sources_;
    webrtc::AudioFrame scratch_;
};

// ---- the shared WebRTC runtime ----------------------------------------------------------------

// The library's own settings that this client fixes; anything else keeps its default.
class RoomFieldTrials : public webrtc::FieldTrialsView {
public:
    std::string Lookup(absl::string_view key) const override {
        // The pacer and the transport controller run on the worker thread instead of a task
        // queue each per connection: every sent and received packet no longer hops between
        // threads to reach them.
        if (key == "WebRTC-SendPacketsOnWorkerThread") return "Enabled";
        return fallback_.Lookup(key);
    }

private:
    webrtc::FieldTrialBasedConfig fallback_;
};

// Cores the VP8 encoder is told of: with two it encodes every layer on one thread. Its row threads
// wait for each other by spinning: the machine's fifteen cores gave a 1920 x 1080 frame eight of
// them, four gave two, and even two took a sharer's whole client from about 80 % of a core to about
// 60 % when they went, with each frame encoded as fast and at the same quantizer as before.
constexpr int kVp8Cores = 2;

// The codecs' encoders, each able to send simulcast layers that one encoder instance cannot
// (libvpx's VP8 encodes its layers together only at one frame rate, and a text share's preview
// runs at 24 frames a second under its full layer's 30): then every layer gets an encoder of its
// own. Without this the encoder fails and nothing is sent once a server accepts both layers.
class SimulcastEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return codecs_.GetSupportedFormats(); }
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   absl::optional<std::string> scalability_mode) const override {
        return codecs_.QueryCodecSupport(format, scalability_mode);
    }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& format) override {
        return std::make_unique<webrtc::EncoderSimulcastProxy>(&codecs_, format);
    }

private:
    CappedCoresEncoderFactory codecs_{
        std::make_unique<webrtc::VideoEncoderFactoryTemplate<webrtc::LibvpxVp8EncoderTemplateAdapter,
                                                             webrtc::OpenH264EncoderTemplateAdapter>>(),
        kVp8Cores};
};

struct RtcRuntime {
    std::unique_ptr<::rtc::Thread> network;  // the library's worker thread as well
    std::unique_ptr<::rtc::Thread> signaling;
    ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
    ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    bool loopback_allowed = false;
};

// Settings the library reads only from its process-wide list, not from the factory's.
// - Transport feedback goes at most every 100 ms instead of 50: the interval follows the send
//   estimate of its own connection, and the subscriber connection, which sends no media, never
//   raises that estimate, so it sent feedback 20 times a second for any stream it received.
// - The receiver's jitter buffer (NetEq) keeps the delay from a packet's arrival to its playout,
//   decoded audio included, under its target (or the latest arrivals' worst delay) plus 20 ms. By
//   default it kept its packets alone under 3/4 of the target plus 20 ms, which it rested against
//   (35 ms at the 20 ms target of 20 ms packets), and the 10-15 ms of decoded audio came on top:
//   every remote voice arrived some 13 ms later.
constexpr char kProcessFieldTrials[] =
    "WebRTC-Bwe-TransportWideFeedbackIntervals/min:100ms/"
    "WebRTC-Audio-NetEqDecisionLogicConfig/enable_stable_playout_delay:true/";

}  // namespace

void use_room_field_trials() {
    static const bool done = [] {
        webrtc::field_trial::InitFieldTrialsFromString(kProcessFieldTrials);
        return true;
    }();
    (void)done;
}

namespace {

// Made once and kept for the process's life: the program ends without static destructors.
RtcRuntime& runtime(bool allow_loopback) {
    static RtcRuntime* rt = [] {
        ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
        use_room_field_trials();
        auto* r = new RtcRuntime;
        // The library's network and worker work share one thread: each received packet went from
        // the network thread to the worker and each sent one back, a wake-up every way.
        // Its periodic modules share wake-ups: see CoalescingThread.
        r->network = std::make_unique<CoalescingThread>();
        r->network->SetName("yurn-rtc-net", nullptr);
        r->network->Start();
        r->signaling = ::rtc::Thread::Create();
        r->signaling->SetName("yurn-rtc-sig", nullptr);
        r->signaling->Start();
        r->adm = r->network->BlockingCall([] { return ::rtc::scoped_refptr<webrtc::AudioDeviceModule>(new ::rtc::RefCountedObject<PullingAudioDevice>()); });
        // Built by hand rather than with CreatePeerConnectionFactory, which adds an audio
        // processing module: echo cancellation, noise suppression and gain control are the audio
        // engine's, and the module's echo canceller analysed every pulled block for nothing.
        webrtc::PeerConnectionFactoryDependencies deps;
        deps.network_thread = r->network.get();
        deps.worker_thread = r->network.get();
        deps.signaling_thread = r->signaling.get();
        deps.socket_factory = r->network->socketserver();
        deps.trials = std::make_unique<RoomFieldTrials>();
        // Each 10 ms frame wakes the audio encoder's queue once: see make_coalescing_task_queue_factory.
        deps.task_queue_factory = make_coalescing_task_queue_factory();
        deps.call_factory = webrtc::CreateCallFactory();
        deps.event_log_factory = std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
        cricket::MediaEngineDependencies media;
        media.task_queue_factory = deps.task_queue_factory.get();
        media.adm = r->adm;
        media.audio_mixer = ::rtc::make_ref_counted<PullOnlyMixer>();
        // The encoder's queue wakes once a packet, not once a frame: see make_framing_encoder.
        media.audio_encoder_factory = make_framing_opus_encoder_factory();
        media.audio_decoder_factory = webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>();
        media.video_encoder_factory = std::make_unique<SimulcastEncoderFactory>();
        media.video_decoder_factory = std::make_unique<webrtc::VideoDecoderFactoryTemplate<
            webrtc::LibvpxVp8DecoderTemplateAdapter, webrtc::OpenH264DecoderTemplateAdapter>>();
        media.trials = deps.trials.get();
        deps.media_engine = cricket::CreateMediaEngine(std::move(media));
        r->factory = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
        return r;
    }();
    if (allow_loopback && !rt->loopback_allowed) {
        webrtc::PeerConnectionFactoryInterface::Options options;
        options.network_ignore_mask = 0;  // loopback adapters count (the test SFU outside a namespace)
        rt->factory->SetOptions(options);
        rt->loopback_allowed = true;
    }
    return *rt;
}

// ---- local sources into WebRTC ----------------------------------------------------------------

class AudioSourceAdapter : public webrtc::Notifier<webrtc::AudioSourceInterface>, public AudioFrameSink {
public:
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    void AddSink(webrtc::AudioTrackSinkInterface* sink) override {
        std::lock_guard lock(mutex_);
        sinks_.push_back(sink);
    }
    void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override {
        std::lock_guard lock(mutex_);
        std::erase(sinks_, sink);
    }
    void on_audio_frame(std::span<const std::int16_t> samples, int rate, int channels) override {
        std::lock_guard lock(mutex_);
        // Each frame goes on at once: the encoder starts its 20 ms packets wherever its own stream
        // starts, so holding every other frame back could hold the first half of every packet.
        for (auto* s : sinks_)
            s->OnData(samples.data(), 16, rate, static_cast<size_t>(channels),
                      samples.size() / static_cast<size_t>(channels));
    }

private:
    std::mutex mutex_;
    std::vector<webrtc::AudioTrackSinkInterface*> sinks_;
};

// Forwards to the ref-counted adapter without owning a second count of it.
struct AudioSinkForwarder : AudioFrameSink {
    explicit AudioSinkForwarder(::rtc::scoped_refptr<AudioSourceAdapter> a) : adapter(std::move(a)) {}
    void on_audio_frame(std::span<const std::int16_t> s, int r, int c) override { adapter->on_audio_frame(s, r, c); }
    ::rtc::scoped_refptr<AudioSourceAdapter> adapter;
};

// A pushed frame as the library's picture, without a copy: the frame stays alive as long as the
// library holds the buffer.
class SharedI420Buffer : public webrtc::I420BufferInterface {
public:
    explicit SharedI420Buffer(std::shared_ptr<const I420Frame> frame) : frame_(std::move(frame)) {}

    int width() const override { return frame_->width; }
    int height() const override { return frame_->height; }
    const uint8_t* DataY() const override { return frame_->y.data(); }
    const uint8_t* DataU() const override { return frame_->u.data(); }
    const uint8_t* DataV() const override { return frame_->v.data(); }
    int StrideY() const override { return frame_->width; }
    int StrideU() const override { return frame_->chroma_width(); }
    int StrideV() const override { return frame_->chroma_width(); }

    // The encoders make their smaller layers through this; a 1280 x 720 layer of a 1920 x 1080
    // share takes the quick two-thirds path.
    ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> CropAndScale(int offset_x, int offset_y, int crop_width,
                                                                int crop_height, int scaled_width,
                                                                int scaled_height) override {
        if (offset_x == 0 && offset_y == 0 && crop_width == width() && crop_height == height()) {
            auto out = webrtc::I420Buffer::Create(scaled_width, scaled_height);
            if (scale_i420_two_thirds({DataY(), StrideY(), DataU(), StrideU(), DataV(), StrideV(), width(), height()},
                                      {out->MutableDataY(), out->StrideY(), out->MutableDataU(), out->StrideU(),
                                       out->MutableDataV(), out->StrideV(), scaled_width, scaled_height})) {
                return out;
            }
        }
        return webrtc::I420BufferInterface::CropAndScale(offset_x, offset_y, crop_width, crop_height, scaled_width,
                                                         scaled_height);
    }

private:
    const std::shared_ptr<const I420Frame> frame_;
};

class VideoSourceAdapter : public ::rtc::AdaptedVideoTrackSource {
public:
    explicit VideoSourceAdapter(bool screencast) : screencast_(screencast) {}
    bool is_screencast() const override { return screencast_; }
    absl::optional<bool> needs_denoising() const override { return false; }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    void push(std::shared_ptr<const I420Frame> f) {
        const std::int64_t timestamp_us = f->timestamp_us;
        auto buffer = ::rtc::make_ref_counted<SharedI420Buffer>(std::move(f));
        OnFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_us(timestamp_us).build());
    }

private:
    const bool screencast_;
};

struct VideoSinkForwarder : VideoFrameSink {
    explicit VideoSinkForwarder(::rtc::scoped_refptr<VideoSourceAdapter> a) : adapter(std::move(a)) {}
    void on_video_frame(const I420Frame& f) override { adapter->push(std::make_shared<const I420Frame>(f)); }
    void on_shared_video_frame(const std::shared_ptr<const I420Frame>& f) override { adapter->push(f); }
    ::rtc::scoped_refptr<VideoSourceAdapter> adapter;
};

// ---- remote media out of WebRTC ---------------------------------------------------------------

struct RemoteAudioSink : webrtc::AudioTrackSinkInterface {
    explicit RemoteAudioSink(std::shared_ptr<RemoteTrack> t) : track(std::move(t)) {}
    void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
        if (bits != 16 || channels == 0) return;
        track->deliver_audio(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), frames * channels),
                             rate, static_cast<int>(channels));
    }
    std::shared_ptr<RemoteTrack> track;
};

struct RemoteVideoSink : ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
    explicit RemoteVideoSink(std::shared_ptr<RemoteTrack> t) : track(std::move(t)) {}
    void OnFrame(const webrtc::VideoFrame& frame) override {
        auto i420 = frame.video_frame_buffer()->ToI420();
        if (!i420) return;
        I420Frame f;
        f.width = i420->width();
        f.height = i420->height();
        f.timestamp_us = frame.timestamp_us();
        f.y.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
        const auto cw = static_cast<std::size_t>(f.chroma_width());
        const auto ch = static_cast<std::size_t>(f.chroma_height());
        f.u.resize(cw * ch);
        f.v.resize(cw * ch);
        for (int y = 0; y < f.height; ++y)
            std::copy_n(i420->DataY() + y * i420->StrideY(), f.width, f.y.data() + static_cast<std::size_t>(y * f.width));
        for (std::size_t y = 0; y < ch; ++y) {
            std::copy_n(i420->DataU() + y * static_cast<std::size_t>(i420->StrideU()), cw, f.u.data() + y * cw);
            std::copy_n(i420->DataV() + y * static_cast<std::size_t>(i420->StrideV()), cw, f.v.data() + y * cw);
        }
        track->deliver_video(f);
    }
    std::shared_ptr<RemoteTrack> track;
};

// ---- statistics -------------------------------------------------------------------------------

StatValue stat_value(const webrtc::RTCStatsMemberInterface& m) {
    using T = webrtc::RTCStatsMemberInterface::Type;
    switch (m.type()) {
        case T::kBool: return *m.cast_to<webrtc::RTCStatsMember<bool>>();
        case T::kInt32: return static_cast<std::int64_t>(*m.cast_to<webrtc::RTCStatsMember<int32_t>>());
        case T::kInt64: return static_cast<std::int64_t>(*m.cast_to<webrtc::RTCStatsMember<int64_t>>());
        case T::kUint32: return static_cast<std::uint64_t>(*m.cast_to<webrtc::RTCStatsMember<uint32_t>>());
        case T::kUint64: return static_cast<std::uint64_t>(*m.cast_to<webrtc::RTCStatsMember<uint64_t>>());
        case T::kDouble: return *m.cast_to<webrtc::RTCStatsMember<double>>();
        case T::kString: return *m.cast_to<webrtc::RTCStatsMember<std::string>>();
        case T::kSequenceString: return *m.cast_to<webrtc::RTCStatsMember<std::vector<std::string>>>();
        default: return m.ValueToString();
    }
}

class StatsCallback : public webrtc::RTCStatsCollectorCallback {
public:
    explicit StatsCallback(Completion<std::vector<RtcStat>> done) : done_(std::move(done)) {}
    void OnStatsDelivered(const ::rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
        std::vector<RtcStat> out;
        for (const auto& s : *report) {
            RtcStat stat;
            stat.type = s.type();
            stat.id = s.id();
            stat.timestamp_us = s.timestamp_us();
            for (const auto* m : s.Members())
                if (m->is_defined()) stat.members.emplace(m->name(), stat_value(*m));
            out.push_back(std::move(stat));
        }
        done_(std::move(out));
    }

private:
    Completion<std::vector<RtcStat>> done_;
};

// ---- SDP helpers ------------------------------------------------------------------------------

// Opus as the callers ask: mono, DTX on or off, in-band FEC on.
std::string shape_opus(std::string sdp, bool dtx) {
    std::size_t pos = 0;
    while ((pos = sdp.find("a=fmtp:", pos)) != std::string::npos) {
        const std::size_t end = sdp.find("\r\n", pos);
        if (end == std::string::npos) break;
        std::string line = sdp.substr(pos, end - pos);
        if (line.find("minptime=") != std::string::npos && line.find("useinbandfec") != std::string::npos) {
            std::string fixed = line;
            if (dtx && fixed.find("usedtx=1") == std::string::npos) fixed += ";usedtx=1";
            if (fixed.find("stereo=") == std::string::npos) fixed += ";stereo=0";
            sdp.replace(pos, end - pos, fixed);
            pos += fixed.size();
        } else {
            pos = end;
        }
    }
    return sdp;
}

// ---- the room ---------------------------------------------------------------------------------

struct SharedState;
std::shared_ptr<Room> make_room(std::shared_ptr<SharedState> state);

class PcObserver : public webrtc::PeerConnectionObserver {
public:
    PcObserver(std::weak_ptr<SharedState> state, SignalTarget target) : state_(std::move(state)), target_(target) {}
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;
    void OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

private:
    std::weak_ptr<SharedState> state_;
    const SignalTarget target_;
};

struct PendingPublish {
    std::string cid;
    LocalTrack track;
    PublishOptions options;
    Completion<PublishedTrack> done;
    std::optional<TrackPublication> info;  // answered by the server, waiting for negotiation
    ::rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    bool offered = false;  // its sender is in an offer made since: the next answer covers it
    std::shared_ptr<AudioFrameSink> audio_forwarder;
    std::shared_ptr<VideoFrameSink> video_forwarder;
};

struct LocalPub {
    LocalPublication publication;
    LocalTrack track;
    ::rtc::scoped_refptr<webrtc::RtpSenderInterface> sender;
    std::shared_ptr<AudioFrameSink> audio_forwarder;
    std::shared_ptr<VideoFrameSink> video_forwarder;
};

struct Subscribed {
    std::string identity;
    std::shared_ptr<RemoteTrack> track;
    ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> rtc_track;
    std::unique_ptr<RemoteAudioSink> audio_sink;
    std::unique_ptr<RemoteVideoSink> video_sink;
};

// Everything the signalling thread owns, plus the queue others post to.
struct SharedState : std::enable_shared_from_this<SharedState> {
    // ---- posted work ----
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ended{false};
    // End a signalling open under way: the first one when the connect attempt is cancelled, and
    // a reconnection's when the room is closed or dropped, so neither waits for its time-outs.
    const std::shared_ptr<OpenCanceller> connect_open = std::make_shared<OpenCanceller>();
    const std::shared_ptr<OpenCanceller> reconnect_open = std::make_shared<OpenCanceller>();

    // Work posted after the thread has finished runs at once: it finds the room ended and only
    // answers its caller. Kept work would hold the state alive forever.
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            if (!thread_done) {
                work.push_back(std::move(fn));
                if (wake) wake();
                work_added.notify_one();
                return;
            }
        }
        fn();
    }
    bool thread_done = false;  // under `mutex`
    // Ends the socket read the thread waits in; set while the socket lives, under `mutex`.
    std::function<void()> wake;
    // Wakes the thread while it has no socket (between reconnection attempts).
    std::condition_variable work_added;

    // ---- read by the Room methods under `mutex` ----
    std::string room_name;
    std::string identity;
    std::vector<LocalPublication> publications_copy;
    std::vector<RemoteParticipant> participants_copy;

    // ---- thread-owned ----
    ClientOptions client;
    RoomOptions options;
    std::string url_text;
    std::string token;
    Completion<ConnectedRoom> connect_done;
    std::shared_ptr<RoomEvents> events = std::make_shared<RoomEvents>();
    std::unique_ptr<EventSocket> socket;
    std::optional<SignalEngine> engine;
    ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> publisher, subscriber;
    std::unique_ptr<PcObserver> publisher_observer, subscriber_observer;
    std::vector<std::string> pending_subscriber_candidates, pending_publisher_candidates;
    bool publisher_remote_set = false, subscriber_remote_set = false;
    bool publisher_negotiating = false, publisher_wants_offer = false;
    std::map<std::string, PendingPublish> pending;  // by cid
    std::map<std::string, LocalPub> local;          // by sid
    std::map<std::string, Subscribed> subscribed;   // by track sid
    std::vector<std::function<void(Result<void, CloseError>)>> close_waiters;
    std::optional<Clock::time_point> media_deadline;
    bool media_connected = false;
    bool media_lost = false;  // a connection failed while the signalling was away
    std::uint64_t next_cid = 1;
    std::shared_ptr<SharedState> keep;  // the thread's own reference
    bool handed_out = false;            // the connect completed with a room
    // The next reconnection attempt, when one is due: a fresh join or a resume, and when.
    std::optional<bool> attempt_full;
    Clock::time_point attempt_at{};
    int attempts_made = 0;

    void run();
    Clock::time_point next_wake() const;
    void end_thread();
    Result<std::unique_ptr<EventSocket>, EventSocketFailure> open_signal(const Url& base, bool resume);
    void set_socket(std::unique_ptr<EventSocket> s);
    void reconnect_needed(bool full);
    void attempt_reconnect(const Url& base);
    void resumed();
    void set_layers(const SubscribedQualities& q);
    void rejoined(const JoinInfo& info);
    void drop_session();
    void end_media(bool tell, const std::string& pending_text);
    void process_actions();
    void flush();
    void finish(const std::string& text, DisconnectCause cause, bool connected);
    void setup_peer_connections(const JoinInfo& info);
    void apply_remote(const RemoteDescription& d);
    void add_candidate(const RemoteCandidate& c);
    void negotiate_publisher(bool ice_restart = false);
    void on_publish_answered(const PublishAnswered& a);
    void on_track(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver);
    void refresh_copies();
    void emit(RoomEvent e) { events->push(std::move(e)); }
    bool publish_dtx = true;
};

// Our sources stop feeding a publication's track (one published, or one waiting for its answer).
template <class Publication>
void unhook(Publication& p) {
    if (p.track.audio && p.audio_forwarder) p.track.audio->remove_sink(p.audio_forwarder.get());
    if (p.track.video && p.video_forwarder) p.track.video->remove_sink(p.video_forwarder.get());
}

// Our sinks leave the WebRTC track before they go away: its decoder thread may be delivering.
void detach(Subscribed& s) {
    if (s.rtc_track) {
        if (s.audio_sink) static_cast<webrtc::AudioTrackInterface*>(s.rtc_track.get())->RemoveSink(s.audio_sink.get());
        if (s.video_sink) static_cast<webrtc::VideoTrackInterface*>(s.rtc_track.get())->RemoveSink(s.video_sink.get());
    }
    s.track->end();
}

void PcObserver::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
    std::string sdp;
    if (!candidate->ToString(&sdp)) return;
    nlohmann::json init = {{"candidate", sdp.rfind("candidate:", 0) == 0 ? sdp : "candidate:" + sdp},
                           {"sdpMid", candidate->sdp_mid()},
                           {"sdpMLineIndex", candidate->sdp_mline_index()}};
    if (auto s = state_.lock()) {
        auto text = init.dump();
        auto target = target_;
        s->post([s, target, text] {
            if (s->engine) s->engine->send_candidate(target, text);
        });
    }
}

void PcObserver::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
    auto s = state_.lock();
    if (!s) return;
    s->post([s, state] {
        using PS = webrtc::PeerConnectionInterface::PeerConnectionState;
        if (state == PS::kConnected) {
            s->media_connected = true;
            s->media_lost = false;
            s->media_deadline.reset();
        } else if (state == PS::kFailed && s->engine && s->engine->state() == SignalEngine::State::Reconnecting) {
            // The server may have dropped the session with the signalling: a fresh join replaces
            // these connections, and a resume gives them their time to come back.
            s->media_connected = false;
            s->media_lost = true;
        } else if (state == PS::kFailed && s->engine) {
            s->engine->fail(DisconnectCause::MediaFailed, "The media connection failed.");
        }
    });
}

void PcObserver::OnTrack(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
    if (auto s = state_.lock()) s->post([s, transceiver] { s->on_track(transceiver); });
}

void PcObserver::OnRemoveTrack(::rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
    auto s = state_.lock();
    if (!s) return;
    const std::string id = receiver->track() ? receiver->track()->id() : std::string();
    s->post([s, id] {
        for (auto it = s->subscribed.begin(); it != s->subscribed.end(); ++it)
            if (it->second.rtc_track && it->second.rtc_track->id() == id) {
                detach(it->second);
                s->emit(TrackUnsubscribed{it->second.identity, it->first});
                s->subscribed.erase(it);
                break;
            }
    });
}

// Observers of one description step that post their outcome to the signalling thread.
class SetLocal : public webrtc::SetLocalDescriptionObserverInterface {
public:
    explicit SetLocal(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError e) override { f_(std::move(e)); }

private:
    std::function<void(webrtc::RTCError)> f_;
};
class SetRemote : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemote(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
    void OnSetRemoteDescriptionComplete(webrtc::RTCError e) override { f_(std::move(e)); }

private:
    std::function<void(webrtc::RTCError)> f_;
};
class CreateSdp : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateSdp(std::function<void(webrtc::SessionDescriptionInterface*, std::string)> f) : f_(std::move(f)) {}
    void OnSuccess(webrtc::SessionDescriptionInterface* d) override { f_(d, ""); }
    void OnFailure(webrtc::RTCError e) override { f_(nullptr, e.message()); }

private:
    std::function<void(webrtc::SessionDescriptionInterface*, std::string)> f_;
};

void SharedState::setup_peer_connections(const JoinInfo& info) {
    auto& rt = runtime(client.allow_loopback_candidates);
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_CONTINUALLY;
    // SRTP with AES-GCM only: one authenticated cipher pass per packet, where counter mode with
    // an HMAC costs the system's SRTP library two crypto contexts a packet. LiveKit servers offer
    // GCM; with counter mode still on, the library would pick counter mode whenever it is the
    // server of the DTLS handshake.
    webrtc::CryptoOptions crypto;
    crypto.srtp.enable_gcm_crypto_suites = true;
    crypto.srtp.enable_aes128_sha1_80_crypto_cipher = false;
    config.crypto_options = crypto;
    if (info.force_relay) config.type = webrtc::PeerConnectionInterface::kRelay;
    for (const auto& s : info.ice_servers) {
        webrtc::PeerConnectionInterface::IceServer server;
        server.urls = s.urls;
        server.username = s.username;
        server.password = s.credential;
        config.servers.push_back(server);
    }
    publisher_observer = std::make_unique<PcObserver>(weak_from_this(), SignalTarget::Publisher);
    subscriber_observer = std::make_unique<PcObserver>(weak_from_this(), SignalTarget::Subscriber);
    auto pub = rt.factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(publisher_observer.get()));
    auto sub = rt.factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(subscriber_observer.get()));
    if (!pub.ok() || !sub.ok()) {
        engine->fail(DisconnectCause::MediaFailed, "The media connection could not be set up.");
        return;
    }
    publisher = pub.MoveValue();
    subscriber = sub.MoveValue();
}

void SharedState::apply_remote(const RemoteDescription& d) {
    auto type = webrtc::SdpTypeFromString(d.type);
    if (!type) type = d.target == SignalTarget::Publisher ? webrtc::SdpType::kAnswer : webrtc::SdpType::kOffer;
    webrtc::SdpParseError error;
    // Our encoder follows the answer's Opus parameters, so DTX is asked for there.
    const std::string sdp = d.target == SignalTarget::Publisher ? shape_opus(d.sdp, publish_dtx) : d.sdp;
    auto desc = webrtc::CreateSessionDescription(*type, sdp, &error);
    if (!desc) {
        engine->fail(DisconnectCause::ProtocolError, "The media server sent an unreadable session description.");
        return;
    }
    auto self = shared_from_this();
    if (!media_deadline && !media_connected) media_deadline = Clock::now() + client.media_connect_timeout;
    if (d.target == SignalTarget::Publisher) {
        if (!publisher) return;
        publisher->SetRemoteDescription(std::move(desc), ::rtc::make_ref_counted<SetRemote>([self](webrtc::RTCError e) {
            self->post([self, ok = e.ok()] {
                if (!ok) {
                    if (self->engine) self->engine->fail(DisconnectCause::MediaFailed, "The media server's answer was refused.");
                    return;
                }
                if (!self->publisher) return;
                self->publisher_remote_set = true;
                for (const auto& c : std::exchange(self->pending_publisher_candidates, {}))
                    self->add_candidate({SignalTarget::Publisher, c});
                self->publisher_negotiating = false;
                // Publications whose senders this answer covers are now live; one added while
                // the offer was out waits for the next answer.
                for (auto it = self->pending.begin(); it != self->pending.end();) {
                    if (!it->second.info || !it->second.sender || !it->second.offered) {
                        ++it;
                        continue;
                    }
                    auto& p = it->second;
                    LocalPub pub;
                    pub.publication = {p.info->sid, p.track.name, p.track.kind, p.options.source, false, ""};
                    auto params = p.sender->GetParameters();
                    if (!params.codecs.empty()) pub.publication.mime_type = params.codecs[0].mime_type();
                    pub.track = p.track;
                    pub.sender = p.sender;
                    pub.audio_forwarder = p.audio_forwarder;
                    pub.video_forwarder = p.video_forwarder;
                    PublishedTrack result{p.info->sid, pub.publication.mime_type};
                    auto done = std::move(p.done);
                    self->local[p.info->sid] = std::move(pub);
                    it = self->pending.erase(it);
                    self->refresh_copies();
                    done(std::move(result));
                }
                if (self->publisher_wants_offer) self->negotiate_publisher();
            });
        }));
        return;
    }
    if (!subscriber) return;
    subscriber->SetRemoteDescription(std::move(desc), ::rtc::make_ref_counted<SetRemote>([self](webrtc::RTCError e) {
        self->post([self, ok = e.ok()] {
            if (!ok) {
                if (self->engine) self->engine->fail(DisconnectCause::MediaFailed, "The media server's offer was refused.");
                return;
            }
            // The room may have closed while the description was applied.
            if (!self->subscriber) return;
            self->subscriber_remote_set = true;
            for (const auto& c : std::exchange(self->pending_subscriber_candidates, {}))
                self->add_candidate({SignalTarget::Subscriber, c});
            self->subscriber->CreateAnswer(
                ::rtc::make_ref_counted<CreateSdp>([self](webrtc::SessionDescriptionInterface* d, std::string) {
                    std::unique_ptr<webrtc::SessionDescriptionInterface> desc(d);
                    self->post([self, desc = std::shared_ptr<webrtc::SessionDescriptionInterface>(std::move(desc))]() mutable {
                        if (!self->subscriber) return;
                        if (!desc) {
                            if (self->engine) self->engine->fail(DisconnectCause::MediaFailed, "The media answer could not be made.");
                            return;
                        }
                        std::string sdp;
                        desc->ToString(&sdp);
                        auto copy = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sdp);
                        self->subscriber->SetLocalDescription(std::move(copy), ::rtc::make_ref_counted<SetLocal>([self, sdp](webrtc::RTCError e) {
                            self->post([self, sdp, ok = e.ok()] {
                                if (!self->engine) return;
                                if (ok)
                                    self->engine->send_answer(sdp);
                                else
                                    self->engine->fail(DisconnectCause::MediaFailed, "The media answer could not be applied.");
                            });
                        }));
                    });
                }).get(),
                webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
        });
    }));
}

void SharedState::add_candidate(const RemoteCandidate& c) {
    auto& pc = c.target == SignalTarget::Publisher ? publisher : subscriber;
    const bool ready = c.target == SignalTarget::Publisher ? publisher_remote_set : subscriber_remote_set;
    if (!pc) return;
    if (!ready) {
        (c.target == SignalTarget::Publisher ? pending_publisher_candidates : pending_subscriber_candidates).push_back(c.candidate);
        return;
    }
    auto init = nlohmann::json::parse(c.candidate, nullptr, false);
    if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) return;
    // A member of another type counts as missing: reading it as text would throw.
    const auto mid_member = init.find("sdpMid");
    const std::string mid = mid_member != init.end() && mid_member->is_string() ? mid_member->get<std::string>() : std::string();
    const auto index_member = init.find("sdpMLineIndex");
    const int index = index_member != init.end() && index_member->is_number_integer() ? index_member->get<int>() : 0;
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> candidate(
        webrtc::CreateIceCandidate(mid, index, init["candidate"].get<std::string>(), &error));
    if (!candidate) return;  // a candidate we cannot read is skipped, as browsers do
    pc->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
}

void SharedState::negotiate_publisher(bool ice_restart) {
    if (!publisher) return;
    if (publisher_negotiating) {
        publisher_wants_offer = true;
        return;
    }
    publisher_negotiating = true;
    publisher_wants_offer = false;
    if (!media_deadline && !media_connected) media_deadline = Clock::now() + client.media_connect_timeout;
    bool dtx = true;
    for (auto& [cid, p] : pending) {
        if (p.track.kind == TrackKind::Audio) dtx = p.options.dtx;
        // The offer holds every sender there is now.
        if (p.sender) p.offered = true;
    }
    auto self = shared_from_this();
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions offer_options;
    offer_options.ice_restart = ice_restart;
    publisher->CreateOffer(::rtc::make_ref_counted<CreateSdp>([self, dtx](webrtc::SessionDescriptionInterface* d, std::string) {
        std::unique_ptr<webrtc::SessionDescriptionInterface> desc(d);
        self->post([self, dtx, desc = std::shared_ptr<webrtc::SessionDescriptionInterface>(std::move(desc))] {
            if (!self->publisher) return;
            if (!desc) {
                if (self->engine) self->engine->fail(DisconnectCause::MediaFailed, "The media offer could not be made.");
                return;
            }
            std::string sdp;
            desc->ToString(&sdp);
            sdp = shape_opus(sdp, dtx);
            auto shaped = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp);
            if (!shaped) shaped = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, [&] { std::string s; desc->ToString(&s); return s; }());
            self->publisher->SetLocalDescription(std::move(shaped), ::rtc::make_ref_counted<SetLocal>([self, sdp](webrtc::RTCError e) {
                self->post([self, sdp, ok = e.ok()] {
                    if (!self->engine) return;
                    if (ok)
                        self->engine->send_offer(sdp);
                    else
                        self->engine->fail(DisconnectCause::MediaFailed, "The media offer could not be applied.");
                });
            }));
        });
    }).get(), offer_options);
}

webrtc::VideoTrackInterface::ContentHint to_rtc(ContentHint h) {
    switch (h) {
        case ContentHint::Fluid: return webrtc::VideoTrackInterface::ContentHint::kFluid;
        case ContentHint::Detailed: return webrtc::VideoTrackInterface::ContentHint::kDetailed;
        case ContentHint::Text: return webrtc::VideoTrackInterface::ContentHint::kText;
        case ContentHint::None: break;
    }
    return webrtc::VideoTrackInterface::ContentHint::kNone;
}

void SharedState::on_publish_answered(const PublishAnswered& a) {
    auto it = pending.find(a.cid);
    if (it == pending.end()) return;
    auto& p = it->second;
    // The first answer decides: another one would add a second sender, or fail a publication
    // whose sender is already in place, and neither would be muted or removed with the track.
    if (p.info) return;
    // A track id that another publication of ours has would make the two one entry, and the
    // other's sender could then neither be muted nor removed.
    const bool taken = a.track && (local.count(a.track->sid) ||
                                   std::any_of(pending.begin(), pending.end(), [&](const auto& other) {
                                       return other.second.info && other.second.info->sid == a.track->sid;
                                   }));
    if (!a.track || taken) {
        auto done = std::move(p.done);
        pending.erase(it);
        done(fail(taken ? std::string("The media server refused the publication.") : a.error));
        return;
    }
    p.info = a.track;
    auto& rt = runtime(client.allow_loopback_candidates);
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    // The stream id groups our tracks; the SFU names what subscribers see itself.
    init.stream_ids = {p.options.stream.empty() ? std::string(track_source_name(p.options.source)) : p.options.stream};
    ::rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
    if (p.track.kind == TrackKind::Audio) {
        publish_dtx = p.options.dtx;
        auto adapter = ::rtc::make_ref_counted<AudioSourceAdapter>();
        auto forwarder = std::make_shared<AudioSinkForwarder>(adapter);
        p.track.audio->add_sink(forwarder);
        track = rt.factory->CreateAudioTrack(a.track->sid, adapter.get());
        webrtc::RtpEncodingParameters enc;
        if (p.options.audio_bitrate) enc.max_bitrate_bps = static_cast<int>(*p.options.audio_bitrate);
        init.send_encodings = {enc};
        p.audio_forwarder = forwarder;
    } else {
        auto adapter = ::rtc::make_ref_counted<VideoSourceAdapter>(p.track.video->options().screencast);
        auto forwarder = std::make_shared<VideoSinkForwarder>(adapter);
        p.track.video->add_sink(forwarder);
        auto video = rt.factory->CreateVideoTrack(a.track->sid, adapter.get());
        video->set_content_hint(to_rtc(p.options.content_hint));
        track = video;
        static const char* rids[] = {"q", "h", "f"};
        std::size_t n = std::min<std::size_t>(p.options.simulcast_layers.size(), 2);
        for (std::size_t i = 0; i < n; ++i) {
            webrtc::RtpEncodingParameters enc;
            enc.rid = rids[i];
            const auto& layer = p.options.simulcast_layers[i];
            if (layer.max_bitrate) enc.max_bitrate_bps = static_cast<int>(layer.max_bitrate);
            if (layer.max_framerate > 0) enc.max_framerate = layer.max_framerate;
            const auto& src = p.track.video->options();
            if (layer.height > 0 && src.height > 0)
                enc.scale_resolution_down_by = static_cast<double>(src.height) / layer.height;
            init.send_encodings.push_back(enc);
        }
        webrtc::RtpEncodingParameters top;
        if (n > 0) top.rid = "f";
        if (p.options.max_bitrate) top.max_bitrate_bps = static_cast<int>(*p.options.max_bitrate);
        if (p.options.max_framerate) top.max_framerate = *p.options.max_framerate;
        init.send_encodings.push_back(top);
        p.video_forwarder = forwarder;
    }
    auto transceiver = publisher->AddTransceiver(track, init);
    if (!transceiver.ok()) {
        auto done = std::move(p.done);
        pending.erase(it);
        done(fail("The track could not be added to the media connection."));
        return;
    }
    auto t = transceiver.MoveValue();
    if (p.track.kind == TrackKind::Video) {
        // Only the chosen codec is offered, so the server cannot pick another.
        const std::string wanted = p.options.video_codec == VideoCodec::H264 ? "H264" : "VP8";
        auto caps = rt.factory->GetRtpSenderCapabilities(cricket::MEDIA_TYPE_VIDEO);
        std::vector<webrtc::RtpCodecCapability> codecs;
        for (const auto& c : caps.codecs)
            if (c.name == wanted || c.name == "rtx") codecs.push_back(c);
        t->SetCodecPreferences(codecs);
    }
    p.sender = t->sender();
    negotiate_publisher();
}

void SharedState::on_track(::rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
    auto receiver = transceiver->receiver();
    auto ids = receiver->stream_ids();
    if (ids.empty() || !engine) return;
    // The server names the stream "PA_participant|TR_track".
    const std::string& id = ids[0];
    const auto bar = id.find('|');
    if (bar == std::string::npos) return;
    const std::string track_sid = id.substr(bar + 1);
    // A second stream of a track already received is not taken: replacing the entry would free
    // sinks that the first stream's decoder still delivers to.
    if (subscribed.count(track_sid)) return;
    auto found = engine->find_remote_track(track_sid);
    if (!found) return;
    Subscribed s;
    s.identity = found->first;
    s.rtc_track = receiver->track();
    s.track = std::make_shared<RemoteTrack>(track_sid, found->second.kind);
    if (found->second.kind == TrackKind::Audio) {
        s.audio_sink = std::make_unique<RemoteAudioSink>(s.track);
        static_cast<webrtc::AudioTrackInterface*>(s.rtc_track.get())->AddSink(s.audio_sink.get());
    } else {
        s.video_sink = std::make_unique<RemoteVideoSink>(s.track);
        static_cast<webrtc::VideoTrackInterface*>(s.rtc_track.get())->AddOrUpdateSink(s.video_sink.get(), ::rtc::VideoSinkWants());
    }
    emit(TrackSubscribed{s.identity, found->second, s.track});
    subscribed[track_sid] = std::move(s);
}

void SharedState::refresh_copies() {
    std::lock_guard lock(mutex);
    publications_copy.clear();
    for (const auto& [sid, p] : local) publications_copy.push_back(p.publication);
    participants_copy = engine ? engine->remote_participants() : std::vector<RemoteParticipant>{};
}

void SharedState::flush() {
    if (!engine || !socket) return;
    for (const auto& bytes : engine->take_outgoing()) socket->send_binary(bytes);
}

void SharedState::process_actions() {
    if (!engine) return;
    for (auto& action : engine->take_actions()) {
        std::visit(
            [&](auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, JoinAccepted>) {
                    {
                        std::lock_guard lock(mutex);
                        room_name = a.info.room_name;
                        identity = a.info.identity;
                    }
                    setup_peer_connections(a.info);
                    refresh_copies();
                } else if constexpr (std::is_same_v<A, RemoteDescription>) {
                    apply_remote(a);
                } else if constexpr (std::is_same_v<A, RemoteCandidate>) {
                    add_candidate(a);
                } else if constexpr (std::is_same_v<A, PublishAnswered>) {
                    on_publish_answered(a);
                } else if constexpr (std::is_same_v<A, ServerMute>) {
                    if (auto it = local.find(a.track_sid); it != local.end()) {
                        it->second.publication.muted = a.muted;
                        if (it->second.sender && it->second.sender->track()) it->second.sender->track()->set_enabled(!a.muted);
                        refresh_copies();
                    }
                } else if constexpr (std::is_same_v<A, SignalEvent>) {
                    if (auto* u = std::get_if<TrackUnpublished>(&a.event)) {
                        if (auto it = subscribed.find(u->track_sid); it != subscribed.end()) {
                            detach(it->second);
                            emit(TrackUnsubscribed{it->second.identity, u->track_sid});
                            subscribed.erase(it);
                        }
                    }
                    if (auto* l = std::get_if<LocalTrackUnpublished>(&a.event)) {
                        if (auto it = local.find(l->track_sid); it != local.end()) {
                            if (it->second.sender && publisher) publisher->RemoveTrackOrError(it->second.sender);
                            unhook(it->second);
                            local.erase(it);
                        }
                    }
                    emit(std::move(a.event));
                    refresh_copies();
                } else if constexpr (std::is_same_v<A, ReconnectNeeded>) {
                    reconnect_needed(a.full);
                } else if constexpr (std::is_same_v<A, Resumed>) {
                    resumed();
                } else if constexpr (std::is_same_v<A, Rejoined>) {
                    rejoined(a.info);
                } else if constexpr (std::is_same_v<A, ParticipantsChanged>) {
                    refresh_copies();
                } else if constexpr (std::is_same_v<A, SubscribedQualities>) {
                    if (options.dynacast) set_layers(a);
                } else if constexpr (std::is_same_v<A, SignalEnded>) {
                    // Handled by the loop once everything before it has run.
                }
            },
            action);
        if (auto* e = std::get_if<SignalEnded>(&action)) {
            finish(e->text, e->cause, handed_out);
            return;
        }
    }
}

void SharedState::finish(const std::string& text, DisconnectCause cause, bool connected) {
    if (ended.exchange(true)) return;
    flush();  // a leave goes out before the socket closes
    if (socket) socket->close();
    end_media(false, "The room was closed before the track was published.");
    refresh_copies();
    if (connected) {
        emit(Disconnected{cause, text});
        events->end();
    } else if (connect_done) {
        auto done = std::move(connect_done);
        done(fail(text));
    }
    for (auto& waiter : std::exchange(close_waiters, {})) waiter({});
}

Result<std::unique_ptr<EventSocket>, EventSocketFailure> SharedState::open_signal(const Url& base, bool resume) {
    Url url = base;
    url.append_path_segment("rtc");
    url.append_query_pair("sdk", "cpp");
    url.append_query_pair("version", "0.1.0");
    url.append_query_pair("protocol", std::to_string(kSignalProtocol));
    url.append_query_pair("auto_subscribe", options.auto_subscribe ? "1" : "0");
    url.append_query_pair("adaptive_stream", "0");
    if (resume && engine && engine->join()) {
        url.append_query_pair("reconnect", "1");
        url.append_query_pair("sid", engine->join()->participant_sid);
    }
    EventSocketOptions socket_options;
    socket_options.trusted_ca_file = client.trusted_ca_file;
    socket_options.binary_messages = true;
    socket_options.message_limit = kSignalFrameLimit;
    socket_options.connect_timeout = socket_options.handshake_timeout = client.signal_open_timeout;
    socket_options.canceller = handed_out ? reconnect_open : connect_open;
    return open_event_socket(url, url.href(), token, socket_options);
}

void SharedState::set_socket(std::unique_ptr<EventSocket> s) {
    std::function<void()> waker = s ? s->waker() : nullptr;
    {
        // The waker goes before the socket it wakes.
        std::lock_guard lock(mutex);
        wake = waker;
    }
    if (socket) socket->close();
    socket = std::move(s);
}

// The old socket goes; the first attempt is due at once, later ones after their back-off.
void SharedState::reconnect_needed(bool full) {
    set_socket(nullptr);
    if (attempts_made >= client.reconnect_attempts) {
        engine->give_up();
        return;
    }
    const auto failed = static_cast<long long>(attempts_made);
    const auto backoff = std::min<Clock::duration>(client.reconnect_backoff * (failed * failed), std::chrono::seconds(7));
    attempt_full = full;
    attempt_at = Clock::now() + backoff;
}

void SharedState::attempt_reconnect(const Url& base) {
    const bool full = *attempt_full;
    attempt_full.reset();
    ++attempts_made;
    auto opened = open_signal(base, !full);
    if (!opened.ok()) {
        // Closed or dropped meanwhile: the leave posted with that ends the room.
        if (reconnect_open->cancelled()) return;
        if (opened.error() == EventSocketFailure::Unauthorized) {
            // The token no longer admits us: no attempt would.
            engine->fail(DisconnectCause::SignalLost, "The media server refused the access token.");
            return;
        }
        engine->reconnect_unopened();
        return;
    }
    set_socket(std::move(opened).value());
    engine->reconnect_opened(full, Clock::now());
}

// The session is back: the publisher restarts its ICE (the server does the subscriber's), and
// the server hears what we hold.
void SharedState::resumed() {
    attempts_made = 0;
    std::string answer, offer;
    if (subscriber && subscriber->current_local_description()) subscriber->current_local_description()->ToString(&answer);
    if (publisher && publisher->current_local_description()) publisher->current_local_description()->ToString(&offer);
    std::vector<std::string> subscribed_sids, published_sids;
    for (const auto& [sid, sub] : subscribed) subscribed_sids.push_back(sid);
    for (const auto& [sid, pub] : local) published_sids.push_back(sid);
    engine->send_sync_state(answer, offer, subscribed_sids, published_sids);
    if (media_lost) media_deadline = Clock::now() + client.media_connect_timeout;
    // An offer that was under way went with the old socket; the restart's offer replaces it.
    publisher_negotiating = false;
    if (publisher && (publisher->current_local_description() || !pending.empty())) negotiate_publisher(true);
}

// Dynamic broadcast: a simulcast layer nobody receives is not encoded. The layers have the
// qualities the add-track request gave them (high for the full size, then medium, then low); a
// track without simulcast pauses when no quality is wanted.
void SharedState::set_layers(const SubscribedQualities& q) {
    auto it = local.find(q.track_sid);
    if (it == local.end() || !it->second.sender || it->second.publication.kind != TrackKind::Video) return;
    auto parameters = it->second.sender->GetParameters();
    const std::size_t n = parameters.encodings.size();
    const bool any = std::any_of(q.enabled.begin(), q.enabled.end(), [](bool e) { return e; });
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from_top = n - 1 - i;
        const bool active = n == 1 ? any : q.enabled[from_top == 0 ? 2 : (from_top == 1 ? 1 : 0)];
        changed = changed || parameters.encodings[i].active != active;
        parameters.encodings[i].active = active;
    }
    if (changed) it->second.sender->SetParameters(parameters);
}

// The session's media ends: subscriptions and our publications (each told as an event when
// `tell`), publications still waiting for their answer (failed with `pending_text`), and both
// peer connections.
void SharedState::end_media(bool tell, const std::string& pending_text) {
    for (auto& [sid, sub] : subscribed) {
        detach(sub);
        if (tell) emit(TrackUnsubscribed{sub.identity, sid});
    }
    subscribed.clear();
    for (auto& [sid, pub] : local) {
        unhook(pub);
        if (tell) emit(LocalTrackUnpublished{sid});
    }
    local.clear();
    for (auto& [cid, p] : pending) {
        unhook(p);
        if (p.done) p.done(fail(pending_text));
    }
    pending.clear();
    if (publisher) publisher->Close();
    if (subscriber) subscriber->Close();
    publisher = nullptr;
    subscriber = nullptr;
}

// What belonged to the old session ends, as its callers see it; the new one starts clean.
void SharedState::drop_session() {
    end_media(true, "The room reconnected before the track was published.");
    pending_publisher_candidates.clear();
    pending_subscriber_candidates.clear();
    publisher_remote_set = subscriber_remote_set = false;
    publisher_negotiating = publisher_wants_offer = false;
    media_deadline.reset();
    media_connected = false;
    media_lost = false;
}

void SharedState::rejoined(const JoinInfo& info) {
    attempts_made = 0;
    drop_session();
    {
        std::lock_guard lock(mutex);
        room_name = info.room_name;
        identity = info.identity;
    }
    setup_peer_connections(info);
    refresh_copies();
}

void SharedState::run() {
    pthread_setname_np(pthread_self(), "yurn-rtc-room");
    auto url = Url::parse(url_text);
    if (!url || !url->host()) {
        ended = true;
        auto done = std::move(connect_done);
        done(fail("The media server address is not valid."));
        end_thread();
        return;
    }
    if (url->scheme() == "http") url->set_scheme("ws");
    if (url->scheme() == "https") url->set_scheme("wss");
    if (url->scheme() != "ws" && url->scheme() != "wss") {
        ended = true;
        auto done = std::move(connect_done);
        done(fail("The media server address is not valid."));
        end_thread();
        return;
    }

    auto opened = open_signal(*url, false);
    if (!opened.ok()) {
        ended = true;
        std::string text = "Could not connect to the media server.";
        if (opened.error() == EventSocketFailure::Unauthorized) text = "The media server refused the access token.";
        if (opened.error() == EventSocketFailure::NotFound) text = "The media server has no room service at this address.";
        if (cancelled) text = "The connection attempt was cancelled.";
        auto done = std::move(connect_done);
        done(fail(text));
        end_thread();
        return;
    }
    set_socket(std::move(opened).value());
    engine.emplace(Clock::now(), client.join_timeout, client.reconnect_attempts > 0);

    while (!ended) {
        if (socket) {
            // Posted work wakes the read, so it waits until the next time-out or ping is due.
            const auto budget = std::chrono::ceil<std::chrono::milliseconds>(next_wake() - Clock::now());
            const SocketRead r = socket->read(wake ? std::max(budget, std::chrono::milliseconds(0)) : std::chrono::milliseconds(5));
            if (const auto* t = std::get_if<SocketText>(&r)) {
                if (t->binary) engine->on_frame(t->text, Clock::now());
            } else if (std::holds_alternative<SocketClosed>(r)) {
                engine->on_socket_closed("closed");
            }
        } else {
            // Between reconnection attempts: posted work or the next attempt ends the wait.
            const auto until = next_wake();
            std::unique_lock lock(mutex);
            work_added.wait_until(lock, until, [&] { return !work.empty(); });
        }
        std::deque<std::function<void()>> todo;
        {
            std::lock_guard lock(mutex);
            todo.swap(work);
        }
        for (auto& fn : todo) fn();
        if (cancelled && !handed_out) engine->fail(DisconnectCause::ClientInitiated, "The connection attempt was cancelled.");
        if (media_deadline && Clock::now() > *media_deadline && !media_connected)
            engine->fail(DisconnectCause::MediaFailed, "The media connection could not be established.");
        if (!socket && attempt_full && Clock::now() >= attempt_at && engine->state() == SignalEngine::State::Reconnecting)
            attempt_reconnect(*url);
        engine->tick(Clock::now());
        flush();
        process_actions();
        if (ended) break;
        if (engine->join() && !handed_out && connect_done) {
            handed_out = true;
            auto done = std::move(connect_done);
            done(ConnectedRoom{make_room(shared_from_this()), events});
        }
    }
    end_thread();
}

// When the loop next has something to do besides posted work and frames.
Clock::time_point SharedState::next_wake() const {
    auto at = Clock::now() + kRoomIdleWait;
    if (engine)
        if (auto due = engine->next_due()) at = std::min(at, *due);
    if (media_deadline && !media_connected) at = std::min(at, *media_deadline);
    if (!socket && attempt_full) at = std::min(at, attempt_at);
    return at;
}

void SharedState::end_thread() {
    std::deque<std::function<void()>> rest;
    {
        std::lock_guard lock(mutex);
        thread_done = true;
        rest.swap(work);
        wake = nullptr;
    }
    for (auto& fn : rest) fn();
    socket.reset();
    token.assign(token.size(), '\0');  // kept for reconnecting until now
    token.clear();
    // This thread's TLS error state goes with it, not at some later exit.
    OPENSSL_thread_stop();
    auto self = std::move(keep);
    self.reset();  // the last reference may go here; nothing touches `this` after
    g_room_threads.fetch_sub(1);
}

// ---- the Room the callers hold ----------------------------------------------------------------

class LiveKitRoom final : public Room {
public:
    explicit LiveKitRoom(std::shared_ptr<SharedState> s) : s_(std::move(s)) {}
    // A room dropped without close() still leaves the server cleanly.
    ~LiveKitRoom() override {
        if (s_->ended) return;
        s_->reconnect_open->cancel();
        s_->post([s = s_] {
            if (s->engine && !s->ended) s->engine->leave();
        });
    }

    std::string name() const override {
        std::lock_guard lock(s_->mutex);
        return s_->room_name;
    }
    std::string local_identity() const override {
        std::lock_guard lock(s_->mutex);
        return s_->identity;
    }
    std::vector<LocalPublication> local_publications() const override {
        std::lock_guard lock(s_->mutex);
        return s_->publications_copy;
    }
    std::vector<RemoteParticipant> remote_participants() const override {
        std::lock_guard lock(s_->mutex);
        return s_->participants_copy;
    }

    void publish_track(LocalTrack track, PublishOptions options, Completion<PublishedTrack> done) override {
        if ((track.kind == TrackKind::Audio && !track.audio) || (track.kind == TrackKind::Video && !track.video)) {
            done(fail("The track has no source."));
            return;
        }
        s_->post([s = s_, track = std::move(track), options = std::move(options), done = std::move(done)]() mutable {
            if (s->ended || !s->engine || !s->publisher) {
                done(fail("The room is closed."));
                return;
            }
            PendingPublish p;
            p.cid = "yurn-" + std::to_string(s->next_cid++);
            AddTrack add;
            add.cid = p.cid;
            add.name = track.name;
            add.kind = track.kind;
            add.source = options.source;
            add.dtx = options.dtx;
            add.red = options.red;
            add.stream = options.stream;
            add.codec = options.video_codec;
            if (track.video) {
                add.width = static_cast<std::uint32_t>(track.video->options().width);
                add.height = static_cast<std::uint32_t>(track.video->options().height);
                add.layers = options.simulcast_layers;
                add.layers.push_back({add.width, add.height, options.max_bitrate.value_or(0),
                                      options.max_framerate.value_or(0)});
            }
            s->engine->add_track(add);
            p.track = std::move(track);
            p.options = std::move(options);
            p.done = std::move(done);
            s->pending.emplace(p.cid, std::move(p));
        });
    }

    void unpublish_track(std::string track_sid, Completion<void> done) override {
        s_->post([s = s_, track_sid = std::move(track_sid), done = std::move(done)] {
            auto it = s->local.find(track_sid);
            if (s->ended || it == s->local.end()) {
                done(fail("No local track has that id."));
                return;
            }
            if (it->second.sender && s->publisher) s->publisher->RemoveTrackOrError(it->second.sender);
            unhook(it->second);
            s->local.erase(it);
            s->refresh_copies();
            s->negotiate_publisher();
            done({});
        });
    }

    Result<void> set_track_muted(std::string_view track_sid, bool muted) override {
        {
            std::lock_guard lock(s_->mutex);
            auto& pubs = s_->publications_copy;
            auto it = std::find_if(pubs.begin(), pubs.end(), [&](const auto& p) { return p.sid == track_sid; });
            if (it == pubs.end()) return fail("No local track has that id.");
            it->muted = muted;
        }
        s_->post([s = s_, sid = std::string(track_sid), muted] {
            auto it = s->local.find(sid);
            if (it == s->local.end() || !s->engine) return;
            it->second.publication.muted = muted;
            if (it->second.sender && it->second.sender->track()) it->second.sender->track()->set_enabled(!muted);
            s->engine->set_muted(sid, muted);
        });
        return {};
    }

    Result<void> set_subscribed(std::string_view track_sid, bool subscribed) override {
        if (!remote_kind(track_sid)) return fail("No remote track has that id.");
        s_->post([s = s_, sid = std::string(track_sid), subscribed] {
            if (s->engine) s->engine->set_subscribed(sid, subscribed);
        });
        return {};
    }

    Result<void> set_video_dimensions(std::string_view track_sid, std::uint32_t width, std::uint32_t height) override {
        auto kind = remote_kind(track_sid);
        if (!kind) return fail("No remote track has that id.");
        if (*kind != TrackKind::Video) return fail("Only a video track has dimensions.");
        s_->post([s = s_, sid = std::string(track_sid), width, height] {
            if (s->engine) s->engine->set_track_dimensions(sid, width, height);
        });
        return {};
    }

    void get_stats(Transport transport, Completion<std::vector<RtcStat>> done) override {
        s_->post([s = s_, transport, done = std::move(done)]() mutable {
            auto pc = transport == Transport::Publisher ? s->publisher : s->subscriber;
            if (!pc) {
                done(std::vector<RtcStat>{});
                return;
            }
            pc->GetStats(::rtc::make_ref_counted<StatsCallback>(std::move(done)).get());
        });
    }

    void close(std::function<void(Result<void, CloseError>)> done) override {
        if (s_->ended) {
            done(Failure<CloseError>{CloseError{true, "The room is already closed."}});
            return;
        }
        // A reconnection under way gives up at once; the leave below then ends the room.
        s_->reconnect_open->cancel();
        s_->post([s = s_, done = std::move(done)]() mutable {
            if (s->ended || !s->engine) {
                done(Failure<CloseError>{CloseError{true, "The room is already closed."}});
                return;
            }
            s->close_waiters.push_back(std::move(done));
            s->engine->leave();
        });
    }

private:
    std::optional<TrackKind> remote_kind(std::string_view sid) const {
        std::lock_guard lock(s_->mutex);
        for (const auto& p : s_->participants_copy)
            for (const auto& t : p.tracks)
                if (t.sid == sid) return t.kind;
        return std::nullopt;
    }

    std::shared_ptr<SharedState> s_;
};

std::shared_ptr<Room> make_room(std::shared_ptr<SharedState> state) { return std::make_shared<LiveKitRoom>(std::move(state)); }

class Attempt final : public ConnectAttempt {
public:
    explicit Attempt(std::shared_ptr<SharedState> s) : s_(std::move(s)) {}
    ~Attempt() override { cancel(); }
    void cancel() override {
        s_->cancelled = true;
        s_->connect_open->cancel();
        s_->post([] {});  // the loop sees the flag now, not after its wait
    }

private:
    std::shared_ptr<SharedState> s_;
};

class LiveKitConnector final : public RoomConnector {
public:
    explicit LiveKitConnector(ClientOptions options) : options_(std::move(options)) {}

    std::unique_ptr<ConnectAttempt> connect(std::string url, std::string token, RoomOptions options,
                                            Completion<ConnectedRoom> done) override {
        auto s = std::make_shared<SharedState>();
        s->client = options_;
        s->options = options;
        s->url_text = std::move(url);
        s->token = std::move(token);
        s->connect_done = std::move(done);
        s->keep = s;
        g_room_threads.fetch_add(1);
        std::thread([raw = s.get()] { raw->run(); }).detach();
        return std::make_unique<Attempt>(std::move(s));
    }

private:
    const ClientOptions options_;
};

}  // namespace

std::shared_ptr<RoomConnector> livekit_connector(ClientOptions options) {
    return std::make_shared<LiveKitConnector>(std::move(options));
}

std::size_t live_room_threads() { return g_room_threads.load(); }

}  // namespace yurn::rtc
