#pragma once
// The chat area: the selected Yurn's history in groups with day dividers, the user's outbox
// entries, who is typing, "Jump to Current ↓" and the notice banner; and each message's body with
// its links shown by host.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/app_state.hpp"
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

// The history part reads `state` when it is laid out, which views do while the state lives.
ui::Element message_body(const AppState& state, const std::string& body, bool own, ui::Color tint);
ui::Element chat_area(const AppState& state);

}  // namespace yurn
