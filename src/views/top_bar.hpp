#pragma once
// The bar across the top of the main screen: the brand (or, in compact windows, the selected
// Yurn's short name beside the word-mark), the screen-share controls, the settings button and the
// user's own avatar.

#include <array>
#include <chrono>
#include <string>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"
#include "views/view_rules.hpp"

namespace yurn {

// The word-mark, or in the compact layout with a listed selected Yurn the word-mark and the
// Yurn's short name with the whole name in a tooltip below it.
ui::Element top_bar_brand(const AppState& state, const Breakpoints& layout);

// The signed-in user's avatar; with the user listed in the selected Yurn's presence it carries the
// presence badge and tooltip.
ui::Element own_avatar(const AppState& state);

// The struggle indicator's blink: dim during odd half-seconds of the first three seconds.
inline constexpr std::chrono::seconds struggle_blink_time{3};
float struggle_opacity(Instant since, Instant now);
std::string struggle_tooltip_text(double fps);

// The struggle indicator, the shared-audio label and the share control, in that order.
std::array<ui::Element, 3> screen_share_controls(const AppState& state, bool narrow, Instant now);

ui::Element top_bar(const AppState& state, const Breakpoints& layout, Instant now);
ui::Element top_bar(const AppState& state, const Breakpoints& layout);

}  // namespace yurn
