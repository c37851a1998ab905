#pragma once
// The screen-share stage: a strip above the history in compact windows, a floating picture at the
// top right of the history in wide ones, or the whole of the detached screen window; with the
// detach control and, for a watched share with sound, the shared-audio control. And the top bar's
// watch toggle for a watched share.

#include <optional>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

enum class StageMode : std::uint8_t { None, Strip, Floating };

StageMode stage_mode(const AppState& state);

// The slot above the history: the strip in strip mode, else a 0-high space.
ui::Element stage_strip(const AppState& state);
// The layer over the history: the floating stage in floating mode, else an empty space.
ui::Element floating_stage_layer(const AppState& state);
ui::Element floating_stage(const AppState& state, float available_width, float available_height);
ui::Element responsive_screen_stage(const AppState& state, float opacity);
ui::Element screen_stage(const AppState& state, float opacity, float available_width, float available_height);
ui::Element screen_audio_control(const AppState& state, float width);
ui::Element detach_screen_button(bool reattach);
// The whole content of the detached screen window.
ui::Element detached_screen_view(const AppState& state);

// "Show screen" or "Hide screen" while a share of another member is watched or watchable (and the
// own share is not running); nothing otherwise, when the share control is another one.
std::optional<ui::Element> watch_toggle_control(const AppState& state, bool narrow);

}  // namespace yurn
