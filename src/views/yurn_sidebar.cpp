#include "views/yurn_sidebar.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "application/ownership.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/widgets.hpp"
#include "views/presence_summary.hpp"
#include "views/view_rules.hpp"

namespace yurn {

namespace {

using namespace std::chrono_literals;

ui::Element tip_bubble(std::string content, float size) {
    return ui::container(ui::text(std::move(content)).size(size).line_height(1.3F))
        .padding(8)
        .style(deep_surface_style());
}

AppMessage card_message(const AppState& state, const Yurn& yurn) {
    const bool selected = state.selected_yurn && *state.selected_yurn == yurn.id;
    if (selected) return AppMessage{msg::OpenYurnMembers{}};
    return AppMessage{msg::SelectYurn{yurn.id}};
}

ui::Element settings_tile(const AppState& state, const Yurn& yurn, ui::Color colour, bool compact) {
    auto tile = ui::button(ui::container(icon(Icon::Settings, 22, 1.0F)).width(38).height(38).center())
                    .padding(0)
                    .style(tinted_button_style(colour.r, colour.g, colour.b))
                    .on_press(AppMessage{msg::OpenYurnSettings{yurn.id}});
    if (!sidebar_tooltips_shown(state)) return tile;
    std::string label = compact ? "Yurn settings \u00b7 " + yurn.name : std::string("Yurn settings");
    return ui::tooltip(std::move(tile), tip_bubble(std::move(label), 12), ui::TooltipSide::Bottom)
        .gap(12)
        .padding(5)
        .delay(650ms);
}

ui::Element initials_tile(const AppState& state, const Yurn& yurn, ui::Color colour) {
    auto face = ui::container(ui::text(name_initials(yurn.name)).size(12).line_height(1.0F))
                    .width(38)
                    .height(38)
                    .center()
                    .style(chip_style(colour));
    return ui::button(std::move(face)).padding(0).style(quiet_button_style).on_press(card_message(state, yurn));
}

ui::Element compact_button(Icon kind, AppMessage message, std::string tip) {
    return ui::tooltip(icon_text_button("", std::move(message), true, kind),
                       ui::text(std::move(tip)).size(12).line_height(1.3F), ui::TooltipSide::Right)
        .gap(0)
        .padding(5);
}

}  // namespace

bool sidebar_tooltips_shown(const AppState& state) { return !state.open_dialog && !state.settings_open; }

bool yurn_card_owned(const AppState& state, const Yurn& yurn) {
    if (yurn.owner) return true;
    return state.selected_yurn && *state.selected_yurn == yurn.id && owns_selected_yurn(state);
}

ui::Element yurn_card(const AppState& state, const Yurn& yurn, std::size_t position,
                      const AttachmentSlotRef& outline_link, std::int64_t now_ms) {
    const Breakpoints layout = breakpoints_for(state.main_window_size.width);
    const float side = sidebar_width(layout);
    const bool selected = state.selected_yurn && *state.selected_yurn == yurn.id;
    const bool owned = yurn_card_owned(state, yurn);
    const ui::Color colour = active_theme().yurn_palette[position % kYurnPaletteSize];

    ui::Element tile = owned ? settings_tile(state, yurn, colour, layout.compact) : initials_tile(state, yurn, colour);

    // The name column is built in both forms; only the wide one shows it.
    auto names = ui::column({ui::text(yurn.name)
                                 .font("Noto Sans", ui::FontWeight::Medium)
                                 .size(13)
                                 .line_height(1.3F)
                                 .width(ui::Length::fill()),
                             yurn_presence_row(state, yurn, now_ms)})
                     .width(std::max(side - 86.0F, 1.0F))
                     .spacing(4);
    std::vector<ui::Element> parts;
    parts.push_back(std::move(tile));
    if (!layout.compact) {
        parts.push_back(ui::button(std::move(names))
                            .padding(0)
                            .width(ui::Length::fill())
                            .style(bare_button_style(selected))
                            .on_press(card_message(state, yurn)));
    }
    auto box = ui::container(ui::row(std::move(parts)).spacing(12).align_y(ui::Alignment::Start))
                   .width(side - 12.0F)
                   .padding(12);
    ui::Element card = ui::container(std::move(box)).style(left_tab_style(selected));
    if (selected) card = yurn_outline(std::move(card), outline_link, OutlineMode::Recording);
    if (!owned && sidebar_tooltips_shown(state)) {
        card = ui::tooltip(std::move(card), tip_bubble(yurn.name, 16), ui::TooltipSide::Right).gap(0).padding(5);
    }
    return card;
}

ui::Element yurn_sidebar(const AppState& state, const AttachmentSlotRef& outline_link, std::int64_t now_ms) {
    const Breakpoints layout = breakpoints_for(state.main_window_size.width);

    std::vector<ui::Element> cards;
    cards.reserve(state.yurns.size());
    for (std::size_t i = 0; i < state.yurns.size(); ++i) cards.push_back(yurn_card(state, state.yurns[i], i, outline_link, now_ms));
    auto list = ui::scrollable(ui::column(std::move(cards)).width(ui::Length::fill()).spacing(12))
                    .vertical(ui::Scrollbar{})
                    .width(ui::Length::fill())
                    .height(ui::Length::fill())
                    .style(scrollbar_style);

    std::vector<ui::Element> actions;
    if (layout.compact) {
        actions.push_back(compact_button(Icon::Plus, AppMessage{msg::OpenCreateYurn{}}, "New Yurn"));
        actions.push_back(compact_button(Icon::AddPerson, AppMessage{msg::OpenJoinYurn{}}, "Join Yurn"));
    } else {
        actions.push_back(icon_text_button("New", AppMessage{msg::OpenCreateYurn{}}, true, Icon::Plus));
        actions.push_back(icon_text_button("Join Yurn", AppMessage{msg::OpenJoinYurn{}}, false, Icon::Plus));
    }
    auto buttons = ui::container(ui::column(std::move(actions)).width(ui::Length::fill()).spacing(12))
                       .width(ui::Length::fill())
                       .padding(ui::Padding{12, 12, 0, 0});

    auto content = ui::column({std::move(list), std::move(buttons)})
                       .width(ui::Length::fill())
                       .height(ui::Length::fill())
                       .spacing(0)
                       .padding(ui::Padding{12, 0, 12, 12});
    return ui::container(std::move(content))
        .width(sidebar_width(layout))
        .height(ui::Length::fill())
        .style(rail_surface_style());
}

}  // namespace yurn
