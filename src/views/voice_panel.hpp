#pragma once
// The voice panel: the rail beside the chat where the user joins and leaves the selected Yurn's
// voice room, sees who is in it and who speaks, sets each other person's volume for themselves,
// mutes, deafens and picks an audio setup.

#include <vector>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// The people shown: the room as the service lists it, with the user added while connected and
// not yet listed, and the user's own entry first (the others keep the service's order).
std::vector<Participant> voice_panel_people(const AppState& state);

// 156 wide when compact, else 228; full height.
ui::Element voice_panel(const AppState& state, bool compact);

}  // namespace yurn
