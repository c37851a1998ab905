#pragma once
// The test SFU's media of its own, on the WebRTC library: an audio device module that opens no
// device and only pulls received audio every 10 ms (without that pull nothing is decoded, so
// nothing could be forwarded), an Opus tone source and a VP8 test pattern source for the SFU's
// own participants. Private to tests/support/sfu: compiled with DCHECK_ALWAYS_ON.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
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

// Relays a published audio track's encoded frames to its subscribers as they arrive, the way a
// real SFU forwards packets, instead of through a second jitter buffer, decode and re-encode.
// Each subscriber's sender keeps encoding the decoded track (so it paces, mutes and negotiates
// as before), but its encoder's frames only lend their RTP timestamps: each is sent carrying the
// next relayed payload. A payload of another payload type goes out as the sender's own frame.
class RelayOutlet : public webrtc::FrameTransformerInterface {
public:
    // The sender's encoded frames (frames to fill).
    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

    // A payload received from the publisher.
    void offer(const std::vector<uint8_t>& payload, uint8_t payload_type);
    // The sender is gone: nothing more is sent or kept.
    void close();
    bool closed() const;

private:
    void match(std::unique_lock<std::mutex>& lock);
    struct Payload {
        std::vector<uint8_t> data;
        uint8_t type = 0;
    };
    mutable std::mutex mutex_;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;
    std::deque<std::unique_ptr<webrtc::TransformableFrameInterface>> frames_;
    std::deque<Payload> payloads_;
    bool closed_ = false;
};

// The publisher side: taps the receiver's frames on their way to its decoder.
class AudioRelay : public webrtc::FrameTransformerInterface {
public:
    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

    rtc::scoped_refptr<RelayOutlet> add_outlet();

private:
    std::mutex mutex_;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;
    std::vector<rtc::scoped_refptr<RelayOutlet>> outlets_;
};

}  // namespace yurn::test::sfu
