#pragma once
// The composer's text operations that paste and the picked GIF or meme use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/media_types.hpp"
#include "records/picker_preferences.hpp"

namespace yurn {

struct InsertedText {
    std::string text;
    std::size_t cursor = 0;  // in grapheme clusters, just after the inserted text

    bool operator==(const InsertedText&) const = default;
};

// Replaces the grapheme range [start, end) (clamped to the text; an end before the start inserts
// at the start) with `insert` stripped of every control character, line breaks and tabs included.
InsertedText insert_at_selection(std::string_view text, std::size_t start, std::size_t end, std::string_view insert);

// The text to send: the draft trimmed of white space, with the picked item's media URL on a line
// of its own after it (or alone, when the draft is empty).
std::string message_with_selected_media(std::string_view draft, const std::optional<MediaItem>& selected);

// When the sent body carries the picked item: moves it to the front of `recent` (at most
// `max_recent` kept), clears the pick and says so, so that the caller saves the preferences.
bool record_sent_media(std::string_view body, std::optional<MediaItem>& selected, std::vector<Reference>& recent,
                       std::size_t max_recent);

}  // namespace yurn
