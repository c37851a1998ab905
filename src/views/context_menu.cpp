#include "views/context_menu.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/styles.hpp"
#include "toolkit/widgets.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr float item_width = 170;

std::vector<ui::Element> menu_items(const AppState& state) {
    std::vector<ui::Element> items;
    if (const auto* message = std::get_if<MessageMenu>(&*state.context_menu)) {
        if (message->image) {
            items.push_back(text_button("Copy image", AppMessage{msg::CopyFromMenu{}}, item_width));
            if (!trim_unicode_whitespace(message->text).empty())
                items.push_back(text_button("Copy text", AppMessage{msg::CopyMenuText{}}, item_width));
        } else {
            items.push_back(text_button("Copy", AppMessage{msg::CopyFromMenu{}}, item_width));
        }
        return items;
    }
    const auto& composer = std::get<ComposerMenu>(*state.context_menu);
    if (composer.clipboard_text && !composer.clipboard_text->empty()) {
        items.push_back(text_button("Paste", AppMessage{msg::PasteFromMenu{}}, item_width));
    } else if (state.pasted_images.preview) {
        items.push_back(action_button("Paste image", AppMessage{msg::PasteFromMenu{}}, item_width));
    } else {
        items.push_back(text_button("Paste", Press{}, item_width));
    }
    return items;
}

}  // namespace

ui::Point context_menu_position(const AppState& state, std::size_t items) {
    const float menu_height = items == 2 ? 112 : 64;
    const ui::Size window = state.main_window_size;
    const ui::Point at = state.context_menu_anchor;
    return {std::min(std::max(window.width - 190, 0.0F), std::max(at.x, 0.0F)),
            std::min(std::max(window.height - menu_height, 0.0F), std::max(at.y, 0.0F))};
}

ui::Element context_menu_overlay(const AppState& state, ui::Element screen) {
    if (!state.context_menu) return screen;
    std::vector<ui::Element> items = menu_items(state);
    const ui::Point place = context_menu_position(state, items.size());
    auto box = ui::container(ui::column(std::move(items)).spacing(4)).padding(6).style(context_surface_style());
    auto placed = ui::container(std::move(box))
                      .width(ui::Length::fill())
                      .height(ui::Length::fill())
                      .padding(ui::Padding{place.y, 0, 0, place.x});
    auto catcher = ui::mouse_area(ui::container(ui::space()).width(ui::Length::fill()).height(ui::Length::fill()))
                       .on_press(AppMessage{msg::CloseMenu{}})
                       .on_right_press(AppMessage{msg::CloseMenu{}});
    return ui::stack({std::move(screen), std::move(catcher), std::move(placed)})
        .width(ui::Length::fill())
        .height(ui::Length::fill());
}

}  // namespace yurn
