// The signed-out screens: which form shows, its main button, the saved-session actions and the
// busy bar read from an injected clock.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/service_url.hpp"
#include "view_fixtures.hpp"
#include "views/main_view.hpp"
#include "views/sign_in_screens.hpp"

namespace yurn {
namespace {

using test::buttons_emitting;
using test::has_text;

struct FormCase {
    const char* name;
    bool busy;
    bool pending;
    std::string service_status;
    std::optional<std::string> main_button;  // nothing: no main button
    bool saved_session_actions;
};

TEST(SignInScreen, MainButtonAndActionsFollowTheFlags) {
    const std::string invalid(kInvalidServerConfigurationText);
    const FormCase cases[] = {
        {"idle", false, false, "https://api.example.test", "Continue with Google", true},
        {"pending", false, true, "https://api.example.test", "Cancel sign-in", false},
        {"pending while busy", true, true, "https://api.example.test", "Cancel sign-in", false},
        {"busy", true, false, "https://api.example.test", std::nullopt, false},
        {"invalid configuration", false, false, invalid, std::nullopt, true},
        {"pending with invalid configuration", false, true, invalid, "Cancel sign-in", false},
        // Only the exact text withholds the button.
        {"status containing the words", false, false, "Invalid server configuration!", "Continue with Google", true},
        {"other letter case", false, false, "invalid server configuration", "Continue with Google", true},
    };
    for (const FormCase& c : cases) {
        AppState state;
        state.checking_session = c.busy;
        state.signing_in = c.pending;
        state.service_origin = c.service_status;
        const ui::Element form = sign_in_screen(state);

        const auto start = buttons_emitting<msg::SignIn>(form);
        const auto cancel = buttons_emitting<msg::CancelSignIn>(form);
        if (!c.main_button) {
            EXPECT_TRUE(start.empty()) << c.name;
            EXPECT_TRUE(cancel.empty()) << c.name;
        } else if (*c.main_button == "Cancel sign-in") {
            EXPECT_EQ(cancel.size(), 1u) << c.name;
            EXPECT_TRUE(start.empty()) << c.name;
        } else {
            EXPECT_EQ(start.size(), 1u) << c.name;
            EXPECT_TRUE(cancel.empty()) << c.name;
        }
        if (c.main_button) {
            EXPECT_TRUE(has_text(form, *c.main_button)) << c.name;
        }
        EXPECT_EQ(buttons_emitting<msg::CheckSession>(form).size(), c.saved_session_actions ? 1u : 0u) << c.name;
        EXPECT_EQ(buttons_emitting<msg::SignOut>(form).size(), c.saved_session_actions ? 1u : 0u) << c.name;
        EXPECT_EQ(has_text(form, "Retry saved session"), c.saved_session_actions) << c.name;
        EXPECT_EQ(has_text(form, "Sign out locally"), c.saved_session_actions) << c.name;
    }
}

TEST(SignInScreen, ShowsTheTextsAndTheAccountStatusAsPlainText) {
    AppState state;
    state.account_status = "<b>Could not reach the service.</b>";
    const ui::Element form = sign_in_screen(state);
    EXPECT_TRUE(has_text(form, "Sign in to Yurn"));
    EXPECT_TRUE(has_text(form, "Continue with Google, then create a Yurn or join with a private code."));
    EXPECT_TRUE(has_text(form, "Your login stays saved securely. Your microphone stays off until you choose to join voice."));
    const ui::Text* status = test::text_widget(form, "<b>Could not reach the service.</b>");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->run().size, 12);
    EXPECT_EQ(test::text_widget(form, "Sign in to Yurn")->run().size, 26);
}

// The three spaces of the busy bar's row: the two fill portions around the 100-wide block.
std::pair<float, float> bar_portions(const ui::Element& root) {
    const ui::Row* bar = ui::testing::find_widget<ui::Row>(
        root, [](const ui::Row& r) { return static_cast<const ui::Widget&>(r).child_elements().size() == 3; });
    if (bar == nullptr) return {0, 0};
    const auto children = static_cast<const ui::Widget&>(*bar).child_elements();
    if (children.size() != 3) return {0, 0};
    return {children[0].widget().width().fill_factor(), children[2].widget().width().fill_factor()};
}

TEST(BusyScreen, TheBlockStandsAtTheLeftEndAtZeroAndAtTheRightEndAtNineHundred) {
    EXPECT_EQ(bar_portions(busy_screen(0)), (std::pair<float, float>{1, 101}));
    EXPECT_EQ(bar_portions(busy_screen(900)), (std::pair<float, float>{101, 1}));
    EXPECT_EQ(bar_portions(busy_screen(1'700'000'000'100)), (std::pair<float, float>{101, 1}));
}

TEST(BusyScreen, StartUpShowsTheBusyFormWithoutButtonOrText) {
    AppState state;  // as the boot leaves it: restoring the saved login
    state.checking_session = true;
    ManualClock clock(900);
    const ui::Element view = main_view_at(state, state.main_window, clock);
    EXPECT_EQ(test::button_count(view), 0u);
    EXPECT_TRUE(ui::testing::texts_in(view).empty());
    EXPECT_EQ(bar_portions(view), (std::pair<float, float>{101, 1}));
    // The clock moves the block: the same state half a period later has it at the left end.
    clock.advance(std::chrono::milliseconds(900));
    EXPECT_EQ(bar_portions(main_view_at(state, state.main_window, clock)), (std::pair<float, float>{1, 101}));
}

TEST(SignInFrame, PlacesTheCardUnderTheHeaderInAFixedWidthColumn) {
    AppState state;
    ManualClock clock(0);
    ui::testing::Harness harness(ui::Size{1120, 780});
    harness.view(sign_in_frame(state, clock));
    // Frame container > column > [header, centre]; the header is the bar 56 high across the window.
    const ui::Rectangle header = harness.bounds({0, 0});
    EXPECT_EQ(header, (ui::Rectangle{0, 0, 1120, 56}));
    // The card's column is 420 wide and centred in the rest of the window.
    const ui::Rectangle card = harness.bounds({0, 1, 0});
    EXPECT_EQ(card.width, 420);
    EXPECT_FLOAT_EQ(card.x, (1120 - 420) / 2.0F);
    EXPECT_GT(card.y, 56);
}

TEST(ClosingScreen, HasTheWordMarkOverTwoTextsAndNoControl) {
    const ui::Element screen = closing_screen();
    EXPECT_EQ(test::button_count(screen), 0u);
    EXPECT_EQ(ui::testing::find_widget<ui::MouseArea>(screen, [](const ui::MouseArea&) { return true; }), nullptr);
    EXPECT_EQ(ui::testing::texts_in(screen),
              (std::vector<std::string>{"Closing Yurn\u2026", "Leaving voice and stopping sharing."}));
    EXPECT_NE(ui::testing::find_widget<ui::Svg>(screen, [](const ui::Svg&) { return true; }), nullptr);
}

}  // namespace
}  // namespace yurn
