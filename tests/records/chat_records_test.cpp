#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chat_records.hpp"

namespace yurn {
namespace {

struct Malformed {
    const char* input;
    JsonErrorKind kind;
};

void expect_refused(const std::vector<Malformed>& cases, const std::function<std::optional<JsonError>(std::string_view)>& read) {
    for (const Malformed& c : cases) {
        const auto error = read(c.input);
        ASSERT_TRUE(error.has_value()) << "read: " << c.input;
        EXPECT_EQ(error->kind, c.kind) << c.input << " -> " << error->describe();
    }
}

template <class R>
std::optional<JsonError> error_of(const Result<R, JsonError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

TEST(ChatMessage, MalformedFormsFail) {
    expect_refused(
        {
            {R"({"user_id":"u","body":"b","created_at":1})", JsonErrorKind::MissingKey},
            {R"({"id":1,"body":"b","created_at":1})", JsonErrorKind::MissingKey},
            {R"({"id":1,"user_id":"u","created_at":1})", JsonErrorKind::MissingKey},
            {R"({"id":1,"user_id":"u","body":"b"})", JsonErrorKind::MissingKey},
            {R"({"id":-1,"user_id":"u","body":"b","created_at":1})", JsonErrorKind::OutOfRange},
            {R"({"id":1.5,"user_id":"u","body":"b","created_at":1})", JsonErrorKind::WrongKind},
            {R"({"id":1e3,"user_id":"u","body":"b","created_at":1})", JsonErrorKind::WrongKind},
            {R"({"id":"5","user_id":"u","body":"b","created_at":1})", JsonErrorKind::WrongKind},
            {R"({"id":18446744073709551616,"user_id":"u","body":"b","created_at":1})", JsonErrorKind::OutOfRange},
            {R"({"id":1,"user_id":5,"body":"b","created_at":1})", JsonErrorKind::WrongKind},
            {R"({"id":1,"user_id":"u","body":null,"created_at":1})", JsonErrorKind::WrongKind},
            {R"({"id":1,"user_id":"u","body":"b","created_at":9223372036854775808})", JsonErrorKind::OutOfRange},
            {R"({"id":1,"user_id":"u","body":"b","created_at":"1"})", JsonErrorKind::WrongKind},
            {R"({"id":1,"user_id":"u","body":"b","created_at":1,"client_message_id":7})", JsonErrorKind::WrongKind},
            {R"({"id":1,"user_id":"u","body":"b","created_at":1,"client_message_id":nul})", JsonErrorKind::Syntax},
            {R"({"id":1,"user_id":"u","body":"b","body":"c","created_at":1})", JsonErrorKind::DuplicateKey},
            {R"({"id":1,"user_id":"u","body":"b","created_at":1} {})", JsonErrorKind::TrailingCharacters},
            {R"({"id":1,"user_id":"u","body":"b","created_at":1)", JsonErrorKind::EndOfInput},
            {R"("a message")", JsonErrorKind::WrongKind},
            // The array form needs every value but trailing defaulted ones, and none beyond the five.
            {R"([1,"u","b",2])", JsonErrorKind::MissingKey},
            {R"([1,"u","b",2,null,3])", JsonErrorKind::WrongKind},
        },
        [](std::string_view in) { return error_of(read_chat_message(in)); });
}

TEST(ChatMessage, ReadsEveryAcceptedForm) {
    const Message expected{18446744073709551615u, "u1", "hi", -1700000000000, std::nullopt};
    for (const char* in : {
             R"({"id":18446744073709551615,"user_id":"u1","body":"hi","created_at":-1700000000000})",
             R"( {"created_at":-1700000000000,"client_message_id":null,"body":"hi","user_id":"u1","id":18446744073709551615} )",
             R"({"id":18446744073709551615,"user_id":"u1","body":"hi","created_at":-1700000000000,"extra":{"x":[1,2]},"extra":3})",
             R"({"id":18446744073709551615,"user_id":"u1","body":"hi","created_at":-1700000000000,"Body":5})",
             R"([18446744073709551615,"u1","hi",-1700000000000,null])",
         }) {
        auto read = read_chat_message(in);
        ASSERT_TRUE(read.ok()) << in << ": " << read.error().describe();
        EXPECT_EQ(*read, expected) << in;
    }
}

TEST(ChatMessage, ReadFromAParsedEventMemberBySameRules) {
    const auto event = nlohmann::json::parse(
        R"({"type":"message.created","message":{"id":7,"user_id":"u","body":"b","created_at":-5,"client_message_id":"c-1"}})");
    auto read = read_chat_message_value(event.at("message"));
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (Message{7, "u", "b", -5, "c-1"}));

    for (const char* member : {R"({"id":-1,"user_id":"u","body":"b","created_at":1})",
                               R"({"id":1.5,"user_id":"u","body":"b","created_at":1})",
                               R"({"id":"1","user_id":"u","body":"b","created_at":1})",
                               R"({"id":1,"user_id":"u","body":"b"})"}) {
        EXPECT_FALSE(read_chat_message_value(nlohmann::json::parse(member)).ok()) << member;
    }
}

TEST(ChatPage, CursorsAreCamelCaseAndOptional) {
    auto bare = read_chat_page(R"({"messages":[]})");
    ASSERT_TRUE(bare.ok()) << bare.error().describe();
    EXPECT_EQ(*bare, Page{});

    auto full = read_chat_page(
        R"({"messages":[{"id":2,"user_id":"a","body":"x","created_at":0},{"id":1,"user_id":"b","body":"y","created_at":0}],)"
        R"("nextBefore":1,"nextAfter":null,"next_before":99})");
    ASSERT_TRUE(full.ok()) << full.error().describe();
    ASSERT_EQ(full->messages.size(), 2u);
    EXPECT_EQ(full->messages[0].id, 2u);  // the service's order is kept
    EXPECT_EQ(full->next_before, std::optional<std::uint64_t>(1));
    EXPECT_EQ(full->next_after, std::nullopt);

    expect_refused(
        {
            {R"({})", JsonErrorKind::MissingKey},
            {R"({"nextBefore":1})", JsonErrorKind::MissingKey},
            {R"({"messages":null})", JsonErrorKind::WrongKind},
            {R"({"messages":[{"id":1,"user_id":"u","body":"b"}]})", JsonErrorKind::MissingKey},
            {R"({"messages":[],"nextBefore":-1})", JsonErrorKind::OutOfRange},
            {R"({"messages":[],"nextAfter":2.5})", JsonErrorKind::WrongKind},
            {R"({"messages":[]}])", JsonErrorKind::TrailingCharacters},
        },
        [](std::string_view in) { return error_of(read_chat_page(in)); });
}

TEST(ChatCache, MalformedFormsFailAsAWhole) {
    expect_refused(
        {
            {R"({"outbox":[]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{}})", JsonErrorKind::MissingKey},
            {R"({"rooms":[],"outbox":[]})", JsonErrorKind::WrongKind},
            {R"({"rooms":{},"outbox":{}})", JsonErrorKind::WrongKind},
            {R"({"rooms":{},"rooms":{},"outbox":[]})", JsonErrorKind::DuplicateKey},
            {R"({"rooms":{"y":{"members":[]}},"outbox":[]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{"y":{"messages":[]}},"outbox":[]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{"y":{"cursor":-1,"messages":[],"members":[]}},"outbox":[]})", JsonErrorKind::OutOfRange},
            {R"({"rooms":{"y":{"cursor":1.5,"messages":[],"members":[]}},"outbox":[]})", JsonErrorKind::WrongKind},
            {R"({"rooms":{"y":{"cursor":null,"messages":[],"members":[]}},"outbox":[]})", JsonErrorKind::WrongKind},
            {R"({"rooms":{"y":{"messages":[],"members":[],"next_before":-2}},"outbox":[]})", JsonErrorKind::OutOfRange},
            {R"({"rooms":{"y":{"messages":[],"members":[],"next_before":0.5}},"outbox":[]})", JsonErrorKind::WrongKind},
            {R"({"rooms":{"y":{"messages":[{"id":1,"body":"b","created_at":1}],"members":[]}},"outbox":[]})",
             JsonErrorKind::MissingKey},
            {R"({"rooms":{"y":{"messages":[{"id":-1,"user_id":"u","body":"b","created_at":1}],"members":[]}},"outbox":[]})",
             JsonErrorKind::OutOfRange},
            {R"({"rooms":{"y":{"messages":[],"members":[{"id":"m"}]}},"outbox":[]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{"y":{"messages":[],"members":[{"id":"m","name":"n","owner":null}]}},"outbox":[]})",
             JsonErrorKind::WrongKind},
            {R"({"rooms":{},"outbox":[{"yurn":"y","body":"b"}]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{},"outbox":[{"id":"p","body":"b"}]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{},"outbox":[{"id":"p","yurn":"y"}]})", JsonErrorKind::MissingKey},
            {R"({"rooms":{},"outbox":[{"id":"p","yurn":"y","body":"b","error":false}]})", JsonErrorKind::WrongKind},
            {R"({"rooms":{"y":{"messages":[],"members":[]}},"outbox":[]}x)", JsonErrorKind::TrailingCharacters},
            {"", JsonErrorKind::EndOfInput},
            {R"({"rooms":{},"outbox":[])", JsonErrorKind::EndOfInput},
        },
        [](std::string_view in) { return error_of(read_chat_cache(in)); });
}

TEST(ChatCache, EmptyStorageIsTwentyFourBytes) {
    const std::string empty = R"({"rooms":{},"outbox":[]})";
    EXPECT_EQ(write_chat_cache(Cache{}), empty);
    EXPECT_EQ(empty.size(), 24u);
    auto back = read_chat_cache(empty);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, Cache{});
}

TEST(ChatCache, WrittenByteForByteAndReadBack) {
    Cache cache;
    // Created out of order: written in byte order of the Yurn ids ("Z" < "a" < "b").
    cache.rooms["b"] = Room{};
    cache.rooms["a"] = Room{
        42,
        {Message{1, "u1", "say \"hi\"\n\tnow \x7f caf\xc3\xa9 \xf0\x9f\x8e\x89", -3, std::nullopt},
         Message{42, "u2", "\\", 1700000000000, "c-9"}},
        {Member{"u1", "One", true}, Member{"u2", "Two", false}},
        7,
    };
    cache.rooms["Z"] = Room{};
    cache.outbox = {Pending{"c-1", "a", "first", std::nullopt},
                    Pending{"c-2", "b", "second", "Message rejected. Check access or message length."}};

    const std::string expected =
        R"({"rooms":{)"
        R"("Z":{"cursor":0,"messages":[],"members":[],"next_before":null},)"
        R"("a":{"cursor":42,"messages":[)"
        R"({"id":1,"user_id":"u1","body":"say \"hi\"\n\tnow )" "\x7f" R"( café 🎉","created_at":-3,"client_message_id":null},)"
        R"({"id":42,"user_id":"u2","body":"\\","created_at":1700000000000,"client_message_id":"c-9"}],)"
        R"("members":[{"id":"u1","name":"One","owner":true},{"id":"u2","name":"Two","owner":false}],"next_before":7},)"
        R"("b":{"cursor":0,"messages":[],"members":[],"next_before":null}},)"
        R"("outbox":[{"id":"c-1","yurn":"a","body":"first","error":null},)"
        R"({"id":"c-2","yurn":"b","body":"second","error":"Message rejected. Check access or message length."}]})";
    const std::string written = write_chat_cache(cache);
    EXPECT_EQ(written, expected);

    auto back = read_chat_cache(written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, cache);
    EXPECT_EQ(write_chat_cache(*back), expected);
}

// The storage's own encoder must give the generic record writer's bytes for anything a Cache
// holds, whatever its buffer held before.
TEST(ChatCache, StorageEncoderWritesTheRecordWritersBytes) {
    std::string every_control;
    for (char c = 0; c < 0x20; ++c) every_control += c;
    const std::string awkward = every_control + "\"\\/\x7f caf\xc3\xa9 \xf0\x9f\x8e\x89" + every_control;

    Cache cache;
    cache.rooms[""] = Room{};
    cache.rooms[awkward] = Room{
        UINT64_MAX,
        {Message{0, "", "", INT64_MIN, std::nullopt}, Message{1, awkward, awkward, INT64_MAX, awkward},
         Message{UINT64_MAX, "u", std::string(5000, '\n'), 0, ""}},
        {Member{awkward, "", true}, Member{"", awkward, false}},
        0,
    };
    for (int room = 0; room < 40; ++room) {
        Room& many = cache.rooms["y" + std::to_string(room)];
        many.next_before = UINT64_MAX - room;
        for (std::uint64_t id = 1; id <= 200; ++id)
            many.messages.push_back(Message{id, "u" + std::to_string(id % 7), "message " + std::to_string(id), 1, std::nullopt});
    }
    cache.outbox = {Pending{awkward, awkward, awkward, awkward}, Pending{"", "", "", std::nullopt}};

    const Cache caches[] = {Cache{}, cache};
    for (const Cache& c : caches) {
        const auto generic = write_json(c);
        ASSERT_TRUE(generic.ok());
        EXPECT_EQ(write_chat_cache(c), *generic);
        // A reused buffer that held a longer text, and one that must grow many times.
        std::string reused(3 * generic->size(), 'x');
        write_chat_cache(c, reused);
        EXPECT_EQ(reused, *generic);
        std::string small;
        write_chat_cache(c, small);
        EXPECT_EQ(small, *generic);
    }
}

TEST(ChatCache, AbsentAndDefaultedKeysComeBackInFull) {
    // No cursor, no next_before, no client_message_id, no error, no owner: each written back in full.
    auto read = read_chat_cache(
        R"({"outbox":[{"body":"b","yurn":"y","id":"p"}],)"
        R"("rooms":{"y":{"members":[{"name":"n","id":"m"}],"messages":[{"created_at":5,"body":"b","user_id":"u","id":3}]},)"
        R"("z":{"messages":[],"members":[],"next_before":null}}})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->rooms.at("y").cursor, 0u);
    EXPECT_EQ(read->rooms.at("y").next_before, std::nullopt);
    EXPECT_EQ(read->rooms.at("z"), Room{});
    EXPECT_EQ(read->outbox.at(0).error, std::nullopt);
    EXPECT_EQ(write_chat_cache(*read),
              R"({"rooms":{"y":{"cursor":0,"messages":[{"id":3,"user_id":"u","body":"b","created_at":5,"client_message_id":null}],)"
              R"("members":[{"id":"m","name":"n","owner":false}],"next_before":null},)"
              R"("z":{"cursor":0,"messages":[],"members":[],"next_before":null}},)"
              R"("outbox":[{"id":"p","yurn":"y","body":"b","error":null}]})");
}

TEST(ChatCache, UnknownKeysAreSkippedAndGoneAfterSaving) {
    auto read = read_chat_cache(
        R"({"version":2,"rooms":{"y":{"pinned":[1,{"a":null}],"messages":[{"id":1,"user_id":"u","body":"b","created_at":0,)"
        R"("edited":true}],"members":[{"id":"m","name":"n","avatar":"x"}]}},"outbox":[{"id":"p","yurn":"y","body":"b",)"
        R"("tries":3}],"Rooms":{}})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(write_chat_cache(*read),
              R"({"rooms":{"y":{"cursor":0,"messages":[{"id":1,"user_id":"u","body":"b","created_at":0,"client_message_id":null}],)"
              R"("members":[{"id":"m","name":"n","owner":false}],"next_before":null}},)"
              R"("outbox":[{"id":"p","yurn":"y","body":"b","error":null}]})");
}

TEST(ChatCache, RepeatedRoomKeepsTheLaterOne) {
    auto read = read_chat_cache(
        R"({"rooms":{"y":{"cursor":1,"messages":[],"members":[]},"x":{"messages":[],"members":[]},)"
        R"("y":{"cursor":2,"messages":[],"members":[]}},"outbox":[]})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    ASSERT_EQ(read->rooms.size(), 2u);
    EXPECT_EQ(read->rooms.at("y").cursor, 2u);
}

TEST(ChatCache, ARejectedMessageKeepsItsErrorThroughARestart) {
    Cache cache;
    cache.outbox = {Pending{"p1", "y", "sendable", std::nullopt}, Pending{"p2", "y", "refused", "Rejected."}};
    auto back = read_chat_cache(write_chat_cache(cache));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->outbox, cache.outbox);
}

TEST(ChatCache, RoomOutOfOrderIsSortedAndKeepsTheFirstOfEqualIds) {
    // A hand-edited or damaged file; the merge of new messages relies on ascending unique ids.
    auto read = read_chat_cache(
        R"({"rooms":{"y":{"messages":[)"
        R"({"id":3,"user_id":"u","body":"first three","created_at":0},)"
        R"({"id":1,"user_id":"u","body":"one","created_at":0},)"
        R"({"id":3,"user_id":"u","body":"second three","created_at":0},)"
        R"({"id":2,"user_id":"u","body":"two","created_at":0}],"members":[]}},"outbox":[]})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    const auto& messages = read->rooms.at("y").messages;
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].body, "one");
    EXPECT_EQ(messages[1].body, "two");
    EXPECT_EQ(messages[2].body, "first three");
}

TEST(ChatRoom, NormalizeLeavesAnOrderedRoomAlone) {
    Room room;
    room.messages = {Message{1, "u", "a", 0, {}}, Message{5, "u", "b", 0, {}}, Message{9, "u", "c", 0, {}}};
    const Room before = room;
    normalize_room_messages(room);
    EXPECT_EQ(room, before);

    room.messages = {Message{9, "u", "c", 0, {}}, Message{9, "u", "d", 0, {}}};
    normalize_room_messages(room);
    ASSERT_EQ(room.messages.size(), 1u);
    EXPECT_EQ(room.messages[0].body, "c");
}

}  // namespace
}  // namespace yurn
