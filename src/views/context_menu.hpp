#pragma once
// The context menu of a chat message or of the composer, drawn at the pointer over the main
// screen; a click anywhere else closes it.

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// Where the menu box goes: at the pointer, kept inside the window.
ui::Point context_menu_position(const AppState& state, std::size_t items);

ui::Element context_menu_overlay(const AppState& state, ui::Element screen);

}  // namespace yurn
