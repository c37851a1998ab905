#pragma once
// The chat area: the selected Yurn's history in groups with day dividers, the user's outbox
// entries, who is typing, "Jump to Current ↓" and the notice banner; and each message's body with
// its links shown by host.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "media/links.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

inline constexpr std::int64_t group_window_ms = 60'000;
inline constexpr float near_end_distance = 40;
inline constexpr std::string_view former_member = "Former member";

// The local date ("7 March 2025") and time ("09:05") of a message time; both empty when the
// time has no calendar date.
struct TimeLabels {
    std::string date;
    std::string time;
    bool valid = false;
    bool operator==(const TimeLabels&) const = default;
};
TimeLabels local_time_labels(std::int64_t unix_ms);

// Messages [first, end) of one author within 60 s of the first, on its date, in time order.
struct MessageGroup {
    std::size_t first = 0;
    std::size_t end = 0;
    TimeLabels labels;
    bool operator==(const MessageGroup&) const = default;
};
std::vector<MessageGroup> group_messages(const std::vector<Message>& messages);

// A piece of the shown text: plain, or a link shown as "<host> …" that opens `url`.
struct BodyPiece {
    std::string text;
    std::optional<std::string> url;
    bool operator==(const BodyPiece&) const = default;
};
// The body without picture references and picker media lines, cut into pieces.
std::vector<BodyPiece> body_pieces(std::string_view body);

// Whether the history is within 40 pixels of its newest end.
bool near_newest_end(float offset_from_end, float range);

// Changes whenever anything the history draws changes; a keystroke in the composer leaves it.
std::uint64_t history_revision(const AppState& state);

// Whether a body shows its text bubble: not when its text is empty, nor when it is only links
// that show as cards.
bool shows_bubble(std::string_view body);

// The service name, the action text while nothing is fetched, and the short link shown under a
// link with a preview card; none for other links.
struct CardLabels {
    std::string_view service;
    std::string_view action;
    std::string caption;
    bool operator==(const CardLabels&) const = default;
};
std::optional<CardLabels> card_labels(const DetectedLink& link);

// The frame a preview shows at the poll tick's instant: the first one while animation is off or
// the window has no focus.
const MediaPreview::Frame* shown_frame(const AppState& state, const MediaPreview& preview);

// A GIF or meme preview of exactly `width` x `height`: the stored frame, the failure text or
// "Loading preview…", telling the media domain when it comes into view and leaves it.
ui::Element preview_placeholder(const AppState& state, const std::string& url, float width, float height,
                                const std::string& key);

// What a message shows under its author line: the text bubble, the GIF and meme previews and the
// link cards. The history part reads `state` when it is laid out, which views do while the state lives.
ui::Element message_body(const AppState& state, const std::string& body, bool own, std::uint64_t message_id,
                         ui::Color tint);
ui::Element chat_area(const AppState& state);

}  // namespace yurn
