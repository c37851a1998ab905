#pragma once
// The test SFU's media of its own, on the WebRTC library: an audio device module that opens no
// device and only pulls received audio every 10 ms (as a receiver's device would, so that no
// receiver piles up undecoded audio), an Opus tone source and a VP8 test pattern source for the
// SFU's own participants, and the relay that forwards the clients' audio packets. Private to
// tests/support/sfu: compiled with DCHECK_ALWAYS_ON.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "media/base/adapted_video_track_source.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_default.h"

namespace yurn::test::sfu {

// Pulls the mixed playout every 10 ms on a thread of its own and discards it; never records.
class PullingAudioDevice : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
public:
    ~PullingAudioDevice() override;
    int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override;
    int32_t Terminate() override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;
    int32_t PlayoutDelay(uint16_t* delay_ms) const override;

private:
    void run();
    std::mutex mutex_;
    webrtc::AudioTransport* transport_ = nullptr;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> playing_{false};
    std::thread thread_;
};

// A sine tone, 48 kHz mono, handed to the sinks in 10 ms frames by a thread of its own.
class ToneSource : public webrtc::Notifier<webrtc::AudioSourceInterface> {
public:
    explicit ToneSource(double frequency_hz, double amplitude = 0.3);
    ~ToneSource() override;
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    void AddSink(webrtc::AudioTrackSinkInterface* sink) override;
    void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override;
    void stop();

private:
    void run();
    const double frequency_;
    const double amplitude_;
    std::mutex mutex_;
    std::vector<webrtc::AudioTrackSinkInterface*> sinks_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Vertical bars of test_pattern_colour(), 15 frames a second, by a thread of its own.
class PatternSource : public rtc::AdaptedVideoTrackSource {
public:
    PatternSource(int width, int height);
    ~PatternSource() override;
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }
    void stop();

private:
    void run();
    const int width_;
    const int height_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The session description with "a=ptime:" in each audio section that has none: `ms`, or the
// length `ms_by_mid` gives for the section's mid.
std::string with_audio_ptime(std::string sdp, int ms, const std::map<std::string, int>& ms_by_mid = {});

// Samples at 48 kHz that an Opus packet carries, from its table-of-contents byte (RFC 6716
// 3.1); 0 for an empty or malformed packet.
std::uint32_t opus_packet_samples(rtc::ArrayView<const uint8_t> packet);

// How many packets' worth of encoder frames a relayed packet stands for: one, or more when its
// RTP timestamp moved on by several packets since the newest one relayed (the gap of a
// publisher's DTX), so that the subscribers' RTP timestamps move on as the publisher's did.
// None for a packet at or up to two seconds behind that timestamp: its sound went out already
// (a retransmission, or the publisher's padding made of recent packets), and relayed again it
// would reach the subscribers as sound of its own. A jump of more than two seconds either way
// (a new talk spurt after a mute, a restarted stream) counts as one.
std::uint32_t relayed_packet_frames(std::optional<std::uint32_t> last_timestamp, std::uint32_t timestamp,
                                    std::uint32_t packet_samples);

// Sound for the subscribers' encoders, handed over only when the relay feeds it: a steady tone
// (so that no encoder goes quiet with DTX), in 10 ms frames, one packet's worth per relayed packet.
class RelaySource : public webrtc::Notifier<webrtc::AudioSourceInterface> {
public:
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    void AddSink(webrtc::AudioTrackSinkInterface* sink) override;
    void RemoveSink(webrtc::AudioTrackSinkInterface* sink) override;
    void feed(std::size_t ten_ms_frames);

private:
    std::mutex mutex_;
    std::vector<webrtc::AudioTrackSinkInterface*> sinks_;
};

// Relays a published audio track's encoded packets to one subscriber as they arrive, the way a
// real SFU forwards them, instead of through a jitter buffer, decode and re-encode. The
// subscriber's sender encodes the relay's source, which is fed a packet's worth of sound as each
// packet arrives, so its encoder has the frames for it at once; the frame that completes that
// sound goes out carrying the relayed payload (a payload of another payload type goes out as the
// sender's own frame), and the frames before it are dropped. So a packet that stands for several
// (after a DTX gap), or an encoder whose frames are shorter than the packets, keeps the
// publisher's RTP timestamp spacing. The encoder's frames must not be longer than the packets.
class RelayOutlet : public webrtc::FrameTransformerInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit RelayOutlet(Clock now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

    // The sender's encoded frames (frames to fill).
    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

    // A payload received from the publisher, for which the source is fed `samples` of sound.
    void offer(const std::vector<uint8_t>& payload, uint8_t payload_type, std::uint32_t samples);
    // The sender is gone: nothing more is sent or kept.
    void close();
    bool closed() const;

private:
    struct Payload {
        std::vector<uint8_t> data;
        uint8_t type = 0;
        std::uint32_t samples = 0;
        std::chrono::steady_clock::time_point arrived;
        std::chrono::microseconds duration() const { return std::chrono::microseconds(samples * 1000 / 48); }
    };
    const Clock now_;
    mutable std::mutex mutex_;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;
    std::deque<Payload> payloads_;
    std::uint32_t encoded_ = 0;  // samples of the encoder's frames toward the first payload
    bool closed_ = false;
};

// The publisher side: taps the receiver's frames on their way to its decoder and hands each
// payload to every outlet, then feeds the source that the outlets' senders encode.
class AudioRelay : public webrtc::FrameTransformerInterface {
public:
    AudioRelay();
    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

    rtc::scoped_refptr<RelayOutlet> add_outlet();
    // What the senders of this relay's outlets must encode.
    rtc::scoped_refptr<RelaySource> source() const { return source_; }

private:
    const rtc::scoped_refptr<RelaySource> source_;
    std::mutex mutex_;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;
    std::vector<rtc::scoped_refptr<RelayOutlet>> outlets_;
    std::optional<std::uint32_t> last_timestamp_;
};

}  // namespace yurn::test::sfu
