#pragma once
// The stack of notice cards under the chat: each with its source, its text, "Copy", a dismiss
// button (none for a pinned notice) and, for chat notices, "Reconnect"; update notices carry the
// update button.

#include "application/app_state.hpp"
#include <optional>

#include "toolkit/widget.hpp"
#include "util/clock.hpp"

namespace yurn {

// Beyond this height the cards scroll.
inline constexpr float notice_banner_max_height = 240;

// Every notice, oldest on top; an empty space of no height when there is none.
// The update button's busy icon turns with `now`; the first form reads the system clock.
ui::Element notice_banner(const AppState& state);
ui::Element notice_banner(const AppState& state, Instant now);

// `update_action` is the actions row of an "Update" notice.
ui::Element notice_card(const Notice& notice, std::optional<ui::Element> update_action = std::nullopt);

}  // namespace yurn
