#pragma once
// The domain handlers app_update routes to. Each takes only its own domain's variants; a message
// of another domain is a routing fault and stops the program.

#include <string_view>

#include "application/app_message.hpp"
#include "application/app_state.hpp"
#include "application/close_sequence.hpp"
#include "toolkit/runtime.hpp"
#include "util/clock.hpp"

namespace yurn {

// What an update reads from outside the state: the time and the error stream.
struct UpdateContext {
    const Clock* clock = &system_clock();
    ErrorWriter write_error;  // empty: standard error

    Instant now() const { return clock->now(); }
    void error_line(std::string_view text) const;
};

ui::Task update_updates(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_pasted_images(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_yurns(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_spotify(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_chat(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task guard_yurn_deletion(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_account(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_worker_events(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_interaction(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_communication(AppState& state, AppMessage message, const UpdateContext& context);

// The GIF/meme picker, after which the router refreshes the notices, and the audio settings,
// which refresh them where they should (audio_settings.cpp).
ui::Task update_attachments(AppState& state, AppMessage message, const UpdateContext& context);
ui::Task update_audio_settings(AppState& state, AppMessage message, const UpdateContext& context);

// Applies the active audio setup to the voice session, screen sharing and the device checks.
void apply_audio_setup(AppState& state);

}  // namespace yurn
