#pragma once
// Notices: the short messages of the notice banner. At most three are kept, at most one per
// source; a status source posts again only when its text changes.
//
// Time comes in as an argument so that expiry can be tested with instants the test picks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/status_text.hpp"

namespace yurn {

struct AppState;

// The source keys. A notice keeps a view of one of these, so a source must be a literal.
namespace notice_source {
inline constexpr std::string_view yurn = "Yurn";
inline constexpr std::string_view screen = "Screen";
inline constexpr std::string_view shared_audio = "Shared audio";
inline constexpr std::string_view voice = "Voice";
inline constexpr std::string_view audio = "Audio";
inline constexpr std::string_view server_audio_test = "Server audio test";
inline constexpr std::string_view chat = "Chat";
inline constexpr std::string_view update = "Update";
inline constexpr std::string_view spotify = "Spotify";
}  // namespace notice_source

inline constexpr std::chrono::seconds notice_lifetime{8};
inline constexpr std::chrono::seconds update_notice_lifetime{16};
inline constexpr std::size_t max_notices = 3;

struct Notice {
    std::string text;
    std::string detail;
    std::optional<std::chrono::steady_clock::time_point> expires_at;  // absent: sticky or pinned
    std::string_view source;
    std::uint64_t id = 0;  // unique for the run; Copy and Dismiss name a notice by it
    bool sticky = false;   // no expiry, drawn in the error style
    bool pinned = false;   // cannot be dismissed, never dropped to make room

    bool operator==(const Notice&) const = default;
};

struct Notices {
    std::vector<Notice> list;  // oldest first
    std::map<std::string, std::string, std::less<>> last_text;  // per status source
    std::uint64_t next_id = 0;
};

using NoticeTime = std::chrono::steady_clock::time_point;

// Replaces the notice of `source`, if any, with a new one at the end of the list; when that makes
// a fourth, the oldest notice that is not pinned goes (the new one too, if every other is pinned).
void push_notice(Notices& notices, std::string_view source, std::string text, std::string detail, bool sticky,
                 NoticeTime now);

// Follows a lasting condition: posts when the text differs from the last one seen for the source,
// removes the source's notice when the text becomes empty, and otherwise does nothing.
void set_status_notice(Notices& notices, std::string_view source, std::string text, std::string detail, bool sticky,
                       NoticeTime now);

// Removes the notice with this id unless it is pinned.
void dismiss_notice(Notices& notices, std::uint64_t id);

// Forgets every notice and every status text; ids start again from 1.
void reset_notices(Notices& notices);


// Drops expired notices and posts the texts and statuses the state holds: the settings slot and
// the pending texts, shared audio, voice, audio devices, the server test and live chat.
void compose_notice(AppState& state, NoticeTime now);

// Posts `update_status` as the "Update" notice: sticky for failures; otherwise kept and pinned
// while an update step runs, else gone after 16 s.
void update_notice(AppState& state, bool sticky, NoticeTime now);

// Announces an offered release once per version while signed in and no update is under way.
void update_available_notice(AppState& state, NoticeTime now);

}  // namespace yurn
