#include "application/domains.hpp"

#include "application/interaction_domain.hpp"
#include "application/ownership.hpp"
#include "application/router.hpp"
#include "media/composer_text.hpp"

#include "util/output.hpp"

namespace yurn {

void UpdateContext::error_line(std::string_view text) const {
    if (write_error) {
        write_error(text);
    } else {
        write_stderr(text);
    }
}

// The handlers below accept their domain's messages and change nothing yet. The account,
// Yurns, deletion, worker-event and communication handlers live in their domains' own files.

// Control+V in the composer: text only for now; the clipboard picture probe and the other image
// paths come with the chat pictures. A middle click pastes the primary selection.
ui::Task update_pasted_images(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::PastedImages>(std::move(message));
    if (auto* paste = std::get_if<msg::PasteRequested>(&own)) {
        const PastedImages& images = state.pasted_images;
        if (images.preparing || images.sending || !state.user || !state.selected_yurn) return ui::Task::none();
        return ui::Task::read_clipboard([composer = state.composer, generation = images.image_generation,
                                         selection = paste->selection](std::optional<std::string> text) {
            return ui::Message::of(
                AppMessage{msg::PasteTextReady{composer, std::move(text), std::nullopt, generation, selection}});
        }, paste->primary ? ui::ClipboardKind::Selection : ui::ClipboardKind::Standard);
    }
    if (auto* ready = std::get_if<msg::PasteTextReady>(&own)) {
        if (ready->generation == state.pasted_images.image_generation && ready->composer == state.composer) {
            if (ready->clipboard_text) {
                InsertedText inserted = insert_at_selection(state.composer, ready->selection.start,
                                                            ready->selection.end, *ready->clipboard_text);
                ui::Task changed = app_update(state, msg::ComposerChanged{std::move(inserted.text)}, context);
                return ui::Task::batch({std::move(changed), ui::Task::focus(std::string(composer_input_id)),
                                        ui::Task::move_cursor(std::string(composer_input_id), inserted.cursor)});
            }
            if (ready->failure) state.pending_notice = *ready->failure;
        }
        compose_notice(state, context.now());
    }
    return ui::Task::none();
}

ui::Task update_spotify(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Spotify>(std::move(message));
    return ui::Task::none();
}

ui::Task update_attachments(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Attachments>(std::move(message));
    return ui::Task::none();
}


}  // namespace yurn
