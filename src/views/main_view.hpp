#pragma once
// The view function of the application: what each window shows for a state.

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"
#include "toolkit/window.hpp"

namespace yurn {

inline constexpr const char* closing_title_text = "Closing Yurn\u2026";
inline constexpr const char* closing_detail_text = "Leaving voice and stopping sharing.";

// Shown in every window from the start of the close sequence until the program exits; it has no
// control, so nothing can be published from it.
ui::Element closing_screen();

// The closing screen while closing, else the main screen's frame (empty until the sidebar, chat and
// voice panel arrive).
ui::Element main_view(const AppState& state, ui::WindowId window);

}  // namespace yurn
