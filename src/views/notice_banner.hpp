#pragma once
// The stack of notice cards under the chat: each with its source, its text, "Copy", a dismiss
// button (none for a pinned notice) and, for chat notices, "Reconnect".

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// Beyond this height the cards scroll.
inline constexpr float notice_banner_max_height = 240;

// Every notice, oldest on top; an empty space of no height when there is none.
ui::Element notice_banner(const AppState& state);

ui::Element notice_card(const Notice& notice);

}  // namespace yurn
