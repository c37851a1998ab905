#include "audio/voice_capture.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/native_audio.hpp"

namespace yurn {

namespace asio = boost::asio;

namespace {

class SteadyTicker final : public CaptureTicker {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

    asio::awaitable<void> next_tick() override {
        const auto current = now();
        if (!started_) {
            started_ = true;
            start_ = current;
            co_return;
        }
        step_ = next_capture_step(step_, current - start_);
        if (!timer_) timer_.emplace(co_await asio::this_coro::executor);
        timer_->expires_at(start_ + step_ * kCaptureTick);
        co_await timer_->async_wait(asio::use_awaitable);
    }

    // A quarter of the error a step: a frame that came late moves the beat a little, not all the way.
    void frame_captured(std::chrono::steady_clock::time_point at) override {
        if (started_) start_ += capture_beat_error(start_, at) / 4;
    }

private:
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{};
    std::uint64_t step_ = 0;
    std::optional<asio::steady_timer> timer_;
};

}  // namespace

std::uint64_t next_capture_step(std::uint64_t last_step, std::chrono::steady_clock::duration since_start) {
    const auto following = since_start < std::chrono::steady_clock::duration::zero()
                               ? std::uint64_t{0}
                               : static_cast<std::uint64_t>(since_start / kCaptureTick) + 1;
    return std::max(last_step + 1, following);
}

std::unique_ptr<CaptureTicker> steady_capture_ticker() { return std::make_unique<SteadyTicker>(); }

std::chrono::nanoseconds capture_beat_error(std::chrono::steady_clock::time_point start,
                                            std::chrono::steady_clock::time_point captured_at) {
    const std::chrono::nanoseconds tick = kCaptureTick;
    auto error = (captured_at + kCaptureTickLead - start) % tick;
    if (error <= -tick / 2) error += tick;
    if (error > tick / 2) error -= tick;
    return error;
}

asio::awaitable<void> capture_voice_frames(VoiceCapture capture, std::unique_ptr<CaptureTicker> ticker) {
    const auto current = [&] {
        return capture.input_active->load() && capture.owner_generation->load() == capture.expected_owner_generation &&
               capture.setup_generation->load() == capture.expected_setup_generation;
    };
    const auto usable = [&](const CapturedFrame& frame, std::uint64_t worker, std::chrono::steady_clock::time_point now) {
        const auto age = frame.captured_at > now ? std::chrono::steady_clock::duration::zero() : now - frame.captured_at;
        return frame.worker_generation == worker && frame.owner_generation == capture.expected_owner_generation &&
               frame.setup_generation == capture.expected_setup_generation && age <= kCaptureMaxFrameAge;
    };
    CaptureQueue& queue = *capture.capture_queue;
    AudioCounters& counters = *capture.counters;
    PcmFrame outgoing{};  // reused for every submission
    CapturedFrame frame;

    for (;;) {
        co_await ticker->next_tick();
        if (!current()) co_return;
        const std::size_t budget = std::min(queue.size(), kCaptureFramesPerTick);
        for (std::size_t turn = 0; turn < budget; ++turn) {
            if (!current()) co_return;
            const std::uint64_t worker = capture.worker_generation->load();
            const auto now = ticker->now();
            bool submitted = false;
            while (!submitted && queue.try_pop(frame)) {
                if (!usable(frame, worker, now)) {
                    count_up(counters.stale_input);
                    count_up(counters.input_drops);
                    continue;
                }
                ticker->frame_captured(frame.captured_at);
                outgoing = frame.samples;
                if (!capture.input_active->load() ||
                    capture.setup_generation->load() != capture.expected_setup_generation)
                    co_return;
                if (!capture.source->capture_frame(outgoing)) {
                    if (capture.report_refused)
                        capture.report_refused(
                            CaptureFailed{capture.expected_owner_generation, capture.expected_setup_generation});
                    co_return;
                }
                count_up(counters.sdk_submitted_blocks);
                submitted = true;
            }
        }
    }
}

AudioTask spawn_voice_capture(const asio::any_io_executor& executor, VoiceCapture capture,
                              std::unique_ptr<CaptureTicker> ticker) {
    if (!ticker) ticker = steady_capture_ticker();
    return spawn_audio_task(executor, capture_voice_frames(std::move(capture), std::move(ticker)));
}

}  // namespace yurn
