#pragma once
// Fakes for the tasks that feed a room's audio source on a 10 ms beat (the voice capture task,
// the shared-audio pump): a ticker that ticks when the test says so, at the instant it sets, and
// a sink that records what reached the room.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/voice_capture.hpp"
#include "rtc/native_audio.hpp"

namespace yurn::test {

struct TickControl {
    explicit TickControl(boost::asio::io_context& io, std::size_t queued_ticks = 64) : ticks(io, queued_ticks) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ticks;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<std::chrono::steady_clock::time_point> captured;  // what the task told the ticker
};

class FakeTicker final : public CaptureTicker {
public:
    explicit FakeTicker(std::shared_ptr<TickControl> control) : control_(std::move(control)) {}
    std::chrono::steady_clock::time_point now() override { return control_->now; }
    boost::asio::awaitable<void> next_tick() override {
        auto [ec] = co_await control_->ticks.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        (void)ec;
    }
    void frame_captured(std::chrono::steady_clock::time_point at) override { control_->captured.push_back(at); }

private:
    std::shared_ptr<TickControl> control_;
};

// What reached the room: each frame's first sample.
class RecordingSink final : public rtc::AudioFrameSink {
public:
    void on_audio_frame(std::span<const std::int16_t> samples, int, int) override {
        std::lock_guard lock(mutex);
        firsts.push_back(samples[0]);
    }
    std::mutex mutex;
    std::vector<std::int16_t> firsts;
};

}  // namespace yurn::test
