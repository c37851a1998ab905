#pragma once
// Audio in and out of a media room as plain 16-bit frames.
//
// A NativeAudioSource is what a local audio track is made from: the caller hands it one 10 ms
// frame at a time and the room's send path takes it at once. A NativeAudioStream gives the frames
// of one remote audio track to the caller's own playback task. Neither opens a device: devices are
// the audio engine's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_converter.hpp"
#include "rtc/media_queue.hpp"
#include "util/result.hpp"

namespace yurn::rtc {

inline constexpr int kRoomSampleRate = 48000;
inline constexpr std::size_t kRoomFrameSamples = 480;  // 10 ms at 48 kHz, one channel

struct AudioSourceOptions {
    int sample_rate = kRoomSampleRate;
    int channels = 1;
    bool echo_cancellation = false;
    bool noise_suppression = false;
    bool auto_gain_control = false;
    int queue_ms = 0;  // 0: direct mode, each frame is taken as it is given
};

// Where a source's frames go (the room's send path); called on the capturing thread.
class AudioFrameSink {
public:
    virtual ~AudioFrameSink() = default;
    virtual void on_audio_frame(std::span<const std::int16_t> samples, int sample_rate, int channels) = 0;
};

class NativeAudioSource {
public:
    // Only direct mode at 48,000 Hz mono with the audio processing off is offered: the audio engine
    // does its own processing and pacing. Other options are refused with a sentence.
    static Result<std::shared_ptr<NativeAudioSource>> create(const AudioSourceOptions& options = {});

    explicit NativeAudioSource(const AudioSourceOptions& options);

    // Hands one frame of exactly 480 samples to every attached sink; returns once they have taken
    // it. A frame of another size, or a frame after close(), is refused with a sentence.
    Result<void> capture_frame(std::span<const std::int16_t> samples);

    // Drops whatever the source holds. In direct mode nothing is held; the call is accepted so that
    // the callers' clean-up steps read the same with any mode.
    void clear_buffer();

    // Ends the source: later frames are refused. Called when its track is unpublished for good.
    void close();
    bool closed() const;

    const AudioSourceOptions& options() const { return options_; }
    std::uint64_t frames_captured() const;

    // For the room client: attach and detach the send path.
    void add_sink(std::shared_ptr<AudioFrameSink> sink);
    void remove_sink(const AudioFrameSink* sink);

private:
    const AudioSourceOptions options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AudioFrameSink>> sinks_;
    std::uint64_t frames_ = 0;
    bool closed_ = false;
};

// One frame of a remote track as the caller asked for it.
struct AudioFrame {
    std::vector<std::int16_t> samples;  // interleaved
    int sample_rate = kRoomSampleRate;
    int channels = 1;
};

struct AudioStreamOptions {
    int sample_rate = kRoomSampleRate;
    int channels = 1;
    std::size_t queue_frames = 10;  // the newest frames are kept when the reader falls behind
};

// Frames of one remote audio track until the track ends (then the queue ends).
class NativeAudioStream {
public:
    explicit NativeAudioStream(const AudioStreamOptions& options);

    const AudioStreamOptions& options() const { return options_; }
    MediaQueue<AudioFrame>& frames() { return frames_; }

    // For the room client: one decoded block of the track in any rate and channel count; it is
    // converted to the stream's format and cut into 10 ms frames.
    void deliver(std::span<const std::int16_t> samples, int sample_rate, int channels);
    void end() { frames_.end(); }

private:
    const AudioStreamOptions options_;
    MediaQueue<AudioFrame> frames_;
    std::mutex convert_mutex_;
    std::vector<std::int16_t> input_;    // mono samples at the track's rate, not yet a 10 ms block
    std::vector<std::int16_t> output_;   // mono samples at the stream's rate, not yet a frame
    std::optional<AudioConverter> converter_;
    int input_rate_ = 0;
};

}  // namespace yurn::rtc
