#include "application/domains.hpp"

#include "application/ownership.hpp"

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
// Yurns, deletion and worker-event handlers live in their domains' own files.

ui::Task update_updates(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Updates>(std::move(message));
    return ui::Task::none();
}

ui::Task update_pasted_images(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::PastedImages>(std::move(message));
    return ui::Task::none();
}

ui::Task update_spotify(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Spotify>(std::move(message));
    return ui::Task::none();
}

ui::Task update_communication(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Communication>(std::move(message));
    return ui::Task::none();
}

ui::Task update_attachments(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::Attachments>(std::move(message));
    return ui::Task::none();
}

ui::Task update_audio_settings(AppState&, AppMessage message, const UpdateContext&) {
    (void)take_domain_message<AppDomain::AudioSettings>(std::move(message));
    return ui::Task::none();
}

void apply_audio_setup(AppState&) {}

}  // namespace yurn
