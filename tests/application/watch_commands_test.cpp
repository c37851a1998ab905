// The viewer's commands through app_update: Show screen starts muted, Hide screen closes the
// detached window, detaching opens one 1120 x 720 window once, and the shared sound's volume and
// mute reach screen sharing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/router.hpp"
#include "application/watch_commands.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

SharedAudioSettings playback_of(const AppState& state) { return shared_audio_settings(*state.screen.shared); }

// Ann in Yurn y-1, where Bob's share is announced.
struct Viewer {
    Viewer() {
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.selected_yurn = "y-1";
        Metadata metadata;
        metadata.yurn_id = "y-1";
        metadata.status = "ready";
        Share share;
        share.share_id = "s-1";
        share.user_id = "u-2";
        share.name = "Bob";
        share.state = "active";
        share.track_id = "TR_S";
        share.connection_generation = 4;
        metadata.share = share;
        state.chat_room.screen = metadata;
    }

    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }
    void session_active() {
        state.screen_status.active = true;
        std::lock_guard lock(state.screen.shared->status_mutex);
        state.screen.shared->status.active = true;
    }

    ManualClock clock;
    UpdateContext context;
    AppState state;
};

class WatchCommandsTest : public ::testing::Test, public Viewer {};

TEST_F(WatchCommandsTest, ShowScreenStartsTheAnnouncedShareMuted) {
    state.screen_hidden = true;
    state.screen_hovered = true;
    state.shared_audio_muted = false;
    state.shared_audio_volume = 140;
    const ScreenWatchStep step = show_screen(state);
    ASSERT_TRUE(step.watch);
    EXPECT_EQ(step.watch->share_id, "s-1");
    EXPECT_EQ(step.yurn_id, "y-1");
    EXPECT_FALSE(state.screen_hidden);
    EXPECT_FALSE(state.screen_hovered);
    EXPECT_TRUE(state.shared_audio_muted);
    EXPECT_EQ(playback_of(state), (SharedAudioSettings{"", 140, false, true}));
    ASSERT_TRUE(state.watched_share);
    EXPECT_EQ(state.watched_share->connection_generation, 4u);
}

TEST_F(WatchCommandsTest, ShowScreenDoesNothingWithoutAWatchableShare) {
    const char* cases[] = {"own share", "not ready", "no track", "session running"};
    for (const std::string c : cases) {
        Viewer fresh;
        AppState& s = fresh.state;
        s.screen_hidden = true;
        if (c == "own share") s.chat_room.screen->share->user_id = "u-1";
        if (c == "not ready") s.chat_room.screen->status = "reconciling";
        if (c == "no track") s.chat_room.screen->share->track_id.reset();
        if (c == "session running") fresh.session_active();
        const ScreenWatchStep step = show_screen(s);
        EXPECT_FALSE(step.watch) << c;
        // A running session only unhides the stage.
        EXPECT_EQ(s.screen_hidden, c != "session running") << c;
    }
}

TEST_F(WatchCommandsTest, HideScreenStopsWatchingButNeverTheOwnShare) {
    session_active();
    const ScreenWatchStep watching = hide_screen(state);
    EXPECT_TRUE(watching.stop);
    EXPECT_TRUE(state.screen_hidden);

    state.screen_hidden = false;
    state.screen_status.sharing = true;
    EXPECT_FALSE(hide_screen(state).stop);
    EXPECT_FALSE(state.screen_hidden);
}

TEST_F(WatchCommandsTest, ShowAndHideScreenReachTheScreenHandle) {
    std::vector<ScreenStart> started;
    int stopped = 0;
    auto actions = std::make_shared<ScreenActions>();
    actions->start = [&](ScreenStart start) {
        started.push_back(std::move(start));
        return true;
    };
    actions->stop = [&] { ++stopped; };
    state.screen.actions = actions;
    state.screen_hidden = true;

    update(msg::ShowScreen{});
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].watch);
    EXPECT_EQ(started[0].watch->share_id, "s-1");
    EXPECT_EQ(started[0].yurn_id, "y-1");
    EXPECT_FALSE(started[0].source);
    EXPECT_EQ(stopped, 0);

    session_active();
    update(msg::HideScreen{});
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(WatchCommandsTest, DetachOpensOneWindowAndReattachOrHideClosesIt) {
    EXPECT_TRUE(update(msg::DetachScreen{}).is_none());  // no session yet
    EXPECT_FALSE(state.detached_screen_window);

    session_active();
    state.screen_hovered = true;
    EXPECT_FALSE(update(msg::DetachScreen{}).is_none());
    ASSERT_TRUE(state.detached_screen_window);
    EXPECT_FALSE(state.screen_hovered);
    EXPECT_TRUE(state.screen.shared->detached.load());
    const ui::WindowId window = *state.detached_screen_window;
    EXPECT_TRUE(update(msg::DetachScreen{}).is_none());
    EXPECT_EQ(state.detached_screen_window, window);

    EXPECT_FALSE(update(msg::ReattachScreen{}).is_none());
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_FALSE(state.screen.shared->detached.load());
    EXPECT_TRUE(update(msg::ReattachScreen{}).is_none());

    EXPECT_FALSE(update(msg::DetachScreen{}).is_none());
    EXPECT_FALSE(update(msg::HideScreen{}).is_none());
    EXPECT_FALSE(state.detached_screen_window);
    EXPECT_TRUE(state.screen_hidden);
    // Hidden, the stage cannot be detached.
    EXPECT_TRUE(update(msg::DetachScreen{}).is_none());
}

TEST_F(WatchCommandsTest, SharedSoundVolumeAndMuteReachScreenSharing) {
    state.shared_audio_muted = true;
    (void)update(msg::SharedAudioVolumeChanged{250});
    EXPECT_EQ(state.shared_audio_volume, 200);
    EXPECT_EQ(playback_of(state), (SharedAudioSettings{"", 200, false, true}));
    (void)update(msg::ToggleSharedAudio{});
    EXPECT_FALSE(state.shared_audio_muted);
    EXPECT_EQ(playback_of(state), (SharedAudioSettings{"", 200, false, false}));
    (void)update(msg::ScreenHoverChanged{true});
    EXPECT_TRUE(state.screen_hovered);
}

}  // namespace
}  // namespace yurn
