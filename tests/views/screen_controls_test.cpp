// The top bar's screen-share controls: which control each state gets, the shared-audio label and
// the struggle indicator with its blink.
#include <gtest/gtest.h>

#include "views/top_bar.hpp"
#include "views/view_fixtures.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 100s;

AppState in_yurn(float width = 1120) {
    AppState state = test::signed_in_state(width);
    state.yurns.push_back(test::make_yurn("y1", "Yurn"));
    state.selected_yurn = "y1";
    return state;
}

Share announced(std::string user, std::string state_text = "active", bool track = true) {
    Share share;
    share.share_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    share.user_id = std::move(user);
    share.name = "Bo";
    share.state = std::move(state_text);
    if (track) share.track_id = "TR_v";
    return share;
}

void announce(AppState& state, std::optional<Share> share, std::string status = "ready") {
    Metadata metadata;
    metadata.yurn_id = "y1";
    metadata.status = std::move(status);
    metadata.share = std::move(share);
    state.chat_room.screen = metadata;
}

ui::Element share_control_of(const AppState& state, float width = 1120) {
    return std::move(screen_share_controls(state, width < 800, t0)[2]);
}

TEST(ScreenControls, ShareControlFollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> given;
        std::optional<std::string> label;  // the control's label; none for the disabled control
        std::optional<std::uint8_t> message;
    };
    const std::vector<Case> cases = {
        {"own share", [](AppState& s) { s.screen_status.active = s.screen_status.sharing = true; }, "Stop sharing",
         msg::StopSharing::number},
        {"watching", [](AppState& s) { s.screen_status.active = true; }, "Hide screen", msg::HideScreen::number},
        {"watching, hidden",
         [](AppState& s) {
             s.screen_status.active = true;
             s.screen_hidden = true;
         },
         "Show screen", msg::ShowScreen::number},
        {"watchable share, no session", [](AppState& s) { announce(s, announced("u2")); }, "Hide screen",
         msg::HideScreen::number},
        {"watchable share, hidden",
         [](AppState& s) {
             announce(s, announced("u2"));
             s.screen_hidden = true;
         },
         "Show screen", msg::ShowScreen::number},
        {"share not yet active", [](AppState& s) { announce(s, announced("u2", "starting")); }, std::nullopt, std::nullopt},
        {"share without its track", [](AppState& s) { announce(s, announced("u2", "active", false)); }, std::nullopt,
         std::nullopt},
        {"own share announced after the session ended", [](AppState& s) { announce(s, announced("me")); }, std::nullopt,
         std::nullopt},
        {"room not ready", [](AppState& s) { announce(s, announced("u2"), "connecting"); }, std::nullopt, std::nullopt},
        {"no Yurn selected", [](AppState& s) { s.selected_yurn.reset(); }, std::nullopt, std::nullopt},
        {"nothing announced", [](AppState& s) { announce(s, std::nullopt); }, "Share", msg::OpenShareScreen::number},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = in_yurn();
        c.given(state);
        const ui::Element control = share_control_of(state);
        if (!c.label) {
            EXPECT_EQ(test::button_count(control), 1u);
            ASSERT_EQ(test::tooltips_in(control).size(), 1u);
            const ui::Button* button = ui::widget_as<ui::Button>(test::tooltips_in(control).front()->content());
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->message()) << "drawn disabled";
            EXPECT_NE(test::tooltip_showing(control, "One screen can be shared in this Yurn at a time"), nullptr);
            continue;
        }
        const std::optional<AppMessage> sent = test::press(control, *c.label);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->number(), *c.message);
    }
}

TEST(ScreenControls, BelowEightHundredEveryControlIsAnIconWithItsLabelAsTooltip) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> given;
        const char* tooltip;
    };
    const std::vector<Case> cases = {
        {"own share", [](AppState& s) { s.screen_status.active = s.screen_status.sharing = true; }, "Stop sharing"},
        {"watching", [](AppState& s) { s.screen_status.active = true; }, "Hide screen"},
        {"share button", [](AppState&) {}, "Share screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = in_yurn(799);
        c.given(state);
        const ui::Element narrow = share_control_of(state, 799);
        EXPECT_NE(test::tooltip_showing(narrow, c.tooltip), nullptr);
        const ui::Element wide = share_control_of(state, 800);
        EXPECT_EQ(test::tooltip_showing(wide, c.tooltip), nullptr);
        EXPECT_TRUE(test::has_text(wide, c.tooltip == std::string("Share screen") ? "Share" : c.tooltip));
    }
    AppState state = in_yurn(799);
    state.selected_yurn.reset();
    EXPECT_TRUE(test::has_text(share_control_of(state, 799), ""));
    EXPECT_FALSE(test::has_text(share_control_of(state, 799), "Share")) << "the disabled control keeps only its icon";
    EXPECT_TRUE(test::has_text(share_control_of(state, 800), "Share"));
}

TEST(ScreenControls, SharedAudioLabelSaysWhetherTheSoundFlows) {
    struct Case {
        const char* name;
        bool sharing;
        bool flowing;
        std::string audio_text;
        std::string label;
    };
    const Case cases[] = {
        {"no application audio", true, false, "", ""},
        {"starting", true, false, "Sharing selected application audio", "Audio starting\u2026"},
        {"flowing", true, true, "Shared audio", "Sharing audio"},
        {"stopped", true, false, "Shared audio stopped sending. Stop sharing to choose audio again.", "Audio stopped"},
        {"watching someone else", false, true, "Shared audio", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = in_yurn();
        state.screen_status.active = true;
        state.screen_status.sharing = c.sharing;
        state.screen_status.shared_audio = c.flowing;
        state.screen_status.shared_audio_status = c.audio_text;
        EXPECT_EQ(ui::testing::texts_in(screen_share_controls(state, false, t0)[1]), std::vector<std::string>{c.label});
    }
}

TEST(ScreenControls, StruggleSignBlinksForThreeSecondsAndExplainsTheFrameRate) {
    struct Case {
        std::chrono::milliseconds ago;
        float opacity;
    };
    const Case cases[] = {{0ms, 1.0F}, {700ms, 0.25F}, {1200ms, 1.0F}, {2999ms, 0.25F}, {3100ms, 1.0F}, {-400ms, 1.0F}};
    for (const Case& c : cases) EXPECT_EQ(struggle_opacity(t0 - c.ago, t0), c.opacity) << c.ago.count();

    const std::string tip = struggle_tooltip_text(12.6);
    EXPECT_EQ(tip,
              "Screen sharing is struggling: 13 FPS (target 30). Your computer reports an encoding CPU limit. Try a "
              "smaller window or close demanding apps.");
    AppState state = in_yurn();
    state.screen_status.active = true;
    state.screen_status.sharing = true;
    state.screen_status.low_frame_rate = LowFrameRateWarning{12.6, t0 - 700ms};
    EXPECT_NE(test::tooltip_showing(screen_share_controls(state, false, t0)[0], tip), nullptr);
    state.screen_status.sharing = false;  // someone else's share struggles: not ours to show
    EXPECT_TRUE(test::tooltips_in(screen_share_controls(state, false, t0)[0]).empty());
}

}  // namespace
}  // namespace yurn
