#include "views/top_bar.hpp"

#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

namespace {

ui::Element compact_title(const Yurn& yurn, float window_width) {
    const std::string short_name = compact_short_name(yurn.name, compact_title_length(window_width));
    auto name = ui::container(ui::text(short_name)
                                  .size(13)
                                  .line_height(1.3F)
                                  .font("Noto Sans", ui::FontWeight::Medium)
                                  .wrapping(ui::Wrapping::NoWrap))
                    .width(ui::Length::fill())
                    .max_height(20)
                    .clip();
    auto tip = ui::container(ui::text(yurn.name).size(13).line_height(1.3F)).padding(8).style(deep_surface_style());
    auto titled = ui::tooltip(std::move(name), std::move(tip), ui::TooltipSide::Bottom).gap(0).padding(5);
    return ui::container(ui::row({logo_svg(86), std::move(titled)}).spacing(16).align_y(ui::Alignment::Center))
        .width(ui::Length::fill())
        .height(40)
        .align_y(ui::Alignment::Center);
}

const Person* own_presence(const AppState& state) {
    if (!state.user || !state.selected_yurn) return nullptr;
    const YurnPresence* record = presence_of(state, *state.selected_yurn);
    if (record == nullptr) return nullptr;
    for (const Person& person : record->people) {
        if (person.id == state.user->id) return &person;
    }
    return nullptr;
}

}  // namespace

ui::Element top_bar_brand(const AppState& state, const Breakpoints& layout) {
    if (layout.compact) {
        if (const Yurn* yurn = selected_yurn_entry(state)) return compact_title(*yurn, state.main_window_size.width);
    }
    return logo();
}

ui::Element own_avatar(const AppState& state) {
    const std::string name = state.user ? state.user->name : std::string("You");
    ui::Element face = avatar(name, 28, false, false);
    if (const Person* person = own_presence(state)) return presence_label(std::move(face), *person);
    return face;
}

ui::Element top_bar(const AppState& state, const Breakpoints& layout) {
    // The screen-share controls take their places between the brand and the divider.
    auto divider = ui::container(ui::space()).width(1).height(24).style(rail_divider_style());
    auto items = ui::row({top_bar_brand(state, layout), std::move(divider),
                          icon_button(Icon::Settings, AppMessage{msg::NewSetup{}}, "Settings"), own_avatar(state)})
                     .spacing(layout.narrow ? 2.0F : 8.0F)
                     .align_y(ui::Alignment::Center);
    return ui::container(std::move(items))
        .width(ui::Length::fill())
        .height(56)
        .padding(layout.narrow ? ui::Padding{8, 8, 8, 8} : ui::Padding{8, 16, 8, 16})
        .style(bar_surface_style());
}

}  // namespace yurn
