#pragma once
// The GIF and meme picker: kinds, sources, the search field, the grid of results with their
// previews, the animation switch and a line about the search. It only draws the state and emits
// messages; searching and previews are the application's and the media worker's work.

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// Whether a scroll of the results at this offset asks for more: at 85 % of the range or beyond.
bool results_near_end(float offset, float range);

ui::Element media_picker(const AppState& state);

}  // namespace yurn
