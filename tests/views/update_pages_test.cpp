// The Updates page, the update button in each updater state, the update notice's and the sign-in
// form's update controls, and the Account page.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "toolkit/svg.hpp"
#include "view_fixtures.hpp"
#include "views/dialogs/update_pages.hpp"
#include "views/notice_banner.hpp"
#include "views/sign_in_screens.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::buttons_emitting;
using test::has_text;

const Release offered{"0.2.0", "https://updates.example/setup", 10, std::string(64, 'a')};

const ui::Svg* spinner_in(const ui::Element& root) {
    return ui::testing::find_widget<ui::Svg>(root, [](const ui::Svg&) { return true; });
}

TEST(UpdateButton, ShowsOneControlPerUpdaterState) {
    const Instant start = Instant{} + 100s;
    const struct {
        const char* name;
        bool busy;
        bool offer;
        bool staged;
        const char* label;
        bool checks;
        bool updates;
        const char* rail;
    } cases[] = {
        {"nothing offered", false, false, false, "Check for updates", true, false, "Updates"},
        {"offered", false, true, false, "Update", false, true, "Updates •"},
        {"staged after a failed hand-off", false, false, true, "Update", false, true, "Updates •"},
        {"busy", true, true, false, "Working…", false, false, "Updates"},
    };
    for (const auto& c : cases) {
        AppState state;
        state.update_busy = c.busy;
        state.update_busy_since = start;
        if (c.offer) state.offered_release = offered;
        if (c.staged) state.staged_update = StagedUpdate{"/data/updates/release-abc123/ticket.json", 1};
        const ui::Element button = update_action_button(state, start);
        EXPECT_TRUE(has_text(button, c.label)) << c.name;
        EXPECT_EQ(buttons_emitting<msg::CheckForUpdates>(button).size(), c.checks ? 1u : 0u) << c.name;
        EXPECT_EQ(buttons_emitting<msg::UpdateRequested>(button).size(), c.updates ? 1u : 0u) << c.name;
        EXPECT_EQ(test::button_count(button), c.busy ? 0u : 1u) << c.name << ": the busy box sends nothing";
        EXPECT_EQ(updates_rail_label(state), c.rail) << c.name;

        ui::testing::Harness harness(ui::Size{600, 400});
        harness.view(update_action_button(state, start));
        EXPECT_EQ(harness.bounds().width, 180) << c.name;
        EXPECT_EQ(harness.bounds().height, 42) << c.name;
    }
}

TEST(UpdateButton, TheBusyIconTurnsOnceEveryOneAndAHalfSeconds) {
    AppState state;
    state.update_busy = true;
    state.update_busy_since = Instant{} + 10s;
    const struct {
        std::chrono::milliseconds after;
        double turns;
    } cases[] = {{0ms, 0.0}, {750ms, 0.5}, {1500ms, 1.0}, {2250ms, 1.5}};
    for (const auto& c : cases) {
        const ui::Element button = update_action_button(state, state.update_busy_since + c.after);
        const ui::Svg* icon = spinner_in(button);
        ASSERT_NE(icon, nullptr);
        EXPECT_NEAR(icon->rotation(), c.turns * 2 * std::numbers::pi, 1e-4) << c.after.count();
    }
}

TEST(UpdatePanel, ShowsVersionExplanationAndStatus) {
    AppState state;
    state.update_status = "No update offered.";
    const ui::Element panel = update_panel(state, Instant{});
    EXPECT_EQ(ui::testing::texts_in(panel),
              (std::vector<std::string>{"Yurn 0.1.52",
                                        "Update downloads, verifies, installs and restarts Yurn. Your login, Yurns "
                                        "and audio presets are preserved.",
                                        "No update offered.", "Check for updates"}));
}

TEST(UpdatePanel, IsOnTheSignInFormOnlyWhileAnUpdateIsFoundOrStaged) {
    AppState state;
    state.update_status = "No update offered.";
    EXPECT_FALSE(has_text(sign_in_screen(state), "Yurn 0.1.52"));
    state.offered_release = offered;
    state.update_status = "Yurn 0.2.0 is available. Updating will restart Yurn.";
    const ui::Element form = sign_in_screen(state);
    EXPECT_TRUE(has_text(form, "Yurn 0.1.52"));
    EXPECT_EQ(buttons_emitting<msg::UpdateRequested>(form).size(), 1u);
}

TEST(UpdateNotice, CarriesTheUpdateButtonAndOtherNoticesDoNot) {
    AppState state;
    state.offered_release = offered;
    Notice update;
    update.id = 1;
    update.source = notice_source::update;
    update.text = "Yurn 0.2.0 is available. Updating will restart Yurn.";
    Notice other = update;
    other.id = 2;
    other.source = notice_source::voice;
    state.notices.list = {update, other};
    const ui::Element banner = notice_banner(state, Instant{});
    EXPECT_EQ(buttons_emitting<msg::UpdateRequested>(banner).size(), 1u);
}

TEST(AccountPage, ShowsWhoIsSignedInAndSignsOut) {
    AppState state;
    state.user = User{"u1", "Ann"};
    state.account_status = "Signing out…";
    const ui::Element page = account_page(state);
    EXPECT_TRUE(has_text(page, "Signed in as Ann"));
    EXPECT_TRUE(has_text(page, "Signing out…"));
    EXPECT_EQ(buttons_emitting<msg::SignOut>(page).size(), 1u);
    EXPECT_EQ(buttons_emitting<msg::DisconnectSpotify>(page).size(), 1u);
    // While a song is being shared the control waits.
    state.spotify_busy = true;
    const ui::Element busy = account_page(state);
    EXPECT_TRUE(buttons_emitting<msg::DisconnectSpotify>(busy).empty());
    EXPECT_EQ(test::press(busy, "Spotify is working\u2026"), std::nullopt);
    state.spotify_busy = false;

    state.user.reset();
    const ui::Element signed_out = account_page(state);
    EXPECT_TRUE(has_text(signed_out, "Signed in as "));
    EXPECT_EQ(buttons_emitting<msg::SignOut>(signed_out).size(), 1u) << "enabled even when signed out";
}

}  // namespace
}  // namespace yurn
