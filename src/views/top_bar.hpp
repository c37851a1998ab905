#pragma once
// The bar across the top of the main screen: the brand (or, in compact windows, the selected
// Yurn's short name beside the word-mark), the settings button and the user's own avatar.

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

ui::Element top_bar(const AppState& state, const Breakpoints& layout);

}  // namespace yurn
