// The communication domain's screen-sharing commands, with the subsystem's operations recorded.
#include <gtest/gtest.h>

#include "application/communication_domain.hpp"
#include "application/router.hpp"
#include "application/yurns_domain.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

struct Calls {
    int listed = 0;
    int stopped = 0;
    std::vector<ScreenStart> started;
};

struct ScreenCommands {
    ScreenCommands() {
        context.clock = &clock;
        state.user = User{"u-1", "Ann"};
        state.selected_yurn = "y-1";
        auto actions = std::make_shared<ScreenActions>();
        actions->list_sources = [this] { ++calls.listed; };
        actions->start = [this](ScreenStart start) {
            calls.started.push_back(std::move(start));
            return true;
        };
        actions->stop = [this] { ++calls.stopped; };
        state.screen.actions = actions;
    }
    ui::Task update(AppMessage message) { return app_update(state, std::move(message), context); }
    void test_running() { state.server_test.shared->busy = true; }

    ManualClock clock;
    UpdateContext context;
    AppState state;
    Calls calls;
    const CaptureSource window{"window", 0x2a, "Editor"};
};
struct ScreenCommandsTest : ::testing::Test, ScreenCommands {};

TEST_F(ScreenCommandsTest, ShareScreenOpensTheDialogAndListsSourcesUnlessSomethingStandsInTheWay) {
    struct Case {
        const char* name;
        std::function<void(ScreenCommands&)> given;
        bool opens;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"free", [](ScreenCommands&) {}, true, ""},
        {"a session runs",
         [](ScreenCommands& t) { write_screen_status(*t.state.screen.shared, [](ScreenStatus& s) { s.active = true; }); },
         false, ""},
        {"no Yurn", [](ScreenCommands& t) { t.state.selected_yurn.reset(); }, false, ""},
        {"server test", [](ScreenCommands& t) { t.test_running(); }, false, "Stop the server audio test before sharing a screen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenCommands t;
        t.state.share_source = t.window;
        t.state.share_audio_app = AudioApplication{7, "player"};
        c.given(t);
        t.update(msg::OpenShareScreen{});
        EXPECT_EQ(t.state.open_dialog == std::optional<std::string>(std::string(share_screen_dialog)), c.opens);
        EXPECT_EQ(t.calls.listed, c.opens ? 1 : 0);
        EXPECT_EQ(t.state.share_source.has_value(), !c.opens) << "a fresh dialog chooses again";
        EXPECT_EQ(t.state.share_audio_app.has_value(), !c.opens);
        EXPECT_EQ(t.state.pending_screen_notice, c.notice);
    }
}

TEST_F(ScreenCommandsTest, StartShareStartsTheChosenSourceWithTheDialogsChoices) {
    update(msg::OpenShareScreen{});
    update(msg::ShareSourceChosen{window});
    EXPECT_TRUE(calls.started.empty()) << "a window waits for the dialog's button";
    update(msg::ShareAudioChosen{AudioApplication{7, "player"}});
    update(msg::ShareStyleChosen{ScreenContentHint::TextAndDocuments});
    update(msg::ShareEncoderChosen{ScreenCodec::H264});
    update(msg::StartShare{});
    ASSERT_EQ(calls.started.size(), 1u);
    const ScreenStart& start = calls.started.front();
    EXPECT_EQ(start.yurn_id, "y-1");
    EXPECT_EQ(start.source, window);
    EXPECT_FALSE(start.watch);
    EXPECT_EQ(start.application, (AudioApplication{7, "player"}));
    EXPECT_EQ(start.hint, ScreenContentHint::TextAndDocuments);
    EXPECT_EQ(start.codec, ScreenCodec::H264);
    EXPECT_FALSE(state.open_dialog);
}

TEST_F(ScreenCommandsTest, SystemPickerStartsAtOnceAndStartIsHeldBackWithoutSourceOrDuringTheServerTest) {
    update(msg::OpenShareScreen{});
    update(msg::ShareSourceChosen{CaptureSource{"system", 0, "System picker"}});
    ASSERT_EQ(calls.started.size(), 1u);
    EXPECT_EQ(calls.started.front().source->kind, "system");

    ScreenCommands none;
    none.update(msg::OpenShareScreen{});
    none.update(msg::StartShare{});
    EXPECT_TRUE(none.calls.started.empty());

    ScreenCommands busy;
    busy.update(msg::OpenShareScreen{});
    busy.update(msg::ShareSourceChosen{window});
    busy.test_running();
    busy.update(msg::StartShare{});
    EXPECT_TRUE(busy.calls.started.empty());
    EXPECT_TRUE(busy.state.open_dialog) << "the dialog stays open";
    EXPECT_TRUE(busy.state.pending_screen_notice.empty());
}

TEST_F(ScreenCommandsTest, StopSharingStopsAndClosesTheDetachedWindow) {
    state.screen_status.active = true;
    state.screen_status.sharing = true;
    state.pending_screen_notice = "old";
    EXPECT_EQ(update(msg::StopSharing{}).actions().size(), 0u);
    EXPECT_EQ(calls.stopped, 1);
    EXPECT_FALSE(state.screen_hidden) << "the sharer's own stop hides nothing";
    EXPECT_TRUE(state.pending_screen_notice.empty());

    ScreenCommands watching;
    watching.state.screen_status.active = true;
    watching.state.detached_screen_window = ui::WindowId(4);
    const ui::Task task = watching.update(msg::StopSharing{});
    EXPECT_EQ(watching.calls.stopped, 1);
    EXPECT_TRUE(watching.state.screen_hidden);
    EXPECT_FALSE(watching.state.detached_screen_window);
    ASSERT_EQ(task.actions().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ui::Task::CloseWindow>(task.actions().front()));
}

}  // namespace
}  // namespace yurn
