// The shared decisions of the main window: breakpoints, the compact title, the busy bar, the
// screen and overlay choices and the accent colour.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "theme/theme.hpp"
#include "view_fixtures.hpp"
#include "views/view_rules.hpp"

namespace yurn {
namespace {

struct BreakpointCase {
    float width;
    bool compact;
    bool narrow;
};

TEST(ViewRules, BreakpointsSwitchBelowOneThousandAndEightHundred) {
    const BreakpointCase cases[] = {
        {1120, false, false}, {1000, false, false}, {999.9F, true, false}, {800, true, false},
        {799.99F, true, true}, {799, true, true},   {0, true, true},
        // A width that is not a number falls back to the wide layout rather than a random one.
        {std::numeric_limits<float>::quiet_NaN(), false, false},
    };
    for (const BreakpointCase& c : cases) {
        const Breakpoints layout = breakpoints_for(c.width);
        EXPECT_EQ(layout.compact, c.compact) << c.width;
        EXPECT_EQ(layout.narrow, c.narrow) << c.width;
    }
    EXPECT_EQ(sidebar_width(breakpoints_for(999.9F)), 73);
    EXPECT_EQ(voice_panel_width(breakpoints_for(999.9F)), 180);
    EXPECT_EQ(sidebar_width(breakpoints_for(1000)), 221);
    EXPECT_EQ(voice_panel_width(breakpoints_for(1000)), 252);
}

TEST(ViewRules, CompactTitleLengthIsClampedAndZeroForNotANumber) {
    const std::pair<float, std::size_t> cases[] = {
        {400, 9},  {600, 30}, {800, 40}, {0, 9},     {-5000, 9},  {432, 9},
        {440, 10}, {447, 10}, {680, 40}, {1e9F, 40}, {std::numeric_limits<float>::infinity(), 40},
        {-std::numeric_limits<float>::infinity(), 9}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [width, length] : cases) EXPECT_EQ(compact_title_length(width), length) << width;
}

TEST(ViewRules, ShortNameCountsScalarValuesAndEndsWithAnEllipsis) {
    EXPECT_EQ(compact_short_name("Abcdefghijkl", 9), "Abcdefgh\u2026");  // 12 characters at N = 9
    EXPECT_EQ(compact_short_name("Abcdefghi", 9), "Abcdefghi");
    EXPECT_EQ(compact_short_name("", 9), "");
    // Characters, not bytes: nine two-byte letters fit, ten do not.
    EXPECT_EQ(compact_short_name("ÅÅÅÅÅÅÅÅÅ", 9), "ÅÅÅÅÅÅÅÅÅ");
    EXPECT_EQ(compact_short_name("ÅÅÅÅÅÅÅÅÅÅ", 9), "ÅÅÅÅÅÅÅÅ\u2026");
    // A character outside the basic plane is one character and is never split.
    EXPECT_EQ(compact_short_name("\U0001F600\U0001F600\U0001F600", 2), "\U0001F600\u2026");
    // A width that is not a number leaves nothing of a non-empty name but the ellipsis.
    EXPECT_EQ(compact_short_name("Abc", 0), "\u2026");
    EXPECT_EQ(compact_short_name(std::string(10000, 'x'), 40), std::string(39, 'x') + "\u2026");
}

TEST(ViewRules, BusyBarGlidesFromTheLeftEndToTheRightAndBack) {
    EXPECT_EQ(busy_bar_portions(0), (BusyBarPortions{1, 101}));
    EXPECT_EQ(busy_bar_portions(900), (BusyBarPortions{101, 1}));
    EXPECT_EQ(busy_bar_portions(1800), (BusyBarPortions{1, 101}));
    EXPECT_EQ(busy_bar_portions(1800 * 1000 + 900), (BusyBarPortions{101, 1}));
    // Before the epoch the block rests at the left end.
    EXPECT_EQ(busy_bar_portions(-1), (BusyBarPortions{1, 101}));
    EXPECT_EQ(busy_bar_portions(std::numeric_limits<std::int64_t>::min()), (BusyBarPortions{1, 101}));
    // Neither side is ever 0, wherever the block is.
    for (std::int64_t t = 0; t < 1800; t += 7) {
        const BusyBarPortions p = busy_bar_portions(t);
        EXPECT_GE(p.before, 1) << t;
        EXPECT_GE(p.after, 1) << t;
        EXPECT_LE(p.before + p.after, 102) << t;
    }
}

TEST(ViewRules, ScreenChoiceFollowsTheFirstRuleThatApplies) {
    const ui::WindowId main_window(1);
    const ui::WindowId detached(2);
    AppState state;
    state.main_window = main_window;

    // Signed out: sign-in unless busy without a pending sign-in.
    struct SignedOut {
        bool busy;
        bool pending;
        WindowScreen screen;
    };
    for (const SignedOut c : {SignedOut{false, false, WindowScreen::SignIn}, SignedOut{true, true, WindowScreen::SignIn},
                              SignedOut{false, true, WindowScreen::SignIn}, SignedOut{true, false, WindowScreen::Busy}}) {
        state.checking_session = c.busy;
        state.signing_in = c.pending;
        EXPECT_EQ(choose_screen(state, main_window), c.screen) << c.busy << c.pending;
    }

    state = test::signed_in_state();
    state.main_window = main_window;
    state.detached_screen_window = detached;
    EXPECT_EQ(choose_screen(state, main_window), WindowScreen::Main);
    EXPECT_EQ(choose_screen(state, detached), WindowScreen::DetachedScreen);
    // A window nobody stored gets the main screen, never the detached view.
    EXPECT_EQ(choose_screen(state, ui::WindowId(77)), WindowScreen::Main);
    state.user.reset();
    EXPECT_EQ(choose_screen(state, ui::WindowId(77)), WindowScreen::SignIn);
    EXPECT_EQ(choose_screen(state, detached), WindowScreen::DetachedScreen);

    state.close_started_at = Instant{};
    for (ui::WindowId w : {main_window, detached, ui::WindowId(77)}) EXPECT_EQ(choose_screen(state, w), WindowScreen::Closing);
}

TEST(ViewRules, OverlayOrderIsViewerMenuPickerDialogs) {
    AppState state = test::signed_in_state();
    state.open_dialog = "New Yurn";
    EXPECT_EQ(choose_overlay(state), MainOverlay::Dialogs);
    state.media_picker_open = true;
    EXPECT_EQ(choose_overlay(state), MainOverlay::MediaPicker);
    state.context_menu = ContextMenu{MessageMenu{"hello", std::nullopt}};
    EXPECT_EQ(choose_overlay(state), MainOverlay::ContextMenu);
    state.pasted_images.viewer = ImageKey{};
    EXPECT_EQ(choose_overlay(state), MainOverlay::ImageViewer);
    // The ones behind stay open in the state and come back when the front one closes.
    state.pasted_images.viewer.reset();
    EXPECT_EQ(choose_overlay(state), MainOverlay::ContextMenu);
    state.context_menu.reset();
    EXPECT_EQ(choose_overlay(state), MainOverlay::MediaPicker);
}

TEST(ViewRules, AccentFollowsTheSelectedYurnsPositionModFour) {
    AppState state = test::signed_in_state();
    for (int i = 0; i < 9; ++i) state.yurns.push_back(test::make_yurn("y" + std::to_string(i), "Yurn"));
    EXPECT_EQ(accent_index(state), 0u);  // none selected
    const std::pair<const char*, std::size_t> cases[] = {{"y0", 0}, {"y3", 3}, {"y4", 0}, {"y5", 1}, {"y8", 0}, {"gone", 0}};
    for (const auto& [id, index] : cases) {
        state.selected_yurn = id;
        EXPECT_EQ(accent_index(state), index) << id;
    }
    state.selected_yurn = "y5";
    EXPECT_EQ(accent_colour(state), theme_colour("yurn.1"));
}

}  // namespace
}  // namespace yurn
