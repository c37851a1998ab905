#include "views/dialogs/dialog_host.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "application/ownership.hpp"
#include "application/yurns_domain.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/create_join.hpp"
#include "views/dialogs/deletion_card.hpp"
#include "views/dialogs/screen_share.hpp"
#include "views/dialogs/settings_dialog.hpp"
#include "views/dialogs/yurn_settings.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;

constexpr float card_max_height = 640;

constexpr std::array<std::pair<std::string_view, NamedDialog>, 4> named_dialogs = {{
    {new_yurn_dialog, {new_yurn_dialog, 460}},
    {join_yurn_dialog, {join_yurn_dialog, 460}},
    {members_dialog, {"Yurn settings", 620}},
    {share_screen_dialog, {share_screen_dialog, 460}},
}};

std::vector<ui::Element> named_content(const AppState& state, std::string_view name) {
    if (name == new_yurn_dialog) return create_yurn_content(state);
    if (name == join_yurn_dialog) return join_yurn_content(state);
    if (name == members_dialog) return yurn_settings_content(state);
    if (name == share_screen_dialog) return screen_share_content(state);
    return {};
}

ui::Element title_bar(std::string_view title) {
    auto row = ui::row({ui::text(std::string(title)).size(18).line_height(1.3F).width(Length::fill()),
                        icon_button(Icon::Close, AppMessage{msg::CloseDialogs{}}, "Close dialog")})
                   .align_y(Alignment::Center)
                   .width(Length::fill());
    return ui::container(std::move(row)).width(Length::fill()).padding(ui::Padding{16, 20, 16, 20}).style(bar_surface_style());
}

ui::Element named_card(const AppState& state, std::string_view name, const NamedDialog& dialog) {
    // Everything takes the card's width: a column of shrinking width would lay the filling title
    // bar out last, after the body had taken all the height.
    auto content =
        ui::column(named_content(state, name)).spacing(12).align_x(Alignment::Start).width(Length::fill());
    // The right padding leaves the scrollbar its own lane.
    auto scrolled =
        ui::scrollable(ui::container(std::move(content)).padding(ui::Padding{0, 12, 0, 0}).width(Length::fill()))
            .vertical(ui::Scrollbar().width(10).margin(0).scroller_width(10))
            .width(Length::fill())
            .style(scrollbar_style);
    auto body = ui::container(std::move(scrolled)).padding(ui::Padding{20, 24, 20, 24}).width(Length::fill());
    const ui::Size window = state.main_window_size;
    return ui::container(ui::column({title_bar(dialog.title), std::move(body)}).spacing(0).width(Length::fill()))
        .width(card_extent(dialog.width_limit, window.width))
        .max_height(card_extent(card_max_height, window.height))
        .style(card_style());
}

}  // namespace

DialogChoice choose_dialog(const AppState& state) {
    if (state.pending_deletion && state.open_dialog == members_dialog && owns_selected_yurn(state) &&
        state.selected_yurn && *state.selected_yurn == state.pending_deletion->first) {
        return DialogChoice::Deletion;
    }
    if (state.settings_open) return DialogChoice::Settings;
    if (!state.open_dialog) return DialogChoice::None;
    return DialogChoice::Named;
}

std::optional<NamedDialog> named_dialog(std::string_view open_dialog) {
    for (const auto& [name, dialog] : named_dialogs) {
        if (name == open_dialog) return dialog;
    }
    return std::nullopt;
}

float card_extent(float limit, float window_extent) { return std::min(limit, std::max(0.0F, window_extent - 32)); }

ui::Element dialogs_view(const AppState& state, ui::Element base, Instant now) {
    switch (choose_dialog(state)) {
        case DialogChoice::Deletion:
            return padded_box(std::move(base), deletion_card(state));
        case DialogChoice::Settings:
            return padded_box(std::move(base), settings_dialog(state, now));
        case DialogChoice::None:
            return base;
        case DialogChoice::Named:
            break;
    }
    const std::optional<NamedDialog> dialog = named_dialog(*state.open_dialog);
    if (!dialog) return base;
    return padded_box(std::move(base), named_card(state, *state.open_dialog, *dialog));
}

}  // namespace yurn
