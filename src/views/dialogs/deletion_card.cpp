#include "views/dialogs/deletion_card.hpp"

#include <string>
#include <utility>

#include "application/app_message.hpp"
#include "application/yurns_domain.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"
#include "views/dialogs/dialog_host.hpp"
#include "views/dialogs/dialog_pieces.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;

constexpr float deletion_card_width = 520;

std::string pending_name(const AppState& state) {
    const Yurn* yurn = state.pending_deletion ? find_yurn(state.yurns, state.pending_deletion->first) : nullptr;
    return yurn ? yurn->name : std::string("this Yurn");
}

ui::Element close_cross(bool busy) {
    auto cross = ui::button(ui::container(icon(Icon::Close, 20, 1.0F)).width(38).height(38).center())
                     .padding(0)
                     .style(quiet_button_style);
    if (!busy) return std::move(cross).on_press(AppMessage{msg::CancelYurnDeletion{}});
    return cross;
}

ui::Element confirmation_input(const AppState& state) {
    const std::string typed = state.pending_deletion ? state.pending_deletion->second : std::string();
    auto input = ui::TextInput("Type DELETE", typed).id("deletion-text").padding(12).style(input_style);
    // While the deletion runs the input has no handlers, so it cannot be edited.
    if (state.yurn_busy) return input;
    return std::move(input)
        .on_input([](std::string text) { return AppMessage{msg::DeletionTextChanged{std::move(text)}}; })
        .on_submit(AppMessage{msg::ConfirmYurnDeletion{}});
}

ui::Element delete_button(const AppState& state) {
    if (deletion_ready(state)) return action_button("Delete Yurn", AppMessage{msg::ConfirmYurnDeletion{}}, 140);
    return text_button(state.yurn_busy ? "Deleting\u2026" : "Delete Yurn", std::nullopt, 140, false);
}

}  // namespace

ui::Element deletion_card(const AppState& state) {
    const bool busy = state.yurn_busy;
    auto header = ui::row({dialog_heading("Delete Yurn", 18), ui::horizontal_space(), close_cross(busy)})
                      .align_y(Alignment::Center)
                      .width(Length::fill());
    auto question = ui::text("Permanently delete \u201c" + pending_name(state) + "\u201d? ").size(15).line_height(1.3F);
    auto consequence =
        ui::text("Deletes this Yurn, its server chat history and invitation codes for everyone. This cannot be undone.")
            .size(13)
            .line_height(1.3F)
            .color(muted_text());
    auto buttons = ui::row({ui::horizontal_space(),
                            text_button("Cancel", busy ? Press() : Press(AppMessage{msg::CancelYurnDeletion{}}), 90),
                            delete_button(state)})
                       .spacing(12)
                       .width(Length::fill());
    auto column = ui::column({std::move(header), std::move(question), std::move(consequence),
                              dialog_hint("Everyone must leave voice and stop sharing or audio tests first."),
                              confirmation_input(state), std::move(buttons), dialog_status_line(state.yurn_status)})
                      .spacing(16)
                      .width(Length::fill());
    return ui::container(std::move(column))
        .padding(24)
        .width(card_extent(deletion_card_width, state.main_window_size.width))
        .style(card_style());
}

}  // namespace yurn
