#pragma once
// The viewer's side of screen sharing in the application state: whether the selected Yurn
// announces a share the user may watch, the stage's title, and the commands that show, hide,
// detach and reattach a watched share and set its sound.

#include <optional>
#include <string>

#include "application/app_state.hpp"
#include "application/poll_tick.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr float detached_screen_width = 1120;
inline constexpr float detached_screen_height = 720;
inline constexpr float detached_screen_min_width = 480;
inline constexpr float detached_screen_min_height = 320;

// Another member's active share with its video track is announced in the selected Yurn's ready
// voice room.
bool watchable_share_present(const AppState& state);

// "Your screen", "Shared screen", or the sharer's name followed by "’s screen".
std::string screen_share_title(const AppState& state);

// The state side of "Show screen": the watch starts muted. The handle's side (start watching the
// share) is in the step.
ScreenWatchStep show_screen(AppState& state);
// The state side of "Hide screen"; the step asks the handle to stop. Hiding never ends the own share.
ScreenWatchStep hide_screen(AppState& state);

// The shared sound's volume and mute, kept in the state and handed to screen sharing.
void change_shared_audio_volume(AppState& state, std::uint16_t volume);
void toggle_shared_audio(AppState& state);

// Opens the detached screen window (1120 x 720, at least 480 x 320) when a session runs and the
// stage is not hidden; a second detach keeps the one window.
ui::Task detach_screen(AppState& state);
// Closes it again, if one is open: the stage returns to the main window.
ui::Task reattach_screen(AppState& state);

}  // namespace yurn
