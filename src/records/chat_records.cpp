#include "records/chat_records.hpp"

#include <algorithm>

#include "util/fatal.hpp"

namespace yurn {

const json::RecordSchema& json_record(const Message*) {
    static const json::RecordSchema schema{"Message", {
        json::required<&Message::id>("id"),
        json::required<&Message::user_id>("user_id"),
        json::required<&Message::body>("body"),
        json::required<&Message::created_at>("created_at"),
        json::optional<&Message::client_message_id>("client_message_id"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Page*) {
    static const json::RecordSchema schema{"Page", {
        json::required<&Page::messages>("messages"),
        json::optional<&Page::next_before>("nextBefore"),
        json::optional<&Page::next_after>("nextAfter"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Room*) {
    static const json::RecordSchema schema{"Room", {
        json::defaulted<&Room::cursor>("cursor"),
        json::required<&Room::messages>("messages"),
        json::required<&Room::members>("members"),
        json::optional<&Room::next_before>("next_before"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Pending*) {
    static const json::RecordSchema schema{"Pending", {
        json::required<&Pending::id>("id"),
        json::required<&Pending::yurn>("yurn"),
        json::required<&Pending::body>("body"),
        json::optional<&Pending::error>("error"),
    }};
    return schema;
}

const json::RecordSchema& json_record(const Cache*) {
    static const json::RecordSchema schema{"Cache", {
        json::required<&Cache::rooms>("rooms"),
        json::required<&Cache::outbox>("outbox"),
    }};
    return schema;
}

Result<Page, JsonError> read_chat_page(std::string_view bytes) { return read_json<Page>(bytes); }

Result<Message, JsonError> read_chat_message(std::string_view bytes) { return read_json<Message>(bytes); }

Result<Message, JsonError> read_chat_message_value(const nlohmann::json& value) { return read_json_value<Message>(value); }

Result<Cache, JsonError> read_chat_cache(std::string_view bytes) {
    auto cache = read_json<Cache>(bytes);
    if (!cache) return cache;
    // A room out of order would make the merge's duplicate check and the cursor logic misjudge
    // what is stored; put it right instead of dropping the whole account's chat.
    for (auto& [yurn, room] : cache->rooms) normalize_room_messages(room);
    return cache;
}

std::string write_chat_cache(const Cache& cache) {
    auto bytes = write_json(cache);
    // Only file paths and non-finite floats can fail to write, and a Cache holds neither.
    if (!bytes) fatal("chat storage failed to encode: " + bytes.error());
    return std::move(*bytes);
}

void normalize_room_messages(Room& room) {
    auto& messages = room.messages;
    if (std::adjacent_find(messages.begin(), messages.end(),
                           [](const Message& a, const Message& b) { return a.id >= b.id; }) == messages.end())
        return;  // already strictly ascending: the usual case
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.id < b.id; });
    messages.erase(std::unique(messages.begin(), messages.end(),
                               [](const Message& a, const Message& b) { return a.id == b.id; }),
                   messages.end());
}

}  // namespace yurn
