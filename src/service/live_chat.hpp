#pragma once
// The live chat of the one Yurn the user has open: its member list and history from the service,
// the Yurn's event stream (new messages, who is typing, screen-sharing metadata, a new name, a
// demand to resynchronize), the user's typing indicator, the outbox drained one message per pass,
// and a snapshot for the application whenever something visible changed.
//
// Everything runs on the API worker thread. A pass is bounded: one history page, one queued
// message and at most 32 stream messages (each read waiting at most 5 ms); a failed pass backs
// off 1, 2, 4 ... 30 s plus up to 499 ms of jitter. Queued messages survive every failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/chat_records.hpp"
#include "records/presence_records.hpp"
#include "records/yurn_records.hpp"
#include "service/api_messages.hpp"
#include "service/chat_storage.hpp"
#include "service/event_socket.hpp"
#include "service/presence_stream.hpp"
#include "util/clock.hpp"

namespace yurn {

inline constexpr std::string_view kChatConnectingStatus = "Connecting\u2026";
inline constexpr std::string_view kChatConnectingLiveStatus = "Connecting live chat\u2026";
inline constexpr std::string_view kChatConnectedStatus = "Live chat connected";
inline constexpr std::string_view kChatDisconnectedStatus = "Disconnected \u00b7 messages remain queued \u00b7 retrying\u2026";
inline constexpr std::string_view kChatAccessRemovedStatus = "Yurn access was removed.";
inline constexpr std::string_view kCouldNotLoadOlderMessages = "Could not load older messages.";

inline constexpr std::size_t kHistoryPageSize = 100;

// No rule bounds the answers below, so their limits follow from what they may legally hold.
// A history page holds at most 100 messages. At worst one message is a body of 4,000 UTF-16 units
// each written as a \uXXXX escape (24,000 bytes), a user id and a client message id of 128 bytes
// each escaped the same way (1,536), two numbers of 20 digits (40) and its keys and punctuation
// (under 200): 25,776 bytes, and 2,577,600 for the page. With half again for white space and keys
// of no interest: 4 MiB.
inline constexpr std::size_t kWorstChatMessageBytes = kMessageBodyLimit * 6 + 2 * 128 * 6 + 2 * 20 + 200;
inline constexpr std::size_t kChatPageBodyLimit = 4 * 1024 * 1024;
static_assert(kChatPageBodyLimit >= kHistoryPageSize * kWorstChatMessageBytes * 3 / 2);
// A member list has no count limit of its own; a member is at worst an id of 128 bytes and a name
// of 256, escaped as above (2,304 bytes), plus about 40 of keys: 4 MiB holds some 1,700 such
// members and tens of thousands of ordinary ones, as the Yurn list's limit does for Yurns.
inline constexpr std::size_t kMembersBodyLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kChatReadsPerPass = 32;
inline constexpr std::chrono::seconds kTypingInterval{3};
inline constexpr std::uint32_t kChatBackoffLimit = 30;  // seconds
inline constexpr std::size_t kYurnNameLimit = 80;       // UTF-16 code units

// A random unsigned 64-bit number for the reconnect jitter.
using RandomSource = std::function<std::uint64_t()>;
RandomSource default_random_source();

// The outcome of one pass.
enum class PassResult {
    Ok,
    Unauthorized,   // the token was refused
    AccessRemoved,  // the Yurn is gone or the user lost access
    Transient,      // anything else; retried after the backoff
};

// The open chat and its connection. The persistent part (rooms, outbox) is `storage`, whose
// `changed` flag is the chat's: the worker reports ChatChanged and clears it.
struct LiveChat {
    ChatStorage storage;
    std::unique_ptr<EventSocket> socket;
    std::string yurn_id;  // the open Yurn; empty: none
    std::optional<std::uint64_t> token_generation;  // of the token of the current connection
    std::vector<Member> typing_users;
    std::string typing_epoch;
    std::uint64_t typing_revision = 0;
    std::string status;
    std::optional<Metadata> screen;
    std::optional<std::string> yurn_name;
    std::chrono::steady_clock::time_point reconnect_at{};
    std::optional<std::chrono::steady_clock::time_point> typing_sent_at;
    bool typing_active = false;
    std::uint32_t backoff = 1;  // seconds
    bool access_removed = false;
    bool history_needed = true;
    bool members_needed = true;
};

// A fresh live chat over the account's loaded storage: nothing open, "Connecting…", due at once.
LiveChat open_live_chat(ChatStorage storage, const Clock& clock);

// Opens the Yurn's chat. The Yurn already open stays as it is, unless its live chat was stopped
// because access was removed: opening it again (after rejoining) restarts it.
void select_chat_yurn(LiveChat& chat, std::string_view yurn_id, const Clock& clock);

// Forgets what the connection told: screen metadata, typing roster, the typing indicator.
void reset_live_state(LiveChat& chat);

// Drops the event socket at once, without a closing handshake.
void close_chat_socket(LiveChat& chat);

enum class RosterApply { Applied, Invalid };
// A typing roster object for the open Yurn; a stale one (same epoch, no newer revision) counts as
// applied and changes nothing. The signed-in user is never listed.
RosterApply apply_typing_roster(LiveChat& chat, const nlohmann::json& roster);

// The typing indicator on the open Yurn's socket: active at most once per 3 s, inactive only
// after an active one. A failed send changes nothing.
void send_typing(LiveChat& chat, std::string_view yurn_id, bool active, const Clock& clock);

// One pass: members, one history page, one queued message, the socket's connection and reads.
PassResult live_chat_session(LiveChat& chat, const StreamLinks& links);

// The worker-turn step: runs the pass when due and applies a failure (status line, backoff with
// jitter, room removal after AccessRemoved), then reports ChatChanged when something changed. The
// caller runs it only while signed in and not paused.
StreamPassOutcome service_live_chat(LiveChat& chat, const StreamLinks& links, const RandomSource& random);

// The page before the open room's `next_before`, merged; nothing when there is no such room.
StreamPassOutcome load_older_messages(LiveChat& chat, const StreamLinks& links);

// The snapshot the application shows.
ChatChanged chat_snapshot(const LiveChat& chat);

// The outbox entries of one Yurn, in queue order, as the chat view shows them; computed lazily
// over `outbox`, which must outlive the view.
inline auto outbox_for_yurn(const std::vector<Pending>& outbox, std::string_view yurn_id) {
    return outbox | std::views::filter([yurn_id](const Pending& entry) { return entry.yurn == yurn_id; }) |
           std::views::transform([](const Pending& entry) { return QueuedMessage{entry.id, entry.body, entry.error}; });
}

// A name the stream may announce: not blank after trimming, at most 80 UTF-16 units untrimmed.
bool is_valid_yurn_name(std::string_view name);

// The typing message the client sends: {"active":true,"type":"typing.set"} or with false.
std::string typing_message(bool active);

}  // namespace yurn
