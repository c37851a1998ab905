// Feeds arbitrary bytes to the record readers. Whatever reads must write, and what is written must
// read back, from bytes and from a parsed value, as the same record. The stored files (settings,
// saved login, chat storage) go through the writer the program saves them with.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "records/account_records.hpp"
#include "records/chat_records.hpp"
#include "records/json.hpp"
#include "records/media_records.hpp"
#include "records/sample_record.hpp"
#include "records/settings_records.hpp"
#include "records/update_records.hpp"

namespace {

using namespace yurn;

[[noreturn]] void broken(const char* what, std::string_view bytes) {
    std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(bytes.size()), bytes.data());
    std::abort();
}

// A float that went through a double on the parsed-value path may land one step away.
bool same(const test::Sample& a, const test::Sample& b) {
    if (a == b) return true;
    test::Sample c = b;
    if (std::nextafter(a.f32, b.f32) == b.f32) c.f32 = a.f32;
    return a == c;
}
template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}

template <class T, class FromBytes, class FromValue>
void check(std::string_view bytes, FromBytes from_bytes, FromValue from_value) {
    auto first = from_bytes(bytes);
    if (!first.ok()) return;
    for (bool pretty : {false, true}) {
        auto written = pretty ? write_json_pretty(*first) : write_json(*first);
        if (!written.ok()) broken("a record that was read failed to write", bytes);
        auto again = from_bytes(*written);
        if (!again.ok() || !(*again == *first)) broken("a written record read back differently", *written);
        auto value = nlohmann::json::parse(*written, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) broken("a written record is not JSON", *written);
        auto from_parsed = from_value(value);
        if (!from_parsed.ok() || !same(*from_parsed, *first)) broken("a parsed value read differently", *written);
    }
}

// The reader's own lexer gives up on anything it doubts and lets nlohmann's parser read; the two
// must never disagree about a record or a failure.
template <class R>
void check_lexers_agree(std::string_view bytes) {
    R quick{};
    R parsed{};
    const auto a = json::detail::read_bytes(bytes, &quick, json::type_of<R>());
    const auto b = json::detail::read_bytes_by_parser(bytes, &parsed, json::type_of<R>());
    if (a.has_value() != b.has_value()) broken("the reader's lexer and the parser disagree", bytes);
    if (a && a->describe() != b->describe()) broken("the reader's lexer and the parser fail differently", bytes);
    if (!a && !(quick == parsed)) broken("the reader's lexer and the parser read differently", bytes);
}

template <class R>
void check_record(std::string_view bytes) {
    check_lexers_agree<R>(bytes);
    check<R>(bytes, [](std::string_view b) { return read_json<R>(b); },
             [](const nlohmann::json& v) { return read_json_value<R>(v); });
}

template <class R>
void check_list(std::string_view bytes) {
    check<std::vector<R>>(bytes, [](std::string_view b) { return read_json_list<R>(b); },
                          [](const nlohmann::json& v) { return read_json_list<R>(v); });
}

// One stored file: read, save with its own writer, and read the saved bytes again, from bytes and
// from a parsed value.
template <class R, class Read, class Write>
void check_file(std::string_view bytes, Read read, Write write) {
    auto first = read(bytes);
    if (!first.ok()) return;
    std::string written;
    if constexpr (std::is_same_v<decltype(write(*first)), std::string>) {
        written = write(*first);
    } else {
        auto result = write(*first);
        if (!result.ok()) broken("a read file failed to write", bytes);
        written = std::move(result).value();
    }
    auto again = read(written);
    if (!again.ok() || !(*again == *first)) broken("a saved file read back differently", written);
    auto value = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) broken("a saved file is not JSON", written);
    auto from_parsed = read_json_value<R>(value);
    if (!from_parsed.ok() || !(*from_parsed == *first)) broken("a saved file read differently as a parsed value", written);
}

// Reading the chat storage sorts each room and keeps the first of each id; everything else is
// left as the plain record reader found it.
void check_normalised(std::string_view bytes) {
    auto raw = read_json<Cache>(bytes);
    auto cache = read_chat_cache(bytes);
    if (raw.ok() != cache.ok()) broken("the chat storage reader and the record reader disagree", bytes);
    if (!raw.ok()) return;
    if (raw->outbox != cache->outbox || raw->rooms.size() != cache->rooms.size())
        broken("reading the chat storage changed more than the message order", bytes);
    for (const auto& [yurn, room] : cache->rooms) {
        auto from = raw->rooms.find(yurn);
        if (from == raw->rooms.end() || from->second.cursor != room.cursor || from->second.members != room.members ||
            from->second.next_before != room.next_before)
            broken("reading the chat storage changed more than the message order", bytes);
        for (std::size_t i = 1; i < room.messages.size(); ++i)
            if (!(room.messages[i - 1].id < room.messages[i].id)) broken("a read room is not strictly ascending", bytes);
        std::set<std::uint64_t> seen;
        for (const Message& m : from->second.messages) {
            if (!seen.insert(m.id).second) continue;
            auto kept = std::lower_bound(room.messages.begin(), room.messages.end(), m.id,
                                         [](const Message& a, std::uint64_t id) { return a.id < id; });
            if (kept == room.messages.end() || !(*kept == m)) broken("a read room lost or changed a message", bytes);
        }
        if (seen.size() != room.messages.size()) broken("a read room gained a message", bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_record<test::Sample>(bytes);
    check_record<Envelope>(bytes);
    check_record<Release>(bytes);
    check_record<Ticket>(bytes);
    check_list<test::Inner>(bytes);
    check_list<Reference>(bytes);

    check_file<Saved>(bytes, [](std::string_view b) { return read_json<Saved>(b); },
                      [](const Saved& s) { return write_json_pretty(s); });
    check_file<Session>(bytes, [](std::string_view b) { return read_json<Session>(b); }, write_session);
    check_file<Cache>(bytes, read_chat_cache, [](const Cache& c) {
        // The saver reuses one buffer; whatever it held before must not leak into the next file.
        static std::string reused;
        write_chat_cache(c, reused);
        if (reused != write_chat_cache(c)) broken("the reused-buffer encoder wrote other bytes", reused);
        return reused;
    });
    check_normalised(bytes);
    check_lexers_agree<Cache>(bytes);
    check_lexers_agree<Saved>(bytes);

    // The parsed-value readers on whatever the parser accepts, duplicates and all.
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        (void)read_json_value<test::Sample>(value);
        (void)read_json_value<Ticket>(value);
        (void)read_json_list<Reference>(value);
        (void)read_json_value<Saved>(value);
        (void)read_json_value<Session>(value);
        (void)read_json_value<Cache>(value);
    }
    return 0;
}
