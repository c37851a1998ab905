// The voice runtime thread: its one failure, and that a shutdown ends the thread only after the
// tasks left on its runtime are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rtc/fake_room.hpp"
#include "voice/fake_voice_audio.hpp"
#include "voice/voice_runtime.hpp"

namespace {

using namespace yurn;
using namespace yurn::voice;
using namespace std::chrono_literals;

// Waits for a flag that another thread sets; the limit only keeps a broken build from hanging.
bool eventually(const std::atomic<bool>& flag) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

VoiceRuntimeInputs inputs_for(VoiceController& voice, std::function<void(boost::asio::any_io_executor)> on_start = {}) {
    VoiceRuntimeInputs inputs;
    inputs.shared = voice.shared;
    inputs.commands = connect_voice_session(voice);
    inputs.self = voice.commands;
    inputs.rooms = std::make_shared<rtc::FakeRoomService>();
    inputs.audio = [on_start](boost::asio::any_io_executor executor) -> std::unique_ptr<VoiceAudio> {
        if (on_start) on_start(executor);
        return std::make_unique<FakeAudio>(std::make_shared<FakeAudio::Record>());
    };
    return inputs;
}

TEST(VoiceRuntime, WithoutARuntimeVoiceStaysUnavailable) {
    VoiceController voice;
    run_voice_runtime(inputs_for(voice), [] { return Result<std::unique_ptr<boost::asio::thread_pool>>(fail("no threads")); });
    EXPECT_EQ(voice_status_snapshot(voice).status, "Voice runtime unavailable.");
    EXPECT_TRUE(voice.shared->finished.load());
    EXPECT_EQ(voice.commands.try_send(voice_command::Leave{}), TrySend::Closed);
    join_voice(voice, "yurn-1", true, false);
    EXPECT_EQ(voice_status_snapshot(voice).status, "Voice runtime unavailable.");
}

TEST(VoiceRuntime, ShutdownEndsTheThreadAfterItsTasks) {
    VoiceController voice;
    auto task_state = std::make_shared<int>(0);
    std::weak_ptr<int> watched = task_state;
    std::thread runtime([&, inputs = inputs_for(voice, [&](boost::asio::any_io_executor executor) {
                             // A task that would run for an hour.
                             boost::asio::co_spawn(
                                 executor,
                                 [held = std::move(task_state)]() -> boost::asio::awaitable<void> {
                                     boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
                                     co_await timer.async_wait(boost::asio::use_awaitable);
                                 },
                                 boost::asio::detached);
                         })]() mutable { run_voice_runtime(std::move(inputs)); });
    shutdown_voice(voice);
    ASSERT_TRUE(eventually(voice.shared->finished));
    runtime.join();
    EXPECT_TRUE(voice.shared->remote_cleanup_confirmed.load());
    EXPECT_TRUE(watched.expired());
}

}  // namespace
