#include "views/composer.hpp"

#include <algorithm>
#include <utility>

#include "application/app_message.hpp"
#include "application/chat_domain.hpp"
#include "application/interaction_domain.hpp"
#include "media/composer_text.hpp"
#include "theme/buttons.hpp"
#include "views/chat_history.hpp"
#include "views/chat_pictures.hpp"
#include "theme/message_input.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

bool send_enabled(const AppState& state) {
    if (state.pasted_images.sending || state.pending_send) return false;
    const std::string body = message_with_selected_media(state.composer, state.media_selected);
    if (body.empty()) return state.pasted_images.attached.has_value();
    return sendable_text(body);
}

ui::Element composer_view(const AppState& state) {
    if (!state.selected_yurn) return ui::space().height(0);
    const std::string draft = state.composer;
    auto input = ui::text_input(std::string(composer_placeholder), draft)
                     .id(std::string(composer_input_id))
                     .size(13)
                     .line_height(ui::LineHeight::pixels(20))
                     .padding(ui::Padding{10, 16, 10, 16})
                     .width(ui::Length::fill())
                     // Near the smallest window the buttons' fixed widths leave the input no room
                     // at all: it keeps enough to write in, and the last buttons are cut off instead.
                     .min_width(composer_input_min_width)
                     .style(input_style)
                     .on_input([](std::string text) { return AppMessage{msg::ComposerChanged{std::move(text)}}; })
                     .on_submit(AppMessage{msg::SendComposer{}})
                     .on_paste_request([draft](ui::PasteRequest request) -> AppMessage {
                         // Dropped text is known at once; the clipboards are read by the application.
                         if (request.source == ui::PasteSource::Drop && request.text) {
                             return AppMessage{msg::ComposerChanged{
                                 insert_at_selection(draft, request.start, request.end, *request.text).text}};
                         }
                         return AppMessage{msg::PasteRequested{TextSelection{request.start, request.end},
                                                               request.source == ui::PasteSource::Selection}};
                     });
    ui::Element wrapped = message_input(ui::Element(std::move(input)), [](DraftRange range) {
        return ui::Message::of(AppMessage{msg::OpenComposerMenu{TextSelection{range.start, range.end}}});
    });
    ui::Element send = send_enabled(state) ? text_button("Send", AppMessage{msg::SendComposer{}}, 92)
                                           : text_button("Send", Press{}, 92);
    ui::Element lulz = text_button("Lulz", AppMessage{msg::OpenMediaPicker{}}, 62);
    ui::Element song = state.spotify_busy ? text_button("Spotify\u2026", Press{}, 100)
                                          : text_button("Share song", AppMessage{msg::ShareSong{}}, 100);
    auto row = ui::row({std::move(wrapped), std::move(send), std::move(lulz), std::move(song)})
                   .spacing(12)
                   .align_y(ui::Alignment::Center);
    ui::Element input_row = ui::container(std::move(row))
                                .width(ui::Length::fill())
                                .padding(ui::Padding{12, 0, 12, 0})
                                .style(rail_surface_style());
    // The strip's place is kept when no image is attached: the input keeps its place in the tree,
    // and with it its focus and cursor, when a paste adds the strip or a send removes it.
    std::optional<ui::Element> strip = pasted_image_strip(state);
    ui::Element above = strip ? std::move(*strip) : ui::Element(ui::space().height(0));
    ui::Element block = ui::column({std::move(above), std::move(input_row)}).spacing(0).width(ui::Length::fill());
    // The chip's place is kept the same way.
    std::optional<ui::Element> chip = selected_media_chip(state);
    const float gap = chip ? 6 : 0;
    ui::Element top = chip ? std::move(*chip) : ui::Element(ui::space().height(0));
    return ui::column({std::move(top), std::move(block)}).spacing(gap).width(ui::Length::fill());
}

std::optional<ui::Element> selected_media_chip(const AppState& state) {
    if (!state.media_selected) return std::nullopt;
    const MediaItem& item = *state.media_selected;
    const Reference picked{item.slug, item.kind};
    const bool favourite =
        std::find(state.media_favorites.begin(), state.media_favorites.end(), picked) != state.media_favorites.end();
    auto top = ui::row({ui::text(item.title).size(12).line_height(1.3F), ui::space().width(ui::Length::fill()),
                        action_button(favourite ? "Unfavorite" : "Favorite", AppMessage{msg::MediaFavoriteToggled{}}, 100),
                        text_button("Remove", AppMessage{msg::MediaSelectionCleared{}}, 80)})
                   .spacing(8)
                   .align_y(ui::Alignment::Start);
    auto column = ui::column({std::move(top), preview_placeholder(state, item.media_url, 180, 100, "composer-media")}).spacing(8);
    return ui::Element(ui::container(std::move(column)).padding(10).style(deep_surface_style));
}

std::optional<ui::Element> queued_messages_line(const AppState& state) {
    if (state.chat_room.queued_count == 0) return std::nullopt;
    return ui::Element(ui::container(ui::text(std::to_string(state.chat_room.queued_count) + " messages queued")
                                         .size(11)
                                         .line_height(1.3F)
                                         .color(theme_colour("text.muted")))
                           .padding(ui::Padding{0, 12, 0, 12}));
}

}  // namespace yurn
