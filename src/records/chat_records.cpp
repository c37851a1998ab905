#include "records/chat_records.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>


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

namespace {

// The record writer's compact bytes for the records of a Cache, spelled out and written through a
// pointer: the generic writer walks the field lists and appends piece by piece, which costs several
// times as much on a store of 10,000 messages. Each record makes room for its worst case first.
class CacheWriter {
    // Whether any of the eight bytes is below 0x20, a quote or a backslash (exact, no false alarms).
    static constexpr bool needs_escape(std::uint64_t word) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        const auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        return (((word - ones * 0x20) & ~word & highs) | zero_byte(word ^ (ones * '"')) |
                zero_byte(word ^ (ones * '\\'))) != 0;
    }

public:
    explicit CacheWriter(std::string& out) : out_(out) { out_.resize(std::max(out_.size(), std::size_t{4096})); }
    ~CacheWriter() { out_.resize(end_); }

    void reserve(std::size_t bytes) {
        if (out_.size() - end_ < bytes) out_.resize(std::max(out_.size() * 2, end_ + bytes));
    }
    void raw(std::string_view text) {
        std::memcpy(out_.data() + end_, text.data(), text.size());
        end_ += text.size();
    }
    template <class N>
    void number(N value) {
        end_ = static_cast<std::size_t>(std::to_chars(out_.data() + end_, out_.data() + out_.size(), value).ptr - out_.data());
    }
    // The escapes of json::append_string. Messages rarely need one: eight bytes are checked and
    // copied at a time until one of them does.
    void text(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        char* at = out_.data() + end_;
        *at++ = '"';
        const char* in = text.data();
        const char* const end = in + text.size();
        while (in != end) {
            for (std::uint64_t word; end - in >= 8; in += 8, at += 8) {
                std::memcpy(&word, in, 8);
                if (needs_escape(word)) break;
                std::memcpy(at, &word, 8);
            }
            if (in == end) break;
            const auto c = static_cast<unsigned char>(*in++);
            if (c >= 0x20 && c != '"' && c != '\\') {
                *at++ = static_cast<char>(c);
                continue;
            }
            *at++ = '\\';
            switch (c) {
            case '"': *at++ = '"'; break;
            case '\\': *at++ = '\\'; break;
            case '\b': *at++ = 'b'; break;
            case '\t': *at++ = 't'; break;
            case '\n': *at++ = 'n'; break;
            case '\f': *at++ = 'f'; break;
            case '\r': *at++ = 'r'; break;
            default:
                std::memcpy(at, "u00", 3);
                at[3] = hex[c >> 4];
                at[4] = hex[c & 0xF];
                at += 5;
            }
        }
        *at++ = '"';
        end_ = static_cast<std::size_t>(at - out_.data());
    }
    void optional_text(const std::optional<std::string>& value) {
        if (value)
            text(*value);
        else
            raw("null");
    }

private:
    std::string& out_;
    std::size_t end_ = 0;
};

// Room for a string's worst case (every byte a \u00XX escape, and the quotes), and for a number.
constexpr std::size_t text_room(std::size_t size) { return size * 6 + 2; }
constexpr std::size_t text_room(const std::optional<std::string>& value) { return value ? text_room(value->size()) : 4; }
constexpr std::size_t kNumberRoom = 24;
constexpr std::size_t kKeysRoom = 96;  // the keys and punctuation of the largest record

void write_message(CacheWriter& w, const Message& message) {
    w.reserve(kKeysRoom + 2 * kNumberRoom + text_room(message.user_id.size()) + text_room(message.body.size()) +
              text_room(message.client_message_id));
    w.raw("{\"id\":");
    w.number(message.id);
    w.raw(",\"user_id\":");
    w.text(message.user_id);
    w.raw(",\"body\":");
    w.text(message.body);
    w.raw(",\"created_at\":");
    w.number(message.created_at);
    w.raw(",\"client_message_id\":");
    w.optional_text(message.client_message_id);
    w.raw("}");
}

void write_member(CacheWriter& w, const Member& member) {
    w.reserve(kKeysRoom + text_room(member.id.size()) + text_room(member.name.size()));
    w.raw("{\"id\":");
    w.text(member.id);
    w.raw(",\"name\":");
    w.text(member.name);
    w.raw(member.owner ? ",\"owner\":true}" : ",\"owner\":false}");
}

void write_pending(CacheWriter& w, const Pending& entry) {
    w.reserve(kKeysRoom + text_room(entry.id.size()) + text_room(entry.yurn.size()) + text_room(entry.body.size()) +
              text_room(entry.error));
    w.raw("{\"id\":");
    w.text(entry.id);
    w.raw(",\"yurn\":");
    w.text(entry.yurn);
    w.raw(",\"body\":");
    w.text(entry.body);
    w.raw(",\"error\":");
    w.optional_text(entry.error);
    w.raw("}");
}

template <class T>
void write_list(CacheWriter& w, const std::vector<T>& list, void (*write_one)(CacheWriter&, const T&)) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        w.reserve(1);
        w.raw(i == 0 ? "[" : ",");
        write_one(w, list[i]);
    }
    w.reserve(2);
    w.raw(list.empty() ? "[]" : "]");
}

void write_room(CacheWriter& w, const std::string& yurn, const Room& room) {
    w.reserve(kKeysRoom + text_room(yurn.size()) + kNumberRoom);
    w.text(yurn);
    w.raw(":{\"cursor\":");
    w.number(room.cursor);
    w.raw(",\"messages\":");
    write_list(w, room.messages, write_message);
    w.reserve(kKeysRoom + kNumberRoom);
    w.raw(",\"members\":");
    write_list(w, room.members, write_member);
    w.reserve(kKeysRoom + kNumberRoom);
    w.raw(",\"next_before\":");
    if (room.next_before)
        w.number(*room.next_before);
    else
        w.raw("null");
    w.raw("}");
}

}  // namespace

std::string write_chat_cache(const Cache& cache) {
    std::string out;
    write_chat_cache(cache, out);
    return out;
}

void write_chat_cache(const Cache& cache, std::string& out) {
    CacheWriter w(out);
    w.reserve(kKeysRoom);
    w.raw("{\"rooms\":{");
    bool first = true;
    for (const auto& [yurn, room] : cache.rooms) {
        w.reserve(1);
        if (!first) w.raw(",");
        first = false;
        write_room(w, yurn, room);
    }
    w.reserve(kKeysRoom);
    w.raw("},\"outbox\":");
    write_list(w, cache.outbox, write_pending);
    w.reserve(1);
    w.raw("}");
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
