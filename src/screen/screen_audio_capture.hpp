#pragma once
// The capture thread of a share's application audio: it records the chosen application (its
// process and the processes it started) and hands 10 ms blocks of 48 kHz mono to the shared-audio
// pump through the capture hand-off. It never touches the room or the status record: a failure is
// one sentence on the hand-off's channel, and its end is told by `worker_done`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/capture_hand_off.hpp"
#include "audio/application_recorder.hpp"
#include "audio/audio_applications.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace yurn::screen {

// 60 ms of audio between capture and publication; a full queue loses its oldest block.
inline constexpr std::size_t kSharedAudioQueueBlocks = 6;
using SharedAudioQueue = HandedOffFrameQueue;
using CapturedAudioFrame = HandedOffFrame;

// A pause longer than this between two packets breaks the block being filled.
inline constexpr std::chrono::milliseconds kCaptureGap{60};
// How long the thread waits for the audio server before it looks at its stop flag again.
inline constexpr std::chrono::milliseconds kCaptureWait{20};

inline constexpr std::string_view kChooseApplicationText = "Choose an application's audio before sharing.";
inline constexpr std::string_view kOwnAudioText = "Yurn's own audio cannot be shared.";
inline constexpr std::string_view kApplicationGoneText =
    "That application's audio is no longer available. Choose it again.";
// "Application audio could not start or stopped (<the audio server's reason>). Video continues."
std::string capture_failed_text(std::string_view reason);

struct LoopbackCaptureJob {
    // The failure channel (capacity 1), the stop flag, the share generation with the value it
    // had at the start, and the queue the blocks go to.
    CaptureHandOff hand_off;
    std::optional<AudioApplication> application;
    std::shared_ptr<std::atomic<bool>> worker_done;  // set as the thread's very last act
};

// What the capture reaches outside itself; tests replace them.
struct CaptureSystem {
    std::function<Result<std::vector<AudioApplication>>()> list_applications;
    // Starts recording the process tree; gives up (any failure) once `cancelled` says so.
    std::function<Result<std::unique_ptr<ApplicationAudioSource>>(std::uint32_t root,
                                                                  std::function<bool()> cancelled)>
        open_recorder;
    std::function<void(std::string_view)> trace;
    const Clock* clock = nullptr;
    std::uint32_t own_process = 0;

    // The audio server, the process trace, the real clock and this process.
    static CaptureSystem real();
};

// Cuts packets into 480-sample blocks. A block is only ever made of contiguous audio: a pause
// of more than 60 ms or a discontinuity drops the part already filled; a packet longer than
// 48,000 frames contributes nothing.
class CaptureBlockAssembler {
public:
    explicit CaptureBlockAssembler(std::chrono::steady_clock::time_point start) : last_packet_(start) {}
    void add(const RecordedPacket& packet, std::chrono::steady_clock::time_point now,
             const std::function<void(const PcmFrame&)>& push);
    std::size_t filled() const { return fill_; }

private:
    PcmFrame block_{};
    std::size_t fill_ = 0;
    std::chrono::steady_clock::time_point last_packet_;
};

// The thread body: the start checks, then recording until the job is no longer live or the
// recording fails. Once the checks pass it traces "screen.pulse.begin" and, on every way out,
// "screen.pulse.end"; a recording that started is framed by "screen.pulse.stop.begin" and
// "screen.pulse.stop.end" when it is let go. Sets `worker_done` on every way out.
void capture_application_audio(LoopbackCaptureJob job, const CaptureSystem& system = CaptureSystem::real());

// Runs capture_application_audio on a detached thread with a 2 MiB stack. When no thread can be
// started, the job's failure sentence says so and `worker_done` is set at once.
void start_application_audio_capture(LoopbackCaptureJob job, CaptureSystem system = CaptureSystem::real());

}  // namespace yurn::screen
