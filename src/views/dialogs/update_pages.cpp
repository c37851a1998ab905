#include "views/dialogs/update_pages.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "util/version.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

ui::Element heading(std::string text) { return ui::text(std::move(text)).size(16).line_height(1.3F); }

ui::Element muted_line(std::string text, float size) {
    return ui::text(std::move(text)).size(size).line_height(1.3F).color(muted_text());
}

bool update_waiting(const AppState& state) { return state.offered_release || state.staged_update; }

}  // namespace

float update_spinner_angle(const AppState& state, Instant now) {
    // Before the first step nothing has started: the icon stands still.
    if (state.update_busy_since == Instant{}) return 0.0F;
    const double elapsed = std::chrono::duration<double>(now - state.update_busy_since).count();
    return static_cast<float>(elapsed * 2.0 * std::numbers::pi / update_spin_seconds);
}

ui::Element update_action_button(const AppState& state, Instant now) {
    if (state.update_busy) {
        auto spinner = icon(Icon::Update, 18).rotation(update_spinner_angle(state, now));
        auto content = ui::row({ui::Element(std::move(spinner)), ui::text("Working…").size(13).line_height(1.3F)})
                           .spacing(10)
                           .align_y(ui::Alignment::Center);
        return ui::container(std::move(content)).width(update_button_width).height(update_busy_height).center();
    }
    if (!update_waiting(state))
        return text_button("Check for updates", AppMessage{msg::CheckForUpdates{}}, update_button_width);
    return text_button("Update", AppMessage{msg::UpdateRequested{}}, update_button_width);
}

ui::Element update_panel(const AppState& state, Instant now) {
    return ui::container(
               ui::column({heading("Yurn " + std::string(kVersion)),
                           muted_line("Update downloads, verifies, installs and restarts Yurn. Your login, Yurns and "
                                      "audio presets are preserved.",
                                      12),
                           muted_line(state.update_status, 12), update_action_button(state, now)})
                   .spacing(12))
        .width(ui::Length::fill());
}

ui::Element account_page(const AppState& state) {
    std::string signed_in = "Signed in as ";
    if (state.user) signed_in += state.user->name;
    ui::Element spotify = state.spotify_busy ? text_button("Spotify is working\u2026", Press{}, 180)
                                             : text_button("Disconnect Spotify", AppMessage{msg::DisconnectSpotify{}}, 180);
    return ui::column({heading("Account"), muted_line(std::move(signed_in), 12), muted_line(state.account_status, 11),
                       text_button("Sign out", AppMessage{msg::SignOut{}}, 120, true), heading("Spotify"),
                       muted_line("Share song reads your current Spotify track only when clicked and adds its link to "
                                  "your draft. First use opens Spotify sign-in; no playback permission is requested.",
                                  12),
                       std::move(spotify)})
        .spacing(16);
}

std::string updates_rail_label(const AppState& state) {
    return !state.update_busy && update_waiting(state) ? "Updates •" : "Updates";
}

}  // namespace yurn
