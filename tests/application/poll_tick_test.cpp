#include "application/poll_tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "application/router.hpp"
#include "audio/device_status.hpp"
#include "application/voice_controller.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

class PollTickTest : public ::testing::Test {
public:
    PollTickTest() {
        state.api_commands = std::move(commands.sender);
        state.api_events = std::move(events.receiver);
        state.main_window = ui::WindowId(1);
        context.clock = &clock;
    }

    ui::Task tick() { return app_update(state, msg::PollTick{}, context); }

    void worker_sends(ApiEvent event) { ASSERT_TRUE(events.sender.send(std::move(event))); }

    std::vector<ApiCommand> sent() {
        std::vector<ApiCommand> out;
        while (auto command = commands.receiver.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    std::vector<VoiceCommand> voice_commands() {
        std::vector<VoiceCommand> out;
        while (auto command = voice_session.try_recv()) out.push_back(std::move(*command.value));
        return out;
    }

    void session_status(bool in_voice, bool leave_completed) {
        std::lock_guard lock(state.voice.shared->status_mutex);
        state.voice.shared->status.in_voice = in_voice;
        state.voice.shared->status.leave_completed = leave_completed;
    }

    void signed_in_with_three_yurns() {
        state.user = User{"u-1", "Ann"};
        state.yurns = {Yurn{"y-1", "One", true}, Yurn{"y-2", "Two", false}, Yurn{"y-3", "Three", false}};
        state.selected_yurn = "y-2";
    }

    bool has_notice(std::string_view text) const {
        for (const Notice& notice : state.notices.list)
            if (notice.text == text) return true;
        return false;
    }

    ChannelPair<ApiCommand> commands = make_channel<ApiCommand>();
    ChannelPair<ApiEvent> events = make_channel<ApiEvent>();
    AppState state;
    Receiver<VoiceCommand> voice_session = connect_voice_session(state.voice);
    ManualClock clock;
    UpdateContext context;
};

template <class A>
std::size_t count_actions(const ui::Task& task) {
    std::size_t n = 0;
    for (const auto& action : task.actions()) n += std::holds_alternative<A>(action) ? 1 : 0;
    return n;
}

bool scrolls_chat(const ui::Task& task) {
    for (const auto& action : task.actions())
        if (const auto* operate = std::get_if<ui::Task::Operate>(&action))
            if (operate->name == "snap_to" && operate->target == "chat-history") return true;
    return false;
}

ChatSnapshot room(std::string yurn_id, std::size_t messages) {
    ChatSnapshot snapshot;
    snapshot.yurn_id = std::move(yurn_id);
    snapshot.messages.resize(messages);
    return snapshot;
}

TEST_F(PollTickTest, AQuietTickStillRunsItsLaterSteps) {
    state.pending_notice = "Left for the banner.";
    ui::Task task = tick();
    EXPECT_TRUE(task.actions().empty());
    EXPECT_TRUE(has_notice("Left for the banner.")) << "the notices were composed";
}

// A tick after which nothing any view shows has changed says so; anything a tick copies or
// applies that changed says otherwise, once.
TEST_F(PollTickTest, OnlyATickThatFindsNothingNewLeavesTheViewsAlone) {
    signed_in_with_three_yurns();
    state.chat_room = room("y-2", 3);
    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"an event of the API worker", [&] { worker_sends(ChatChanged{room("y-2", 3)}); }},
        {"the voice session's status",
         [&] {
             std::lock_guard lock(state.voice.shared->status_mutex);
             state.voice.shared->status.status = "Voice connection lost.";
         }},
        {"the screen-sharing status",
         [&] {
             std::lock_guard lock(state.screen.shared->status_mutex);
             state.screen.shared->status.status = "Choose a window to share.";
         }},
        {"the device checks' level",
         [&] {
             std::lock_guard lock(state.audio_check_commands.snapshot->mutex);
             state.audio_check_commands.snapshot->snapshot.level = 0.5F;
         }},
        {"the device status line", [&] { set_audio_device_status(false, "Audio devices ready"); }},
        {"a text left for the notices", [&] { state.pending_notice = "Left for the banner."; }},
        {"a notice that ran out", [&] { clock.advance(1h); }},
    };
    (void)tick();
    for (const Change& change : changes) {
        (void)tick();
        EXPECT_TRUE(state.view_unchanged) << "before " << change.what;
        change.make();
        (void)tick();
        EXPECT_FALSE(state.view_unchanged) << change.what;
    }
    set_audio_device_status(false, "");
    (void)tick();
    (void)tick();
    EXPECT_TRUE(state.view_unchanged);
    (void)app_update(state, msg::UserActivity{}, context);
    EXPECT_FALSE(state.view_unchanged) << "any other message";
}

TEST_F(PollTickTest, AllWaitingEventsAreAppliedInArrivalOrder) {
    worker_sends(SignedIn{User{"u-1", "Ann"}, {Yurn{"y-1", "One", true}}, ""});
    for (std::size_t n = 1; n <= 9; ++n) worker_sends(ChatChanged{room("y-1", n)});
    state.checking_session = true;

    ui::Task task = tick();
    // The chat snapshots only apply after the sign-in selected their Yurn.
    EXPECT_EQ(state.selected_yurn, "y-1");
    EXPECT_EQ(state.chat_room.messages.size(), 9u);
    EXPECT_FALSE(state.checking_session);
    EXPECT_TRUE(scrolls_chat(task));
    EXPECT_FALSE(events.receiver.try_recv().has_value());
}

TEST_F(PollTickTest, NoScrollWithoutNewMessages) {
    signed_in_with_three_yurns();
    state.chat_room = room("y-2", 3);
    worker_sends(ChatChanged{room("y-2", 3)});
    EXPECT_FALSE(scrolls_chat(tick()));
}

TEST_F(PollTickTest, EventsBehindOneThatAsksForATaskAreAppliedAndEveryTaskIsKept) {
    signed_in_with_three_yurns();
    state.detached_screen_window = ui::WindowId(9);
    worker_sends(YurnDeleted{"y-2", 0});  // the selected Yurn: its detached window closes
    worker_sends(YurnDeleted{"y-1", 0});  // then the next one selected
    worker_sends(ChatChanged{room("y-3", 2)});
    state.pending_voice_move = VoiceMove{"y-1", clock.now(), false, false};
    worker_sends(PresenceChanged{{YurnPresence{}}});

    ui::Task task = tick();
    EXPECT_EQ(count_actions<ui::Task::CloseWindow>(task), 1u);
    EXPECT_EQ(state.selected_yurn, "y-3");
    EXPECT_EQ(state.chat_room.messages.size(), 2u);
    EXPECT_EQ(state.presence.size(), 1u);
    EXPECT_TRUE(scrolls_chat(task));
    EXPECT_TRUE(has_notice("Yurn deleted.")) << "the tick's later steps ran";
    EXPECT_FALSE(state.pending_voice_move) << "its target is gone";
}

TEST_F(PollTickTest, DetachedScreenWindowClosesOnceNoSessionIsActive) {
    state.detached_screen_window = ui::WindowId(5);
    write_screen_status(*state.screen.shared, [](ScreenStatus& s) { s.active = true; });
    EXPECT_EQ(count_actions<ui::Task::CloseWindow>(tick()), 0u);
    write_screen_status(*state.screen.shared, [](ScreenStatus& s) { s.active = false; });
    EXPECT_EQ(count_actions<ui::Task::CloseWindow>(tick()), 1u);
    EXPECT_FALSE(state.detached_screen_window);
}

TEST_F(PollTickTest, AWatchedSharesSoundFollowsTheActiveSetupsOutputAndDeafen) {
    struct Case {
        const char* name;
        bool os_default;
        std::optional<std::string> output_id;
        bool deafened;
        std::string want_output;
    };
    const Case cases[] = {
        {"the system's default", true, "pulse:speakers", false, "os-default"},
        {"the setup's output", false, "pulse:speakers", false, "pulse:speakers"},
        {"a setup without an output", false, std::nullopt, false, "unresolved-output"},
        {"deafened in voice", false, "pulse:speakers", true, "pulse:speakers"},
    };
    for (const Case& c : cases) {
        state.settings.settings.os_default = c.os_default;
        state.settings.settings.presets = {Preset{"pulse:mic", c.output_id, "Desk", "", "", 0}};
        state.settings.settings.selected = 0;
        {
            std::lock_guard lock(state.voice.shared->status_mutex);
            state.voice.shared->status.deafened = c.deafened;
        }
        tick();
        std::lock_guard lock(state.screen.shared->playback_mutex);
        EXPECT_EQ(state.screen.shared->playback.output_key, c.want_output) << c.name;
        EXPECT_EQ(state.screen.shared->playback.deafened, c.deafened) << c.name;
    }
}

TEST_F(PollTickTest, GifConfigurationIsAskedOncePerOwner) {
    tick();
    EXPECT_TRUE(sent().empty()) << "no owner";

    auto request_ids = [&] {
        std::vector<std::uint64_t> ids;
        for (const ApiCommand& command : sent()) {
            const auto& media = std::get<Media>(command);
            EXPECT_EQ(media.request.kind, 0);
            EXPECT_EQ(media.reply_id, media.request.id);
            ids.push_back(media.request.id);
        }
        return ids;
    };
    const std::uint64_t bit = std::uint64_t{1} << 62;
    state.media_owner = "owner-a";
    request_gif_configuration(state);
    request_gif_configuration(state);
    request_gif_configuration(state);
    EXPECT_EQ(request_ids(), std::vector<std::uint64_t>{1 | bit});
    EXPECT_EQ(state.gif_config_request, 1 | bit);

    state.media_owner = "owner-b";
    request_gif_configuration(state);
    EXPECT_EQ(request_ids(), std::vector<std::uint64_t>{2 | bit});
}

TEST_F(PollTickTest, AJoinStaysShownWhileTheSessionHasNotTakenIt) {
    signed_in_with_three_yurns();
    {
        // What the session last wrote: a voice connection left earlier.
        std::lock_guard lock(state.voice.shared->status_mutex);
        state.voice.shared->status.status = "Left voice. Audio off.";
    }
    app_update(state, msg::JoinVoice{}, context);
    ASSERT_TRUE(state.voice_joined);
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(state.voice_joined) << "tick " << i;
        EXPECT_TRUE(state.voice_status.in_voice) << "tick " << i;
        EXPECT_EQ(state.voice_status.status, "Requesting voice access\u2026") << "tick " << i;
    }
    const std::vector<VoiceCommand> sent_voice = voice_commands();
    EXPECT_EQ(std::count_if(sent_voice.begin(), sent_voice.end(),
                            [](const VoiceCommand& c) { return std::holds_alternative<voice_command::Join>(c); }),
              1);
}

TEST_F(PollTickTest, AJoinThatCannotBeQueuedLeavesTheStatusAsItWas) {
    signed_in_with_three_yurns();
    voice_session = make_channel<VoiceCommand>().receiver;  // the session's end is gone
    app_update(state, msg::JoinVoice{}, context);
    tick();
    EXPECT_FALSE(state.voice_joined);
    EXPECT_FALSE(state.voice_status.in_voice);
}

TEST_F(PollTickTest, VoiceMoveJoinsOnceThePreviousConversationHasLeft) {
    signed_in_with_three_yurns();
    state.pending_voice_move = VoiceMove{"y-2", clock.now(), false, true};
    session_status(true, false);

    clock.advance(10s);
    tick();
    ASSERT_TRUE(state.pending_voice_move) << "still in the old conversation";
    EXPECT_TRUE(voice_commands().empty());

    session_status(false, true);
    tick();
    EXPECT_FALSE(state.pending_voice_move);
    std::vector<VoiceCommand> sent_voice = voice_commands();
    ASSERT_EQ(sent_voice.size(), 1u);
    const auto& join = std::get<voice_command::Join>(sent_voice[0]);
    EXPECT_EQ(join.yurn_id, "y-2");
    EXPECT_FALSE(join.muted);
    EXPECT_TRUE(join.deafened);
    EXPECT_EQ(state.voice_status.status, "Moving voice \u00b7 requesting access\u2026");
    EXPECT_TRUE(state.voice_status.in_voice);
    EXPECT_TRUE(state.voice_joined);
    EXPECT_TRUE(state.voice_status.microphone_muted) << "deafened implies muted";
    EXPECT_TRUE(state.voice_status.deafened);
}

TEST_F(PollTickTest, VoiceMoveWaitsTwentyFiveSecondsExactlyAndNoLonger) {
    signed_in_with_three_yurns();
    state.pending_voice_move = VoiceMove{"y-2", clock.now(), false, false};
    session_status(true, false);

    clock.advance(25s);
    tick();
    EXPECT_TRUE(state.pending_voice_move);
    EXPECT_FALSE(has_notice(voice_move_deadline_text));

    clock.advance(1ns);
    tick();
    EXPECT_FALSE(state.pending_voice_move);
    EXPECT_TRUE(has_notice(voice_move_deadline_text));
    EXPECT_TRUE(voice_commands().empty());
}

TEST_F(PollTickTest, VoiceMoveEndsWithoutJoiningWhenItCannot) {
    struct Case {
        const char* name;
        std::function<void(PollTickTest&)> arrange;
        std::optional<std::string_view> text;
    };
    const std::vector<Case> cases{
        {"the user switched to a third Yurn", [](PollTickTest& t) { t.state.selected_yurn = "y-3"; }, std::nullopt},
        {"the target is no longer listed", [](PollTickTest& t) { t.state.yurns.resize(1); t.state.selected_yurn = "y-2"; },
         std::nullopt},
        {"signed out", [](PollTickTest& t) { t.state.user.reset(); }, std::nullopt},
        {"leave not confirmed", [](PollTickTest& t) { t.session_status(false, false); },
         voice_leave_unconfirmed_text},
        {"server audio test running",
         [](PollTickTest& t) { t.state.server_test.shared->write([](ServerAudioTestStatus& s) { s.active = true; }); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signed_in_with_three_yurns();
        state.notices = Notices{};
        state.server_test_status = ServerAudioTestStatus{};
        session_status(false, true);
        state.pending_voice_move = VoiceMove{"y-2", clock.now(), true, false};
        c.arrange(*this);
        tick();
        EXPECT_FALSE(state.pending_voice_move);
        EXPECT_TRUE(voice_commands().empty());
        if (c.text) {
            EXPECT_TRUE(has_notice(*c.text));
        } else {
            EXPECT_TRUE(state.notices.list.empty());
        }
    }
}

// The chat's newest messages, newest last, each linking to one Steam game: "steam:<first>" up to
// "steam:<first + count - 1>", so the newest key is the last one.
std::vector<std::string> steam_messages(int first, int count) {
    std::vector<std::string> bodies;
    for (int i = first; i < first + count; ++i) bodies.push_back("https://store.steampowered.com/app/" + std::to_string(i));
    return bodies;
}

std::set<std::string> steam_keys(std::initializer_list<int> apps) {
    std::set<std::string> keys;
    for (const int app : apps) keys.insert("steam:" + std::to_string(app));
    return keys;
}

std::set<std::string> steam_key_range(int first, int count) {
    std::set<std::string> keys;
    for (int i = first; i < first + count; ++i) keys.insert("steam:" + std::to_string(i));
    return keys;
}

struct LinkPreviewCase {
    const char* name;
    bool signed_in;
    std::vector<std::string> bodies;
    std::set<std::string> stored;
    std::set<std::string> in_flight;
    std::set<std::string> stored_after;
    std::set<std::string> in_flight_after;
};

class LinkPreviewStepTest : public PollTickTest, public ::testing::WithParamInterface<LinkPreviewCase> {};

TEST_P(LinkPreviewStepTest, StartsTheWantedFetchesWithinTheLimits) {
    const LinkPreviewCase& c = GetParam();
    if (c.signed_in) state.user = User{"u-1", "Ann"};
    std::uint64_t id = 1;
    for (const std::string& body : c.bodies) state.chat_room.messages.push_back(Message{id++, "u-2", body, 0, std::nullopt});
    for (const std::string& key : c.stored) state.link_previews[key] = LinkPreview{"T", "A", "", ""};
    state.link_previews_in_flight = c.in_flight;

    const ui::Task task = tick();

    std::set<std::string> stored_after;
    for (const auto& [key, preview] : state.link_previews) stored_after.insert(key);
    EXPECT_EQ(stored_after, c.stored_after);
    EXPECT_EQ(state.link_previews_in_flight, c.in_flight_after);
    EXPECT_EQ(count_actions<ui::Task::Perform>(task), c.in_flight_after.size() - c.in_flight.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkPreviewStepTest,
    ::testing::Values(
        LinkPreviewCase{"SignedOutFetchesNothing", false, steam_messages(1, 3), {}, {}, {}, {}},
        LinkPreviewCase{"NewestFirstAtMostThreeRunning", true, steam_messages(1, 5), {}, {}, {}, steam_keys({3, 4, 5})},
        LinkPreviewCase{"RunningAndStoredKeysAreNotFetchedAgain", true, steam_messages(1, 5), steam_keys({5}),
                        steam_keys({4}), steam_keys({5}), steam_keys({2, 3, 4})},
        LinkPreviewCase{"PreviewsNoLongerWantedAreDropped", true, steam_messages(1, 2), steam_keys({1, 9}), {},
                        steam_keys({1}), steam_keys({2})},
        LinkPreviewCase{"ThreeRunningStartNoMore", true, steam_messages(1, 5), {}, steam_keys({7, 8, 9}), {},
                        steam_keys({7, 8, 9})},
        LinkPreviewCase{"FortyKeptOrRunningAtMost", true, steam_messages(1, 40), steam_key_range(1, 38),
                        steam_keys({50}), steam_key_range(1, 38), steam_keys({40, 50})}),
    [](const auto& info) { return std::string(info.param.name); });

MediaPreview preview(std::size_t frames, std::uint64_t bytes) {
    MediaPreview p;
    for (std::size_t i = 0; i < frames; ++i) {
        MediaPreview::Frame frame;
        frame.display_time = std::chrono::milliseconds(40 + static_cast<int>(i));
        p.frames.push_back(std::move(frame));
    }
    p.total_bytes = bytes;
    p.total_time = std::chrono::milliseconds(100);
    return p;
}

class PreviewCacheTest : public PollTickTest {
public:
    // Entry i was touched i seconds after the start.
    void cache(int count, bool wanted) {
        for (int i = 0; i < count; ++i) {
            const std::string url = "https://static.klipy.com/" + std::to_string(i) + ".gif";
            state.media_previews[url] = preview(1, 1000);
            state.media_preview_touched_at[url] = clock.now() + std::chrono::seconds(i);
            if (wanted) state.media_preview_urls["picker-" + std::to_string(i)] = url;
        }
    }
    static std::string url(int i) { return "https://static.klipy.com/" + std::to_string(i) + ".gif"; }
};

TEST_F(PreviewCacheTest, TheLeastRecentlyTouchedUnwantedPreviewGoesFirst) {
    cache(25, false);
    state.media_preview_touched_at.erase(url(7));  // never touched: older than all
    enforce_preview_cache_limits(state);
    EXPECT_EQ(state.media_previews.size(), 24u);
    EXPECT_FALSE(state.media_previews.contains(url(7)));
    EXPECT_TRUE(state.media_previews.contains(url(0)));
}

TEST_F(PreviewCacheTest, WantedAnimationsFreezeBeforeAnyWantedPreviewGoes) {
    cache(25, true);
    state.media_previews[url(10)] = preview(12, 900000);
    enforce_preview_cache_limits(state);
    EXPECT_EQ(state.media_previews.size(), 24u);
    const auto& frozen = std::get<MediaPreview>(state.media_previews.at(url(10)));
    EXPECT_EQ(frozen.frames.size(), 1u);
    EXPECT_EQ(frozen.total_bytes, frozen_preview_bytes);
    EXPECT_EQ(frozen.total_time, std::chrono::milliseconds(40));
    EXPECT_FALSE(state.media_previews.contains(url(0))) << "then the oldest wanted one";
    EXPECT_FALSE(state.media_preview_touched_at.contains(url(0)));
}

TEST_F(PreviewCacheTest, OverTheByteLimitTheOldestGoUntilItFits) {
    state.media_previews[url(1)] = preview(3, 30ull * 1024 * 1024);
    state.media_previews[url(2)] = preview(3, 30ull * 1024 * 1024);
    state.media_previews[url(3)] = std::string("Preview unavailable.");
    state.media_preview_touched_at[url(1)] = clock.now() + 2s;
    state.media_preview_touched_at[url(2)] = clock.now() + 1s;
    state.media_preview_touched_at[url(3)] = clock.now();
    tick();
    EXPECT_TRUE(state.media_previews.contains(url(1)));
    EXPECT_FALSE(state.media_previews.contains(url(2))) << "over 48 MiB: the older preview goes";
    EXPECT_FALSE(state.media_previews.contains(url(3))) << "the oldest entry went first, though it held no bytes";
}

class ScreenWatchingTest : public PollTickTest {
public:
    ScreenWatchingTest() {
        signed_in_with_three_yurns();
        share.share_id = "s-1";
        share.user_id = "u-7";
        share.state = "active";
        share.track_id = "t-1";
        share.connection_generation = 3;
        announce(share);
    }

    void announce(std::optional<Share> announced, std::string status = "ready") {
        state.chat_room.yurn_id = "y-2";
        state.chat_room.screen = Metadata{"epoch", 1, "y-2", std::move(status), std::move(announced)};
    }

    void TestBody() override {}

    Share share;
};

TEST_F(ScreenWatchingTest, AnotherPersonsShareIsWatchedMuted) {
    state.pending_screen_notice = "Screen sharing ended unexpectedly.";
    state.shared_audio_muted = false;
    const ScreenWatchStep step = reconcile_screen_watching(state);
    ASSERT_TRUE(step.watch);
    EXPECT_EQ(step.watch->share_id, "s-1");
    EXPECT_EQ(step.yurn_id, "y-2");
    EXPECT_FALSE(step.stop);
    ASSERT_TRUE(state.watched_share);
    EXPECT_EQ(state.watched_share->share_id, "s-1");
    EXPECT_EQ(state.watched_share->connection_generation, 3u);
    EXPECT_TRUE(state.shared_audio_muted);
    {
        // What the playback applies, not only what the stage shows.
        std::lock_guard lock(state.screen.shared->playback_mutex);
        EXPECT_TRUE(state.screen.shared->playback.muted);
    }
    EXPECT_TRUE(state.pending_screen_notice.empty());

    EXPECT_FALSE(reconcile_screen_watching(state).watch) << "the same share is not started twice";
}

TEST_F(ScreenWatchingTest, NoAutomaticWatching) {
    struct Case {
        const char* name;
        std::function<void(ScreenWatchingTest&)> arrange;
    };
    const std::vector<Case> cases{
        {"own share", [](ScreenWatchingTest& t) { t.share.user_id = "u-1"; t.announce(t.share); }},
        {"hidden by the user", [](ScreenWatchingTest& t) { t.state.screen_hidden = true; }},
        {"server audio test", [](ScreenWatchingTest& t) { t.state.server_test_status.active = true; }},
        {"room not ready", [](ScreenWatchingTest& t) { t.announce(t.share, "reconciling"); }},
        {"share starting", [](ScreenWatchingTest& t) { t.share.state = "starting"; t.announce(t.share); }},
        {"no track yet", [](ScreenWatchingTest& t) { t.share.track_id.reset(); t.announce(t.share); }},
        {"signed out", [](ScreenWatchingTest& t) { t.state.user.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenWatchingTest fresh;
        c.arrange(fresh);
        EXPECT_FALSE(reconcile_screen_watching(fresh.state).watch);
        EXPECT_FALSE(fresh.state.watched_share);
    }
}

TEST_F(ScreenWatchingTest, NewConnectionGenerationStopsTheWatchThenStartsAgain) {
    ASSERT_TRUE(reconcile_screen_watching(state).watch);
    state.screen_status.active = true;  // watching
    EXPECT_FALSE(reconcile_screen_watching(state).stop);

    share.connection_generation = 4;
    announce(share);
    ScreenWatchStep step = reconcile_screen_watching(state);
    EXPECT_TRUE(step.stop);
    EXPECT_FALSE(step.watch) << "still active on this tick";

    state.screen_status.active = false;
    step = reconcile_screen_watching(state);
    ASSERT_TRUE(step.watch);
    EXPECT_EQ(state.watched_share->connection_generation, 4u);
}

TEST_F(ScreenWatchingTest, WithdrawnMetadataStopsALiveSession) {
    state.chat_room.screen.reset();
    EXPECT_FALSE(reconcile_screen_watching(state).stop);
    state.screen_status.live = true;
    EXPECT_TRUE(reconcile_screen_watching(state).stop);
}

TEST_F(ScreenWatchingTest, OwnShareIsNeverStoppedByTheAnnouncement) {
    state.screen_status.active = true;
    state.screen_status.sharing = true;
    announce(std::nullopt);
    EXPECT_FALSE(reconcile_screen_watching(state).stop);
}

}  // namespace
}  // namespace yurn
