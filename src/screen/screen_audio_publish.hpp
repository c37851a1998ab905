#pragma once
// A share's application audio in its media room: the "Shared application audio" track, the
// capture thread that records the application, and the pump that feeds the track's source one
// 10 ms frame every 10 ms (silence when nothing was captured, so the track never starves).
//
// The screen session calls start_shared_audio once its video is published, watches the result
// (shared_audio_failure) and ends it with join_shared_audio_pump, which returns only once the
// pump has ended and the capture thread has finished:
//
//     auto audio = start_shared_audio(std::move(start));     // blocks for the publication
//     if (!audio) show(audio.error());
//     ... if (auto why = shared_audio_failure(*audio)) { join_shared_audio_pump(*audio, trace); show(*why); }
//     ... join_shared_audio_pump(*audio, trace);              // the shutdown

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "audio/audio_task.hpp"
#include "audio/voice_capture.hpp"
#include "rtc/room.hpp"
#include "screen/screen_audio_capture.hpp"
#include "util/channel.hpp"

namespace yurn::screen {

inline constexpr std::string_view kSharedAudioTrackName = "Shared application audio";
inline constexpr std::uint32_t kSharedAudioBitrate = 96'000;
inline constexpr std::chrono::milliseconds kSharedAudioPublishLimit{10'000};
// A frame the source has not taken within this long stops the pump.
inline constexpr std::chrono::milliseconds kSharedAudioFrameLimit{250};
// Captured blocks older than this at a tick are dropped, not played late.
inline constexpr std::chrono::milliseconds kSharedAudioMaxAge{60};
// How often the join looks whether the capture thread has finished.
inline constexpr std::chrono::milliseconds kSharedAudioJoinStep{25};

inline constexpr std::string_view kShareCancelledText = "Screen sharing was cancelled.";
inline constexpr std::string_view kSharedAudioTimedOutText = "Shared audio publication timed out.";
inline constexpr std::string_view kSharedAudioPublishFailedText = "Could not publish shared audio.";
// The pump's status text when the source stops taking frames.
inline constexpr std::string_view kSharedAudioStalledText =
    "Shared audio stopped sending. Stop sharing and choose audio again.";
// The session's sentence when the capture or the pump ended without saying why.
inline constexpr std::string_view kSharedAudioEndedText =
    "Shared audio stopped sending. Stop sharing to choose audio again.";

// Where the pump reports; the session points both at its shared status record (taking its lock
// for the one write, never across a wait).
struct SharedAudioReport {
    std::function<void()> sending;                   // a captured block went out: the shared-audio flag
    std::function<void(std::string_view)> stalled;   // the source stopped taking frames: the status text
};

struct SharedAudioStart {
    std::shared_ptr<rtc::Room> room;  // connected, the share's video already published
    std::optional<AudioApplication> application;
    std::shared_ptr<std::atomic<std::uint64_t>> share_generation;
    std::uint64_t generation = 0;  // the share's value of share_generation
    SharedAudioReport report;
    // Stores the capture thread's finished flag in the controller's application-audio slot
    // (releasing the flag of an earlier share).
    std::function<void(std::shared_ptr<std::atomic<bool>>)> store_worker_done;
    boost::asio::any_io_executor executor;  // the session's runtime: the pump runs there

    // Tests replace these.
    std::function<void(LoopbackCaptureJob)> start_capture;  // default: a capture thread
    std::function<std::unique_ptr<CaptureTicker>()> ticker;  // default: the steady 10 ms ticker
    std::chrono::milliseconds publish_limit = kSharedAudioPublishLimit;
};

// A running shared audio; owned by the session.
struct SharedAudio {
    Receiver<std::string> failures;  // the capture thread's sentence (capacity 1)
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> worker_done;
    std::shared_ptr<SharedAudioQueue> queue;
    std::string track_sid;
    AudioTask pump;
};

// Publishes the track (96,000 bit/s, DTX off, RED on, source screen-share audio), starts the
// capture thread and the pump. Blocks for the publication, at most publish_limit. Fails with
// "Screen sharing was cancelled." when the share moved on before or after publishing (then no
// capture starts), "Shared audio publication timed out." or "Could not publish shared audio.".
Result<SharedAudio> start_shared_audio(SharedAudioStart start);

// Why a running shared audio has ended, when it has: the capture's sentence when one waits, else
// the session's own sentence once `stop` or `worker_done` is set; nothing while it runs.
std::optional<std::string> shared_audio_failure(SharedAudio& audio);

// Sets `stop`, aborts the pump and waits for it to end, then waits (25 ms steps, no limit: the
// capture thread sees `stop` within about 20 ms) for `worker_done`. Traces
// "screen.audio.pump.join.begin", "screen.audio.pump.join.end", "screen.audio.worker.wait.begin"
// and "screen.audio.worker.wait.end". Must not run on the pump's own executor thread when that
// executor has only one.
void join_shared_audio_pump(SharedAudio& audio, const std::function<void(std::string_view)>& trace);

// The pump's record.
struct SharedAudioPump {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> share_generation;
    std::shared_ptr<SharedAudioQueue> queue;
    SharedAudioReport report;
    std::uint64_t generation = 0;
    std::shared_ptr<rtc::NativeAudioSource> source;

    bool live() const { return !stop->load() && share_generation->load() == generation; }
};

// The pump's body: on every tick one frame (the first captured block not older than 60 ms, or
// silence) into the source, until the pump is no longer live or the source stops taking frames.
boost::asio::awaitable<void> publish_shared_audio_task(SharedAudioPump pump, std::unique_ptr<CaptureTicker> ticker);

}  // namespace yurn::screen
