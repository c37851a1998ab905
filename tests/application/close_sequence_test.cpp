#include "application/close_sequence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "application/media_request_registry.hpp"
#include "application/router.hpp"
#include "application/voice_controller.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

template <class A>
const A* only_action(const ui::Task& task) {
    if (task.actions().size() != 1) return nullptr;
    return std::get_if<A>(&task.actions().front());
}

bool exits(const ui::Task& task) { return only_action<ui::Task::Exit>(task) != nullptr; }

class CloseSequenceTest : public ::testing::Test {
protected:
    CloseSequenceTest() {
        state.main_window = ui::WindowId(1);
        context.clock = &clock;
        context.write_error = [this](std::string_view text) { errors += text; };
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }
    ui::Task tick() { return update(msg::PollTick{}); }

    AppState state;
    ManualClock clock;
    std::string errors;
    UpdateContext context;
};

TEST_F(CloseSequenceTest, IdleCloseExitsAtTheFirstPollTick) {
    EXPECT_TRUE(update(msg::ExitRequested{}).is_none());
    ASSERT_EQ(state.close_started_at, clock.now());
    clock.advance(100ms);
    EXPECT_TRUE(exits(tick()));
    EXPECT_EQ(errors, "");
}

TEST_F(CloseSequenceTest, UnconfirmedVoiceLeaveExitsAtTheDeadlineWithTheLine) {
    state.voice_joined = true;
    update(msg::ExitRequested{});
    clock.advance(14s);
    EXPECT_TRUE(tick().is_none());
    clock.advance(999ms);
    EXPECT_TRUE(tick().is_none());
    EXPECT_EQ(errors, "");
    clock.advance(1ms);
    EXPECT_TRUE(exits(tick()));
    EXPECT_EQ(errors, "Yurn close deadline reached; remote media cleanup is unconfirmed.\n");
}

TEST_F(CloseSequenceTest, ConfirmedVoiceLeaveExitsBeforeTheDeadline) {
    state.voice_joined = true;
    update(msg::ExitRequested{});
    clock.advance(3s);
    EXPECT_TRUE(tick().is_none());
    state.voice.shared->finished = true;
    clock.advance(100ms);
    EXPECT_TRUE(exits(tick()));
    EXPECT_EQ(errors, "");
}

TEST_F(CloseSequenceTest, SecondCloseRequestKeepsTheFirstStart) {
    state.voice_joined = true;
    update(msg::ExitRequested{});
    const Instant first = *state.close_started_at;
    clock.advance(10s);
    EXPECT_TRUE(update(msg::WindowCloseRequested{state.main_window}).is_none());
    EXPECT_TRUE(update(msg::ExitRequested{}).is_none());
    EXPECT_EQ(state.close_started_at, first);
    clock.advance(5s);
    EXPECT_TRUE(exits(tick()));
}

TEST_F(CloseSequenceTest, ClockBeforeTheStartCountsAsNoTimePassed) {
    state.voice_joined = true;
    state.close_started_at = clock.now() + 60s;
    EXPECT_TRUE(tick().is_none());
    EXPECT_EQ(errors, "");
}

TEST_F(CloseSequenceTest, DetachedWindowIsClosedWhenTheCloseStarts) {
    state.detached_screen_window = ui::WindowId(7);
    state.screen.shared->detached = true;
    const ui::Task task = update(msg::WindowCloseRequested{state.main_window});
    const auto* close = only_action<ui::Task::CloseWindow>(task);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->id, ui::WindowId(7));
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_FALSE(state.screen.shared->detached);
    EXPECT_TRUE(state.close_started_at);
}

TEST_F(CloseSequenceTest, BeginCloseRequestsEveryStopOnce) {
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    state.pending_voice_move = VoiceMove{"other", clock.now(), false, false};
    state.context_menu = MessageMenu{"hello", std::nullopt};
    begin_close(state, clock.now());
    EXPECT_TRUE(state.voice.shared->closed);
    EXPECT_TRUE(state.screen.shared->stop);
    EXPECT_EQ(state.server_test.shared->run_counter->load(), 1u) << "the server test was stopped";
    EXPECT_TRUE(state.audio_check_commands.stop->load());
    EXPECT_EQ(state.audio_check_commands.generation->load(), 1u);
    EXPECT_FALSE(state.pending_voice_move);
    EXPECT_FALSE(state.context_menu);

    begin_close(state, clock.now());
    EXPECT_EQ(state.audio_check_commands.generation->load(), 1u);

    // The voice session is told to shut down, once.
    auto first = voice_session.try_recv();
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(std::holds_alternative<voice_command::Shutdown>(*first.value));
    EXPECT_FALSE(voice_session.try_recv().value);
}

TEST_F(CloseSequenceTest, StopRequestedBeforeTheCloseIsNotRequestedAgain) {
    state.audio_check_commands.stop->store(true);
    begin_close(state, clock.now());
    EXPECT_EQ(state.audio_check_commands.generation->load(), 0u);
}

TEST_F(CloseSequenceTest, OnlyPollTicksAndSecondaryCloseRequestsAreHandledWhileClosing) {
    auto [commands, command_inbox] = make_channel<ApiCommand>();
    state.api_commands = std::move(commands);
    state.voice_joined = true;
    update(msg::ExitRequested{});
    clock.advance(5s);

    const Instant activity = state.activity_refreshed_at;
    state.selected_yurn = "yurn-2";
    state.composer = "typed";
    const std::vector<AppMessage> ignored = {
        msg::SendComposer{}, msg::UserActivity{}, msg::JoinVoice{}, msg::SignOut{}, msg::CheckForUpdates{},
        msg::WindowClosed{state.main_window}, msg::WindowCloseRequested{state.main_window}, msg::Started{},
        msg::WindowResized{state.main_window, {300, 300}}, msg::OpenMediaPicker{}, msg::NewSetup{},
    };
    for (const AppMessage& message : ignored) {
        SCOPED_TRACE(static_cast<int>(message.number()));
        EXPECT_TRUE(update(message).is_none());
    }
    EXPECT_EQ(state.activity_refreshed_at, activity);
    EXPECT_FALSE(command_inbox.try_recv().has_value());
    EXPECT_EQ(state.pasted_images.yurn, "");  // no scope step ran
    EXPECT_EQ(state.composer, "typed");

    const ui::Task task = update(msg::WindowCloseRequested{ui::WindowId(9)});
    const auto* close = only_action<ui::Task::CloseWindow>(task);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->id, ui::WindowId(9));
}

TEST_F(CloseSequenceTest, StaleStatusCopiesDoNotHoldTheCloseBack) {
    state.screen_status.active = true;
    state.screen_status.share_id = "share-1";
    state.server_test_status.active = true;
    update(msg::ExitRequested{});
    EXPECT_TRUE(exits(tick())) << "the sessions' own records say they have stopped";
}

// The close forwards the sessions' last requests and routes the service's answers back to them,
// so a leave or a stop completes before the deadline. The API worker is scripted here.
TEST_F(CloseSequenceTest, MediaAnswersReachTheirRequestersWhileClosing) {
    auto [commands, command_inbox] = make_channel<ApiCommand>();
    state.api_commands = std::move(commands);
    auto [events, event_inbox] = make_channel<ApiEvent>();
    state.api_events = std::move(event_inbox);
    auto screen_queue = make_channel<MediaRequest>();
    state.screen.requests = new_media_request_registry(std::move(screen_queue.sender), screen_media_request_base);
    state.screen_media_queue = std::move(screen_queue.receiver);
    auto voice_queue = make_channel<MediaRequest>();
    state.voice_media_queue = std::move(voice_queue.receiver);
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    state.voice_joined = true;
    state.screen.shared->share_thread_running = true;

    update(msg::ExitRequested{});
    ASSERT_TRUE(std::holds_alternative<voice_command::Shutdown>(*voice_session.try_recv().value));
    const std::uint64_t shutdown_generation = state.voice.shared->join_generation.load();

    // The share session asks to stop its share and waits for the answer on its own thread.
    std::optional<MediaReply> screen_answer;
    std::thread share_session([&, registry = state.screen.requests] {
        MediaRequest stop;
        stop.kind = 3;
        screen_answer = media_request(registry, stop, clock);
    });
    // The voice session leaves while it shuts down.
    MediaRequest leave;
    leave.id = 41;
    leave.kind = 2;
    ASSERT_TRUE(issue_voice_media_request(*state.voice.shared, voice_queue.sender, leave));

    std::map<std::uint64_t, std::uint64_t> forwarded;  // request id -> kind
    for (int round = 0; forwarded.size() < 2 && round < 1000; ++round) {
        EXPECT_TRUE(tick().is_none());
        while (auto command = command_inbox.recv_for(5ms)) {
            const auto& media = std::get<Media>(*command.value);
            forwarded[media.reply_id] = media.request.kind;
        }
    }
    ASSERT_EQ(forwarded.size(), 2u);
    const std::uint64_t stop_id = forwarded.rbegin()->first;
    EXPECT_GE(stop_id, screen_media_request_base);
    EXPECT_EQ(forwarded[41], 2u);

    ASSERT_TRUE(events.send(ApiEvent{PresenceChanged{}}));
    ASSERT_TRUE(events.send(ApiEvent{MediaReplied{stop_id, 200, nlohmann::json{{"state", "stopped"}}}}));
    ASSERT_TRUE(events.send(ApiEvent{MediaReplied{41, 204, nullptr}}));
    clock.advance(2s);
    EXPECT_TRUE(tick().is_none());
    // Past the requester's own deadline, so that it ends whether or not the answer reached it.
    clock.advance(media_request_timeout);
    share_session.join();
    ASSERT_TRUE(screen_answer);
    EXPECT_EQ(screen_answer->status, 200);
    EXPECT_EQ(screen_answer->body, (nlohmann::json{{"state", "stopped"}}));

    auto voice_answer = voice_session.try_recv();
    ASSERT_TRUE(voice_answer.value);
    const auto& reply = std::get<voice_command::MediaReply>(*voice_answer.value);
    EXPECT_EQ(reply.reply.id, 41u);
    EXPECT_EQ(reply.reply.status, 204);
    EXPECT_EQ(reply.join_generation, shutdown_generation) << "current for the session that is shutting down";

    state.screen.shared->share_thread_running = false;
    state.voice.shared->finished = true;
    EXPECT_TRUE(exits(tick()));
    EXPECT_EQ(errors, "");
}

TEST_F(CloseSequenceTest, PollTickWhileClosingDropsWaitingWorkerEvents) {
    auto [events, event_inbox] = make_channel<ApiEvent>();
    state.api_events = std::move(event_inbox);
    ASSERT_TRUE(events.send(ApiEvent{MediaReplied{}}));
    ASSERT_TRUE(events.send(ApiEvent{YurnDeleted{}}));
    state.voice_joined = true;
    update(msg::ExitRequested{});
    tick();
    EXPECT_EQ(state.api_events.try_recv().status, RecvStatus::Empty);
}

// Each case leaves one session unconfirmed; the close waits for it, and exits once it is cleared.
struct Blocker {
    const char* name;
    std::function<void(AppState&)> block;
    std::function<void(AppState&)> clear;
};

class CloseBlockerTest : public CloseSequenceTest, public ::testing::WithParamInterface<Blocker> {};

// The sessions write their status under its lock; the state's copies are not refreshed while
// closing, so only the shared records can block the close.
std::function<void(AppState&)> screen(std::function<void(ScreenStatus&)> change) {
    return [change](AppState& s) {
        std::lock_guard lock(s.screen.shared->status_mutex);
        change(s.screen.shared->status);
    };
}

std::function<void(AppState&)> server_test(std::function<void(ServerAudioTestStatus&)> change) {
    return [change](AppState& s) {
        std::lock_guard lock(s.server_test.shared->status_mutex);
        change(s.server_test.shared->status);
    };
}

TEST_P(CloseBlockerTest, CloseWaitsForTheSessionUntilItConfirms) {
    GetParam().block(state);
    update(msg::ExitRequested{});
    clock.advance(1s);
    EXPECT_TRUE(tick().is_none());
    GetParam().clear(state);
    EXPECT_TRUE(exits(tick()));
    EXPECT_EQ(errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, CloseBlockerTest,
    ::testing::Values(
        Blocker{"voice_in_voice", [](AppState& s) { s.voice_status.in_voice = true; },
                [](AppState& s) { s.voice.shared->finished = true; }},
        Blocker{"voice_session_in_voice",
                [](AppState& s) {
                    std::lock_guard lock(s.voice.shared->status_mutex);
                    s.voice.shared->status.in_voice = true;
                },
                [](AppState& s) { s.voice.shared->finished = true; }},
        Blocker{"screen_thread", [](AppState& s) { s.screen.shared->share_thread_running = true; },
                [](AppState& s) { s.screen.shared->share_thread_running = false; }},
        Blocker{"screen_active", screen([](ScreenStatus& st) { st.active = true; }),
                screen([](ScreenStatus& st) { st.active = false; })},
        Blocker{"screen_sharing", screen([](ScreenStatus& st) { st.sharing = true; }),
                screen([](ScreenStatus& st) { st.sharing = false; })},
        Blocker{"screen_busy", screen([](ScreenStatus& st) { st.busy = true; }),
                screen([](ScreenStatus& st) { st.busy = false; })},
        Blocker{"screen_share_id", screen([](ScreenStatus& st) { st.share_id = "share-1"; }),
                screen([](ScreenStatus& st) { st.share_id.reset(); })},
        Blocker{"server_test_busy", [](AppState& s) { s.server_test.shared->busy = true; },
                [](AppState& s) { s.server_test.shared->busy = false; }},
        Blocker{"server_test_cleanup_unconfirmed",
                server_test([](ServerAudioTestStatus& st) { st.cleanup_unconfirmed = true; }),
                server_test([](ServerAudioTestStatus& st) { st.cleanup_unconfirmed = false; })},
        Blocker{"server_test_active", server_test([](ServerAudioTestStatus& st) { st.active = true; }),
                server_test([](ServerAudioTestStatus& st) { st.active = false; })},
        Blocker{"server_test_intent", server_test([](ServerAudioTestStatus& st) { st.intent_id = "t-1"; }),
                server_test([](ServerAudioTestStatus& st) { st.intent_id.reset(); })},
        Blocker{"device_checks", [](AppState& s) { s.mic_test_running = true; },
                [](AppState& s) { s.audio_check_commands.finished->store(true); }}),
    [](const ::testing::TestParamInfo<Blocker>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace yurn
