#pragma once
// The screens that stand in for the main screen: the closing screen, and while nobody is signed
// in the frame around the sign-in form or the busy form.

#include <cstdint>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"
#include "util/clock.hpp"

namespace yurn {

inline constexpr const char* closing_title_text = "Closing Yurn\u2026";
inline constexpr const char* closing_detail_text = "Leaving voice and stopping sharing.";

// Shown in every window from the start of the close sequence until the program exits; it has no
// control, so nothing can be published from it.
ui::Element closing_screen();

// The whole window: the header bar with the word-mark over the centred sign-in or busy card.
ui::Element sign_in_frame(const AppState& state, const Clock& clock);

// The sign-in card: the browser sign-in (or its cancel), the status line and the saved-session
// actions while nothing runs, and the update panel while an update is found or staged (its busy
// icon turns with `now`).
ui::Element sign_in_screen(const AppState& state, Instant now = {});

// The busy card: the word-mark over a bar whose block glides with the clock. It shows no text.
ui::Element busy_screen(std::int64_t unix_ms);

}  // namespace yurn
