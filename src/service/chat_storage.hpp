#pragma once
// The account's stored chat ("chat.json"): every opened Yurn's room and the outbox of messages the
// service has not accepted yet. Only the API worker thread touches it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/chat_records.hpp"
#include "util/atomic_file.hpp"
#include "util/result.hpp"

namespace yurn {

inline constexpr std::string_view kSelectYurnBeforeSending = "Select a Yurn before sending.";
inline constexpr std::string_view kMessageLengthInvalid = "Messages must contain 1\u20134000 characters.";
inline constexpr std::string_view kOutboxFull = "Outbox full. Reconnect before sending more messages.";
inline constexpr std::string_view kMessageRejected = "Message rejected. Check access or message length.";
inline constexpr std::string_view kQueuedMessageRejectedStatus =
    "A queued message was rejected. It is retained locally.";

inline constexpr std::string_view kCannotCreateChatStorage = "Cannot create chat storage";
inline constexpr std::string_view kCannotSaveChatStorage = "Cannot save chat storage";
inline constexpr std::string_view kCannotWriteChatStorage = "Cannot write chat storage";
inline constexpr std::string_view kCannotFlushChatStorage = "Cannot flush chat storage";
inline constexpr std::string_view kCannotReplaceChatStorage = "Cannot replace chat storage";

inline constexpr std::size_t kOutboxLimit = 100;
inline constexpr std::size_t kMessageBodyLimit = 4000;  // UTF-16 code units of the untrimmed body

// The persistent part of the live chat, with what saving it needs.
struct ChatStorage {
    Cache cache;                  // rooms and outbox, exactly what the file holds
    std::string user_id;          // the account whose storage this is
    std::filesystem::path path;   // data folder / "accounts" / key / "chat.json"
    bool changed = false;         // something visible changed; the worker clears it when it reports
    bool unreadable_kept = false; // the file existed but did not read; moved aside before the first save
    std::string stored;           // the bytes the file holds as far as this process knows; empty: unknown
    std::string encoded;          // the encoder's buffer, kept between saves
};

// 43 characters: SHA-256 of origin + ":" + user id, in unpadded base64url.
std::string account_storage_key(std::string_view ascii_origin, std::string_view user_id);

std::filesystem::path chat_storage_path(const std::filesystem::path& data_folder, std::string_view ascii_origin,
                                        std::string_view user_id);

// Reads the account's "chat.json". A missing file gives empty storage; a file that exists but
// does not read gives empty storage too, and is renamed to "chat.json.unreadable" by the first
// save (an older one of that name is never overwritten).
ChatStorage load_chat_storage(const std::filesystem::path& data_folder, std::string_view ascii_origin,
                              std::string_view user_id);
ChatStorage load_chat_storage_at(std::filesystem::path path, std::string user_id);

// Writes the whole storage through a temporary file and a rename; failures are the
// kCannot...ChatStorage texts and leave the previous file intact. `changed` is left alone.
// Encoding cannot fail. When the file already holds exactly these bytes, nothing is written.
Status save_chat_storage(ChatStorage& storage);

namespace detail {
// As above, with the file writer's steps given (tests make one of them fail).
Status save_chat_storage(ChatStorage& storage, const AtomicWriteSteps& steps);
}  // namespace detail

// Merges a message into the Yurn's room: echo removal from the outbox, then insertion by id (a
// message whose id is already stored is dropped). Sets `changed`. Leaves the cursor alone.
void insert_chat_message(ChatStorage& storage, std::string_view yurn_id, Message message);

// Moves the room's cursor to id when that is further; it never moves back.
void advance_chat_cursor(ChatStorage& storage, std::string_view yurn_id, std::uint64_t id);

// Validates, appends and saves a queued message; on failure the outbox is as before. The caller
// answers "no chat open", stops typing and schedules the pass.
Status queue_chat_message(ChatStorage& storage, std::string_view yurn_id, std::string_view body,
                          std::string_view client_message_id);

// Makes every rejected entry sendable again. Saves nothing; sets `changed`.
void retry_outbox(ChatStorage& storage);

// Removes every entry with this id (of any Yurn) and saves; on failure the outbox is put back.
Status discard_outbox_entry(ChatStorage& storage, std::string_view id);

// The first entry that may still be sent, in queue order and of whatever Yurn; nullptr when none.
const Pending* next_outbox_entry(const ChatStorage& storage);

enum class SendOutcome {
    Sent,          // accepted, entry removed, message inserted, saved
    Rejected,      // entry kept with kMessageRejected, saved; the caller shows kQueuedMessageRejectedStatus
    Unauthorized,  // 401: entry unchanged
    Transient,     // other status, an answer that is not a Message, or a failed save
};

// Applies the service's answer to the post of `sent` (a copy of the entry that was posted).
SendOutcome apply_send_answer(ChatStorage& storage, const Pending& sent, int http_status, std::string_view body);

}  // namespace yurn
