#pragma once
// A Yurn's chat as the service gives it, and the account's chat storage file "chat.json".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/json.hpp"
#include "records/yurn_records.hpp"

namespace yurn {

// One chat message.
struct Message {
    std::uint64_t id = 0;
    std::string user_id;
    std::string body;
    std::int64_t created_at = 0;  // Unix time in milliseconds
    std::optional<std::string> client_message_id;  // the outbox id the sender gave it

    bool operator==(const Message&) const = default;
};
const json::RecordSchema& json_record(const Message*);

// One page of a Yurn's history; only read. The cursor keys are camel-case on the wire.
struct Page {
    std::vector<Message> messages;
    std::optional<std::uint64_t> next_before;  // "nextBefore": absent when nothing older exists
    std::optional<std::uint64_t> next_after;   // "nextAfter": absent on the newest page

    bool operator==(const Page&) const = default;
};
const json::RecordSchema& json_record(const Page*);

// The stored chat of one Yurn.
struct Room {
    std::uint64_t cursor = 0;           // highest message id seen; 0: none yet
    std::vector<Message> messages;      // ascending by id, no two with the same id
    std::vector<Member> members;        // as last fetched
    std::optional<std::uint64_t> next_before;  // where older history continues

    bool operator==(const Room&) const = default;
};
const json::RecordSchema& json_record(const Room*);

// One queued outgoing message.
struct Pending {
    std::string id;    // the client message id
    std::string yurn;  // the Yurn it goes to
    std::string body;  // already trimmed
    std::optional<std::string> error;  // the rejection sentence; absent while it may still be sent

    bool operator==(const Pending&) const = default;
};
const json::RecordSchema& json_record(const Pending*);

// The whole of "chat.json".
struct Cache {
    std::map<std::string, Room> rooms;  // keyed by Yurn id, in byte order
    std::vector<Pending> outbox;        // queue order: the first entry is sent first

    bool operator==(const Cache&) const = default;
};
const json::RecordSchema& json_record(const Cache*);

// The history answer.
Result<Page, JsonError> read_chat_page(std::string_view bytes);

// The answer of a sent message.
Result<Message, JsonError> read_chat_message(std::string_view bytes);

// The "message" member of a live "message.created" event.
Result<Message, JsonError> read_chat_message_value(const nlohmann::json& value);

// The content of "chat.json". Each room comes back in the order the rest of the program relies
// on (see normalize_room_messages), whatever a hand-edited or older file held.
Result<Cache, JsonError> read_chat_cache(std::string_view bytes);

// The compact bytes of "chat.json"; nothing a Cache can hold fails to write.
std::string write_chat_cache(const Cache& cache);

// The same bytes in place of out's content, keeping its capacity: the storage is written whole on
// every save, so its encoder reuses one buffer and writes the records directly.
void write_chat_cache(const Cache& cache, std::string& out);

// Sorts the messages by id, ascending, and keeps only the first of several with the same id,
// as the merge of a new message does.
void normalize_room_messages(Room& room);

}  // namespace yurn
