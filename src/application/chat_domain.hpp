#pragma once
// The chat domain: composer edits and typing, sending (text, image, or to the local room when
// signed out), following the newest message, older pages, reconnecting, the outbox, opening links
// and which link previews the open chat wants.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/app_state.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::size_t max_message_chars = 4000;  // Unicode scalar values
inline constexpr std::size_t max_caption_units = 3900;  // UTF-16 code units
inline constexpr std::size_t max_link_previews_in_flight = 3;
inline constexpr std::size_t local_room_index = 0;
inline constexpr std::string_view local_author = "You";

inline constexpr std::string_view caption_too_long_text = "Image captions must be at most 3900 characters.";
inline constexpr std::string_view browser_failed_text = "Could not open your system browser.";

// The preview keys of the newest 100 messages, newest first, at most 40, each once (a fresh scan;
// the poll tick keeps its own in state.preview_keys).
std::vector<std::string> chat_preview_keys(const AppState& state);

// Fetches the preview of one key off the interface thread and answers with LinkPreviewLoaded.
ui::Task link_preview_task(std::string key, std::uint64_t generation);

// The poll tick's link-preview step, while signed in: drops stored previews the chat no longer
// wants and starts fetches of wanted keys, newest first, at most 3 running and 40 kept or running.
ui::Task fetch_wanted_link_previews(AppState& state);

// What the Send button and SendComposer accept as a text message: not empty once trimmed (with the
// picked media) and at most 4,000 scalar values.
bool sendable_text(std::string_view body);

// Unix milliseconds as local RFC 3339 time with its UTC offset ("2026-12-27T03:04:05+01:00").
std::string local_rfc3339(std::int64_t unix_ms);

// The link a click opens: exactly one recognised http or https link, else nothing.
std::optional<std::string> openable_link(std::string_view text);

}  // namespace yurn
