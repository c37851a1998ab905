#pragma once
// The view function of the application: what each window shows for a state.

#include "application/app_state.hpp"
#include "application/boot.hpp"
#include "toolkit/widget.hpp"
#include "toolkit/window.hpp"
#include "util/clock.hpp"
#include "views/sign_in_screens.hpp"

namespace yurn {

// The closing screen while closing, the detached shared screen in its window, the sign-in frame
// while signed out, else the main screen with at most one overlay. The busy bar and the
// speaking rings read the time from `clock`.
ui::Element main_view_at(const AppState& state, ui::WindowId window, const Clock& clock);
// With the system clock: the form the toolkit calls.
ui::Element main_view(const AppState& state, ui::WindowId window);

// Whether what some window shows of the state has moved on with the clock alone since the views
// were built at `built`: the busy bar, an update or device spinner and an animated picture always
// move; a speaking list that ran out or came into trust, and the struggle sign's blink, move when
// they step. A poll tick that changed nothing rebuilds the views only then.
bool view_moved_at(const AppState& state, const ViewBuilt& built, const Clock& clock);
// With the system clock: the form the program takes.
bool view_moved(const AppState& state, const ViewBuilt& built);

// The main screen's frame: top bar over the sidebar, the outlined chat pane and, with a Yurn
// selected, the voice panel's rail.
ui::Element main_screen(const AppState& state, std::int64_t now_ms);
// With the monotonic time the struggle sign blinks by.
ui::Element main_screen(const AppState& state, std::int64_t now_ms, Instant now);

}  // namespace yurn
