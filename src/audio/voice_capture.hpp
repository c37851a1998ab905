#pragma once
// The voice capture task: microphone frames from the capture queue to the audio source of the
// published microphone track, one 10 ms frame at a time on a 10 ms beat.
//
// The task belongs to one microphone stream. It ends by itself as soon as the worker's input is
// no longer active or the owner's join or audio-setup generation moves on, and it never restarts.
// It reports only a refused frame (once, then it ends); every other end is silent, and an owner
// that wants to know when it ended awaits its AudioTask.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "audio/audio_task.hpp"
#include "audio/voice_stream.hpp"

namespace yurn::rtc {
class NativeAudioSource;
}

namespace yurn {

inline constexpr std::chrono::milliseconds kCaptureTick{10};
inline constexpr std::chrono::milliseconds kCaptureMaxFrameAge{60};
inline constexpr std::size_t kCaptureFramesPerTick = 6;

// The audio source refused a frame of the task started under these generations.
struct CaptureFailed {
    std::uint64_t owner_generation = 0;
    std::uint64_t setup_generation = 0;
};

// The beat of the capture task and the instant frame ages are measured against.
class CaptureTicker {
public:
    virtual ~CaptureTicker() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // The first tick is due at once; a late tick makes no catch-up ticks.
    virtual boost::asio::awaitable<void> next_tick() = 0;
    // The capture instant of a usable frame, so that the beat can sit just after the microphone's.
    virtual void frame_captured(std::chrono::steady_clock::time_point) {}
};

// Ticks every 10 ms from the first call on the steady clock; a missed tick is skipped and the
// next falls on the following 10 ms step from the start. The start follows the frames: ticks come
// kCaptureTickLead after the microphone's frames do, so that a frame waits for the task about
// that long instead of up to a whole tick (the two 10 ms beats would otherwise keep whatever
// phase they began with).
std::unique_ptr<CaptureTicker> steady_capture_ticker();
inline constexpr std::chrono::milliseconds kCaptureTickLead{2};
// How far a beat that starts at `start` is from falling kCaptureTickLead after a frame captured at
// `captured_at`, folded into (-5 ms, 5 ms]: positive when its ticks come too early.
std::chrono::nanoseconds capture_beat_error(std::chrono::steady_clock::time_point start,
                                            std::chrono::steady_clock::time_point captured_at);
// The step (a count of 10 ms from the start) the steady ticker waits for after last_step, when the
// time since the start is since_start: the next one, or the first still ahead when it is late.
std::uint64_t next_capture_step(std::uint64_t last_step, std::chrono::steady_clock::duration since_start);

struct VoiceCapture {
    std::shared_ptr<rtc::NativeAudioSource> source;  // 48 kHz mono, behind the microphone track
    std::uint64_t expected_owner_generation = 0;
    std::uint64_t expected_setup_generation = 0;
    SharedFlag input_active;          // the audio worker's
    SharedCounter owner_generation;   // the owner's join generation counter
    SharedCounter setup_generation;   // the owner's audio-setup generation counter
    std::shared_ptr<CaptureQueue> capture_queue;
    std::shared_ptr<AudioCounters> counters;  // the owner's playback set's
    SharedCounter worker_generation;  // the audio worker's
    // Told once, on the task's strand, when the source refuses a frame; the owner forwards it to
    // its own commands (and drops it when its channel is closed).
    std::function<void(CaptureFailed)> report_refused;
};

// The task body. Each tick submits up to 6 frames; frames of another stream or older than 60 ms
// are counted in stale_input and input_drops and thrown away; nothing is made up for missing ones.
boost::asio::awaitable<void> capture_voice_frames(VoiceCapture capture, std::unique_ptr<CaptureTicker> ticker);

// Spawns the task on executor with the steady ticker unless one is given.
AudioTask spawn_voice_capture(const boost::asio::any_io_executor& executor, VoiceCapture capture,
                              std::unique_ptr<CaptureTicker> ticker = nullptr);

}  // namespace yurn
