#include "views/media_picker.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "application/app_message.hpp"
#include "theme/buttons.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/widgets.hpp"
#include "views/chat_history.hpp"
#include "views/shared_pieces.hpp"

namespace yurn {
namespace {

constexpr float tile_width = 154;
constexpr float tile_height = 110;

ui::Element small_text(std::string text, float size) {
    return ui::text(std::move(text)).size(size).line_height(1.3F).color(theme_colour("text.muted"));
}

ui::Element tile(const AppState& state, const MediaItem& item, std::size_t index) {
    ui::Element preview = preview_placeholder(state, item.preview_url, tile_width, tile_height, "picker-" + std::to_string(index));
    ui::Element title = ui::container(ui::text(item.title).size(11).line_height(1.3F)).width(tile_width).height(30).clip(true);
    ui::Element card = ui::container(ui::column({std::move(preview), std::move(title)}).spacing(6)).padding(8).style(card_style);
    return ui::button(std::move(card))
        .width(170)
        .padding(0)
        .style(gradient_button_style)
        .on_press(AppMessage{msg::MediaItemPicked{index}});
}

ui::Element results(const AppState& state) {
    std::vector<ui::Element> rows;
    for (std::size_t start = 0; start < state.media_results.size(); start += 3) {
        std::vector<ui::Element> tiles;
        for (std::size_t i = start; i < std::min(start + 3, state.media_results.size()); ++i) {
            tiles.push_back(tile(state, state.media_results[i], i));
        }
        rows.push_back(ui::row(std::move(tiles)).spacing(10));
    }
    return ui::scrollable(ui::column(std::move(rows)).spacing(10))
        .id("media-results")
        .width(ui::Length::shrink())
        // The rows left under the panel's 740: the lines below the grid stay inside it.
        .height(ui::Length::fill())
        .vertical(ui::Scrollbar().width(10).margin(0).scroller_width(10).spacing(6))
        .on_scroll([](const ui::Viewport& viewport) {
            if (results_near_end(viewport.offset.y, viewport.range().height)) return AppMessage{msg::MediaLoadMore{}};
            return AppMessage{msg::UserActivity{}};
        })
        .style(scrollbar_style_callback());
}

}  // namespace

bool results_near_end(float offset, float range) {
    if (range <= 0) return false;
    return std::clamp(offset, 0.0F, range) / range >= 0.85F;
}

ui::Element media_picker(const AppState& state) {
    std::vector<ui::Element> column;
    column.push_back(ui::row({ui::text("GIFs & memes").size(20).line_height(1.3F), ui::space().width(ui::Length::fill()),
                              icon_button(Icon::Close, AppMessage{msg::CloseMediaPicker{}}, "Close media picker")})
                         .align_y(ui::Alignment::Center));
    const bool gifs = state.media_kind == MediaKind::Gifs;
    column.push_back(ui::row({link_text("GIFs", AppMessage{msg::MediaKindSelected{MediaKind::Gifs}}, 90, gifs),
                              link_text("Memes", AppMessage{msg::MediaKindSelected{MediaKind::Memes}}, 90, !gifs),
                              ui::space().width(ui::Length::fill()),
                              action_button(state.media_animate ? "Pause animation" : "Enable animation",
                                            AppMessage{msg::MediaAnimationToggled{}}, 150)})
                         .spacing(8));
    column.push_back(ui::row({link_text("Trending", AppMessage{msg::MediaTabSelected{0}}, 100, state.media_tab == 0),
                              link_text("Recent", AppMessage{msg::MediaTabSelected{1}}, 90, state.media_tab == 1),
                              link_text("Favorites", AppMessage{msg::MediaTabSelected{2}}, 100, state.media_tab == 2)})
                         .spacing(8));
    if (!state.klipy_key.empty()) {
        ui::Element field = ui::Element(text_field("Search KLIPY", state.media_query)
                                            .id("media-search")
                                            .padding(12)
                                            .style(input_style_callback())
                                            .on_input([](std::string text) { return AppMessage{msg::MediaQueryChanged{std::move(text)}}; })
                                            .on_submit(AppMessage{msg::MediaSearchSubmitted{}}));
        column.push_back(ui::row({std::move(field), text_button("Search", AppMessage{msg::MediaSearchSubmitted{}}, 80)})
                             .spacing(8)
                             .align_y(ui::Alignment::Center));
        column.push_back(results(state));
    }
    column.push_back(small_text(state.media_loading ? "Searching KLIPY\u2026" : state.media_message, 12));
    column.push_back(small_text("Powered by KLIPY", 11));
    column.push_back(small_text("Searches and media load directly from KLIPY. Select an item, then Send.", 11));
    return ui::container(ui::column(std::move(column)).spacing(14))
        .width(600)
        .height(ui::Length::fill())
        .max_height(740)
        .padding(24)
        .style(card_style);
}

}  // namespace yurn
