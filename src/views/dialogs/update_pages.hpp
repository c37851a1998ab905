#pragma once
// The settings' Updates and Account pages, and the update button that the update notice and the
// sign-in form show as well.

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"
#include "util/clock.hpp"

namespace yurn {

inline constexpr float update_button_width = 180;
inline constexpr float update_busy_height = 42;
// One turn of the busy icon takes this long.
inline constexpr double update_spin_seconds = 1.5;

// The busy icon's rotation in radians at `now`: a full turn every 1.5 s since the step started.
float update_spinner_angle(const AppState& state, Instant now);

// "Working…" with the turning icon while a step runs; else "Check for updates" with nothing
// offered or staged; else "Update".
ui::Element update_action_button(const AppState& state, Instant now);

// The program's name and version, what updating does, the status line and the button.
ui::Element update_panel(const AppState& state, Instant now);

// Who is signed in, Sign out, and the Spotify connection.
ui::Element account_page(const AppState& state);

// The rail entry's label of the Updates page: "Updates •" while an update waits for its click.
std::string updates_rail_label(const AppState& state);

}  // namespace yurn
