#pragma once
// The column of the user's Yurns at the left of the main screen, ending with the buttons that
// create a Yurn and join one. The selected card records its place for the chat pane's outline.

#include <cstdint>

#include "application/app_state.hpp"
#include "theme/yurn_outline.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// Tooltips are left off while a dialog or the settings view covers the sidebar.
bool sidebar_tooltips_shown(const AppState& state);

// Whether the card of this Yurn shows the settings tile: its owner flag, or, for the selected
// Yurn, the open chat's roster naming the user its owner.
bool yurn_card_owned(const AppState& state, const Yurn& yurn);

// The card of `yurn`, the entry at `position` of the list (its colour follows the position).
ui::Element yurn_card(const AppState& state, const Yurn& yurn, std::size_t position,
                      const AttachmentSlotRef& outline_link, std::int64_t now_ms);

// The whole sidebar: the cards in list order in a scrollable, then the two buttons.
ui::Element yurn_sidebar(const AppState& state, const AttachmentSlotRef& outline_link, std::int64_t now_ms);

}  // namespace yurn
