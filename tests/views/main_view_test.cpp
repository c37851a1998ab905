// The view function: the closing screen while closing, the sign-in frame while signed out.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/testing.hpp"
#include "view_fixtures.hpp"
#include "toolkit/widgets.hpp"
#include "views/main_view.hpp"

namespace yurn {
namespace {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(MainView, ShowsTheClosingTextsInEveryWindowWhileClosing) {
    AppState state;
    state.main_window = ui::WindowId(1);
    state.detached_screen_window = ui::WindowId(2);
    state.close_started_at = Instant{};
    for (ui::WindowId window : {ui::WindowId(1), ui::WindowId(2), ui::WindowId(99)}) {
        const ui::Element view = main_view(state, window);
        const auto texts = ui::testing::texts_in(view);
        EXPECT_TRUE(contains(texts, "Closing Yurn\u2026")) << window.value();
        EXPECT_TRUE(contains(texts, "Leaving voice and stopping sharing.")) << window.value();
    }
}

TEST(MainView, TheClosingScreenHasNoControl) {
    AppState state;
    state.close_started_at = Instant{};
    const ui::Element view = main_view(state, ui::WindowId(1));
    EXPECT_EQ(ui::testing::find_widget<ui::Button>(view, [](const ui::Button&) { return true; }), nullptr);
    EXPECT_EQ(ui::testing::find_widget<ui::MouseArea>(view, [](const ui::MouseArea&) { return true; }), nullptr);

    // The sizes of the two lines: a title over a smaller detail.
    const auto* title = ui::testing::find_widget<ui::Text>(
        view, [](const ui::Text& t) { return t.content() == "Closing Yurn\u2026"; });
    const auto* detail = ui::testing::find_widget<ui::Text>(
        view, [](const ui::Text& t) { return t.content() == "Leaving voice and stopping sharing."; });
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(title->run().size, 18);
    EXPECT_EQ(detail->run().size, 13);
}

TEST(MainView, SignedOutShowsTheSignInFormWithoutTheMainScreen) {
    AppState state;
    const ui::Element view = main_view(state, ui::WindowId(1));
    EXPECT_TRUE(contains(ui::testing::texts_in(view), "Sign in to Yurn"));
    // No top bar: neither the settings button nor the own avatar is built.
    EXPECT_TRUE(test::buttons_emitting<msg::NewSetup>(view).empty());
    EXPECT_FALSE(contains(ui::testing::texts_in(view), "Y"));
}

}  // namespace
}  // namespace yurn
