#include "screen/screen_audio_capture.hpp"

#include <unistd.h>

#include <algorithm>

#include "shell/trace.hpp"
#include "util/thread.hpp"

namespace yurn::screen {

namespace {

constexpr std::size_t kCaptureThreadStack = 2 * 1024 * 1024;

// Runs `action` when the scope ends, also while unwinding.
template <class F>
struct OnExit {
    F action;
    ~OnExit() { action(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

// The recording from the first trace line to the last; the failure reason when it failed while
// the job was live.
std::optional<std::string> record(LoopbackCaptureJob& job, const CaptureSystem& system, std::uint32_t root) {
    system.trace("screen.pulse.begin");
    OnExit end{[&] { system.trace("screen.pulse.end"); }};
    CaptureHandOff& hand_off = job.hand_off;
    if (!hand_off.live()) return std::nullopt;
    auto opened = system.open_recorder(root, [&hand_off] { return !hand_off.live(); });
    if (!opened) return hand_off.live() ? std::optional<std::string>(opened.error()) : std::nullopt;
    std::unique_ptr<ApplicationAudioSource> recorder = std::move(*opened);
    OnExit stop{[&] {
        system.trace("screen.pulse.stop.begin");
        recorder.reset();
        system.trace("screen.pulse.stop.end");
    }};
    const Clock& clock = *system.clock;
    CaptureBlockAssembler blocks(clock.now());
    const auto push = [&](const PcmFrame& frame) { push_captured_frame(hand_off, frame, clock); };
    while (hand_off.live()) {
        auto waited = recorder->wait(kCaptureWait, [&](const RecordedPacket& packet) { blocks.add(packet, clock.now(), push); });
        if (!waited) return hand_off.live() ? std::optional<std::string>(waited.error()) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string capture_failed_text(std::string_view reason) {
    return "Application audio could not start or stopped (" + std::string(reason) + "). Video continues.";
}

CaptureSystem CaptureSystem::real() {
    CaptureSystem system;
    system.list_applications = &list_audio_applications;
    system.open_recorder = [](std::uint32_t root, std::function<bool()> cancelled)
        -> Result<std::unique_ptr<ApplicationAudioSource>> {
        auto recorder = ApplicationRecorder::open(root, &process_parent, std::move(cancelled));
        if (!recorder) return fail(recorder.error());
        return std::unique_ptr<ApplicationAudioSource>(std::move(*recorder));
    };
    system.trace = [](std::string_view label) { trace_event(label); };
    system.clock = &system_clock();
    system.own_process = static_cast<std::uint32_t>(getpid());
    return system;
}

void CaptureBlockAssembler::add(const RecordedPacket& packet, std::chrono::steady_clock::time_point now,
                                const std::function<void(const PcmFrame&)>& push) {
    if (now - last_packet_ > kCaptureGap || packet.discontinuity) fill_ = 0;
    last_packet_ = now;
    if (packet.samples.size() > kMaxPacketFrames) return;
    for (std::int16_t sample : packet.samples) {
        block_[fill_++] = sample;
        if (fill_ == block_.size()) {
            push(block_);
            fill_ = 0;
        }
    }
}

void capture_application_audio(LoopbackCaptureJob job, const CaptureSystem& system) {
    const auto worker_done = job.worker_done;
    OnExit done{[&] {
        if (worker_done) worker_done->store(true);
    }};
    std::optional<std::string> failure;
    {
        // The job (and with it the channel's sending end) is released before worker_done is set.
        LoopbackCaptureJob owned = std::move(job);
        if (!owned.application) {
            report_capture_text(owned.hand_off, kChooseApplicationText);
            return;
        }
        const AudioApplication chosen = *owned.application;
        if (chosen.process_id == 0 || chosen.process_id == system.own_process) {
            report_capture_text(owned.hand_off, kOwnAudioText);
            return;
        }
        const auto listed = system.list_applications();
        const bool present = listed && std::any_of(listed->begin(), listed->end(), [&](const AudioApplication& a) {
                                 return a.process_id == chosen.process_id && a.name == chosen.name;
                             });
        if (!present) {
            report_capture_text(owned.hand_off, kApplicationGoneText);
            return;
        }
        failure = record(owned, system, chosen.process_id);
        if (failure) report_capture_text(owned.hand_off, capture_failed_text(*failure));
    }
}

void start_application_audio_capture(LoopbackCaptureJob job, CaptureSystem system) {
    auto shared = std::make_shared<LoopbackCaptureJob>(std::move(job));
    auto started = start_detached_thread(kCaptureThreadStack, [shared, system = std::move(system)] {
        capture_application_audio(std::move(*shared), system);
    });
    if (!started) {
        report_capture_text(shared->hand_off, capture_failed_text(started.error()));
        if (shared->worker_done) shared->worker_done->store(true);
    }
}

}  // namespace yurn::screen
