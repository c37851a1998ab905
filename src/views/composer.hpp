#pragma once
// The composer below the chat pane: the chosen GIF or meme, the message input with Send and
// Lulz, and the count of queued messages above it.

#include <optional>
#include <string>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

inline constexpr std::string_view composer_placeholder = "Message, link, paste or drop an image\u2026";
// The least width of the message input, however narrow the window.
inline constexpr float composer_input_min_width = 120;

// Send carries its message only with something to send within the limits and nothing on its way.
bool send_enabled(const AppState& state);

ui::Element composer_view(const AppState& state);

// The chosen GIF or meme above the input: its title, "Favorite" or "Unfavorite", "Remove" and
// its preview; nothing while none is chosen.
std::optional<ui::Element> selected_media_chip(const AppState& state);

// "<n> messages queued" while the selected Yurn's outbox holds messages.
std::optional<ui::Element> queued_messages_line(const AppState& state);

}  // namespace yurn
