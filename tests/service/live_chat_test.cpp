// The live chat against scripted HTTP answers and an in-memory event socket, on a manual clock:
// members and history pages, the event stream's messages, typing both ways, the outbox drained
// one message per pass, the backoff after failures and the stop after access is removed.

#include "service/live_chat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/api_worker.hpp"
#include "service/fake_event_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/worker_stack.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeHttp;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string message_json(std::uint64_t id, std::string user = "u2", std::string body = "hi",
                         std::optional<std::string> client_id = std::nullopt) {
    Json m{{"id", id}, {"user_id", user}, {"body", body}, {"created_at", kNow}};
    if (client_id) m["client_message_id"] = *client_id;
    return m.dump();
}

std::string page_json(std::vector<std::uint64_t> ids, std::optional<std::uint64_t> next_before = std::nullopt,
                      std::optional<std::uint64_t> next_after = std::nullopt) {
    std::string out = R"({"messages":[)";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + message_json(ids[i]);
    out += "]";
    if (next_before) out += R"(,"nextBefore":)" + std::to_string(*next_before);
    if (next_after) out += R"(,"nextAfter":)" + std::to_string(*next_after);
    return out + "}";
}

std::string created(std::uint64_t id, std::string user = "u2", std::optional<std::string> client_id = std::nullopt) {
    return R"({"type":"message.created","yurn_id":"y1","message":)" + message_json(id, user, "hi", client_id) + "}";
}

std::vector<std::uint64_t> ids_of(const std::vector<Message>& messages) {
    std::vector<std::uint64_t> ids;
    for (const Message& m : messages) ids.push_back(m.id);
    return ids;
}

class LiveChatTest : public testing::Test {
protected:
    LiveChatTest() {
        http.on("GET", "/v1/yurns/y1/members", 200, R"({"members":[{"id":"u1","name":"Ann","owner":true}]})");
        http.on("GET", "/v1/yurns/y1/messages", 200, page_json({}));
        chat = open_live_chat(load_chat_storage_at(dir.path() / "chat.json", "u1"), clock);
    }

    void open(std::string_view yurn = "y1") { select_chat_yurn(chat, yurn, clock); }

    // One worker turn of the live chat.
    StreamPassOutcome turn() { return service_live_chat(chat, links, random); }

    // Opens y1 and runs turns until the socket is open; returns its connection.
    test::FakeConnection& connected() {
        open();
        EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
        EXPECT_TRUE(chat.socket);
        return sockets.last();
    }

    // Another chat of the same account, with a file of its own.
    LiveChat fresh_chat() {
        return open_live_chat(load_chat_storage_at(dir.path() / ("other-" + std::to_string(++files) + ".json"), "u1"),
                              clock);
    }

    ChatStorage reloaded() const { return load_chat_storage_at(dir.path() / "chat.json", "u1"); }

    ManualClock clock{kNow};
    test::TempDir dir;
    ServiceUrl origin = resolve_service_origin("https://chat.example").value();
    FakeHttp http;
    HttpSend send = http.sender();
    test::FakeSocketOpener sockets;
    EventSocketOpener opener = sockets.opener();
    StreamLinks links{origin, "tok-1", 1, send, opener, clock};
    std::uint64_t random_value = 0;
    RandomSource random = [this] { return random_value; };
    LiveChat chat;
    int files = 0;
};

// ---- history and connection -------------------------------------------------------------------

TEST_F(LiveChatTest, TheFirstPageHasNoCursorAndSetsWhereOlderHistoryContinues) {
    http.on("GET", "/v1/yurns/y1/messages", 200, page_json({50, 51}, 49));
    open();
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);

    EXPECT_EQ(http.urls("GET", "/v1/yurns/y1/messages"),
              std::vector<std::string>{"https://chat.example/v1/yurns/y1/messages?limit=100"});
    const Room& room = chat.storage.cache.rooms.at("y1");
    EXPECT_EQ(ids_of(room.messages), (std::vector<std::uint64_t>{50, 51}));
    EXPECT_EQ(room.cursor, 51u);
    EXPECT_EQ(room.next_before, 49u);
    EXPECT_EQ(room.members, (std::vector<Member>{{"u1", "Ann", true}}));
    EXPECT_EQ(sockets.urls, std::vector<std::string>{"wss://chat.example/v1/yurns/y1/events?after=51"});
    EXPECT_EQ(chat.status, kChatConnectingLiveStatus);
    // What was fetched is on disk.
    EXPECT_EQ(reloaded().cache.rooms.at("y1").cursor, 51u);
}

TEST_F(LiveChatTest, AStoredCursorAsksOnlyForWhatFollowsAndKeepsNextBefore) {
    chat.storage.cache.rooms["y1"].cursor = 57;
    chat.storage.cache.rooms["y1"].next_before = 3;
    http.on("GET", "/v1/yurns/y1/messages", 200, page_json({58}, 1));
    open();
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(http.urls("GET", "/v1/yurns/y1/messages"),
              std::vector<std::string>{"https://chat.example/v1/yurns/y1/messages?limit=100&after=57"});
    EXPECT_EQ(chat.storage.cache.rooms.at("y1").next_before, 3u);
    EXPECT_EQ(chat.storage.cache.rooms.at("y1").cursor, 58u);
}

TEST_F(LiveChatTest, APageWithMoreToComeEndsThePassAndTheNextPassContinuesAfterIt) {
    http.on("GET", "/v1/yurns/y1/messages", 200, page_json({1, 2}, std::nullopt, 3)).then(200, page_json({3}));
    open();
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_TRUE(sockets.urls.empty());
    EXPECT_TRUE(chat.history_needed);

    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(http.urls("GET", "/v1/yurns/y1/messages").back(),
              "https://chat.example/v1/yurns/y1/messages?limit=100&after=2");
    EXPECT_FALSE(chat.history_needed);
    EXPECT_EQ(sockets.urls, std::vector<std::string>{"wss://chat.example/v1/yurns/y1/events?after=3"});
}

TEST_F(LiveChatTest, AFullPageOfTheLongestMessagesLoadsHoweverTheServiceEscapesThem) {
    // 4,000 UTF-16 units of CJK text: 12,000 bytes as UTF-8, 24,000 as \u escapes.
    std::string raw;
    std::string escaped;
    for (std::size_t i = 0; i < kMessageBodyLimit; ++i) {
        raw += "\u8a9e";
        escaped += "\\u8a9e";
    }
    for (const std::string& body : {raw, escaped}) {
        std::string page = R"({"messages":[)";
        for (int id = 1; id <= 100; ++id)
            page += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id) + R"(,"user_id":"u2","body":")" + body +
                    R"(","created_at":1,"client_message_id":"c-)" + std::to_string(id) + R"("})";
        page += "]}";
        http.on("GET", "/v1/yurns/y1/messages", 200, page);
        LiveChat other = fresh_chat();
        select_chat_yurn(other, "y1", clock);
        EXPECT_EQ(live_chat_session(other, links), PassResult::Ok);
        const Room& room = other.storage.cache.rooms["y1"];
        ASSERT_EQ(room.messages.size(), 100u);
        EXPECT_EQ(room.messages.back().body, raw);
        EXPECT_TRUE(other.socket);  // the pass went on to connect
    }
}

TEST_F(LiveChatTest, APlainOriginUsesThePlainSocketSchemeAndAfterZeroWithoutARoom) {
    ServiceUrl plain = resolve_service_origin("http://127.0.0.1:8080").value();
    StreamLinks plain_links{plain, "tok-1", 1, send, opener, clock};
    http.on("GET", "/v1/yurns/y1/messages", 200, R"({"messages":[]})");
    chat.members_needed = false;
    open();
    chat.members_needed = false;
    EXPECT_EQ(live_chat_session(chat, plain_links), PassResult::Ok);
    ASSERT_EQ(sockets.urls.size(), 1u);
    EXPECT_EQ(sockets.urls[0], "ws://127.0.0.1:8080/v1/yurns/y1/events?after=0");
}

TEST_F(LiveChatTest, MemberAndHistoryAnswersMapToTheirOutcomes) {
    struct Case {
        std::uint16_t status;
        std::string body;
        PassResult expected;
    };
    for (const Case& c : std::vector<Case>{{401, "", PassResult::Unauthorized},
                                           {403, "", PassResult::AccessRemoved},
                                           {404, "", PassResult::AccessRemoved},
                                           {500, "", PassResult::Transient},
                                           {200, "not json", PassResult::Transient}}) {
        for (const char* route : {"/v1/yurns/y2/members", "/v1/yurns/y2/messages"}) {
            FakeHttp fresh;
            fresh.on("GET", "/v1/yurns/y2/members", 200, R"({"members":[]})");
            fresh.on("GET", "/v1/yurns/y2/messages", 200, page_json({}));
            fresh.on("GET", route, c.status, c.body);
            HttpSend fresh_send = fresh.sender();
            StreamLinks fresh_links{origin, "tok-1", 1, fresh_send, opener, clock};
            LiveChat other = fresh_chat();
            select_chat_yurn(other, "y2", clock);
            EXPECT_EQ(live_chat_session(other, fresh_links), c.expected) << route << " " << c.status;
            EXPECT_FALSE(other.socket);
        }
    }
    FakeHttp silent;
    HttpSend silent_send = silent.sender();
    StreamLinks silent_links{origin, "tok-1", 1, silent_send, opener, clock};
    open();
    EXPECT_EQ(live_chat_session(chat, silent_links), PassResult::Transient);
}

TEST_F(LiveChatTest, SocketOpenFailuresMapToTheirOutcomes) {
    for (auto [failure, expected] : std::vector<std::pair<EventSocketFailure, PassResult>>{
             {EventSocketFailure::Unauthorized, PassResult::Unauthorized},
             {EventSocketFailure::NotFound, PassResult::AccessRemoved},
             {EventSocketFailure::Other, PassResult::Transient}}) {
        LiveChat other = fresh_chat();
        select_chat_yurn(other, "y1", clock);
        sockets.fail_next(failure);
        EXPECT_EQ(live_chat_session(other, links), expected);
    }
}

// ---- the event stream -------------------------------------------------------------------------

TEST_F(LiveChatTest, ReadyMakesTheChatLiveWithItsScreenTypingAndName) {
    test::FakeConnection& socket = connected();
    chat.backoff = 8;
    socket.text(R"({"type":"ready","yurn_id":"y1",
        "screen":{"epoch":"e1","revision":2,"yurn_id":"y1","status":"ready","share":null},
        "typing":{"yurn_id":"y1","epoch":"t1","revision":1,"users":[{"id":"u2","name":"Bo","owner":false}]},
        "yurn":{"id":"y1","name":"  Renamed "}})");
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.status, kChatConnectedStatus);
    EXPECT_EQ(chat.backoff, 1u);
    ASSERT_TRUE(chat.screen);
    EXPECT_EQ(chat.screen->revision, 2u);
    EXPECT_EQ(chat.typing_users, (std::vector<Member>{{"u2", "Bo", false}}));
    EXPECT_EQ(chat.yurn_name, "  Renamed ");
    EXPECT_EQ(chat_snapshot(chat).snapshot.yurn_name, "  Renamed ");
}

TEST_F(LiveChatTest, ReadyShowsTheRejectionLineWhileAnyQueuedMessageIsRejected) {
    chat.storage.cache.outbox.push_back(Pending{"m1", "y9", "x", std::string(kMessageRejected)});
    test::FakeConnection& socket = connected();
    socket.text(R"({"type":"ready","yurn_id":"y1"})");
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.status, kQueuedMessageRejectedStatus);
}

TEST_F(LiveChatTest, BadEventsBreakTheConnectionWhileUnknownTypesAreSkipped) {
    struct Case {
        std::string text;
        PassResult expected;
    };
    const std::vector<Case> cases{
        {"not json", PassResult::Transient},
        {R"({"type":"ready","yurn_id":"y2"})", PassResult::Transient},
        {R"({"type":"ready"})", PassResult::Transient},
        {R"({"type":"ready","yurn_id":"y1","screen":null})", PassResult::Transient},
        {R"({"type":"ready","yurn_id":"y1","yurn":{"id":"y1","name":"   "}})", PassResult::Transient},
        {R"({"type":"yurn.updated","yurn_id":"y1","yurn":{"id":"y2","name":"N"}})", PassResult::Transient},
        {R"({"type":"typing.updated","yurn_id":"y1","epoch":"t","revision":-1})", PassResult::Transient},
        {R"({"type":"message.created","yurn_id":"y1","message":{"id":"x"}})", PassResult::Transient},
        {R"({"type":"screen.updated","yurn_id":"y1","epoch":"e","revision":1,"status":"odd"})", PassResult::Transient},
        {R"({"type":"confetti","yurn_id":"y1"})", PassResult::Ok},
        {R"({"type":7,"yurn_id":"y1"})", PassResult::Ok},
        {R"({"yurn_id":"y1"})", PassResult::Ok},
    };
    for (const Case& c : cases) {
        LiveChat other = fresh_chat();
        select_chat_yurn(other, "y1", clock);
        ASSERT_EQ(live_chat_session(other, links), PassResult::Ok);
        sockets.last().text(c.text);
        sockets.last().text(created(9));
        EXPECT_EQ(live_chat_session(other, links), c.expected) << c.text;
        // Reading goes on after a skipped event.
        if (c.expected == PassResult::Ok) {
            EXPECT_EQ(other.storage.cache.rooms["y1"].cursor, 9u) << c.text;
        }
    }
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(LiveChatTest, EventsNestedTooDeeplyBreakTheConnectionOnTheWorkersStack) {
    const std::string typing = R"({"type":"typing.updated","yurn_id":"y1","epoch":"t","revision":1,"users":[])";
    struct Case {
        std::string text;
        PassResult expected;
    };
    const std::vector<Case> cases{
        {typing + R"(,"zz":)" + nested(126) + "}", PassResult::Ok},
        {typing + R"(,"zz":)" + nested(127) + "}", PassResult::Transient},
        // About 40 KB of brackets where the roster is read.
        {R"({"type":"typing.updated","yurn_id":"y1","epoch":"t","revision":1,"users":)" + nested(20'000) + "}",
         PassResult::Transient},
    };
    test::run_on_stack(kApiWorkerStackSize, [&] {
        for (const Case& c : cases) {
            LiveChat other = fresh_chat();
            select_chat_yurn(other, "y1", clock);
            ASSERT_EQ(live_chat_session(other, links), PassResult::Ok);
            sockets.last().text(c.text);
            EXPECT_EQ(live_chat_session(other, links), c.expected) << c.text.substr(0, 120);
        }
    });
}

TEST_F(LiveChatTest, AnOlderMessageIsInsertedInOrderAndTheCursorStays) {
    test::FakeConnection& socket = connected();
    chat.members_needed = false;
    socket.text(created(20));
    socket.text(created(10));
    socket.text(created(20));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    const Room& room = chat.storage.cache.rooms.at("y1");
    EXPECT_EQ(ids_of(room.messages), (std::vector<std::uint64_t>{10, 20}));
    EXPECT_EQ(room.cursor, 20u);
    EXPECT_TRUE(chat.members_needed);  // the next pass refreshes who is in the Yurn
}

TEST_F(LiveChatTest, AScreenUpdateOfTheSameEpochMustBeNewer) {
    test::FakeConnection& socket = connected();
    auto screen = [](std::string epoch, int revision) {
        return R"({"type":"screen.updated","yurn_id":"y1","status":"ready","epoch":")" + epoch +
               R"(","revision":)" + std::to_string(revision) + "}";
    };
    socket.text(screen("e1", 5));
    socket.text(screen("e1", 5));
    socket.text(screen("e1", 4));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.screen->revision, 5u);
    socket.text(screen("e2", 1));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.screen->epoch, "e2");
    EXPECT_EQ(chat.screen->revision, 1u);
}

TEST_F(LiveChatTest, TypingRostersNeverListTheUserAndStaleOnesChangeNothing) {
    open();
    auto roster = [](std::string epoch, int revision, std::string users) {
        return Json::parse(R"({"yurn_id":"y1","epoch":")" + epoch + R"(","revision":)" + std::to_string(revision) +
                           R"(,"users":)" + users + "}");
    };
    EXPECT_EQ(apply_typing_roster(chat, roster("t", 2, R"([{"id":"u1","name":"Ann","owner":true}])")),
              RosterApply::Applied);
    EXPECT_TRUE(chat.typing_users.empty());
    EXPECT_EQ(apply_typing_roster(chat, roster("t", 3, R"([{"id":"u2","name":"Bo","owner":false}])")),
              RosterApply::Applied);
    EXPECT_EQ(chat.typing_users.size(), 1u);
    EXPECT_EQ(apply_typing_roster(chat, roster("t", 3, "[]")), RosterApply::Applied);
    EXPECT_EQ(chat.typing_users.size(), 1u);
    EXPECT_EQ(apply_typing_roster(chat, roster("t2", 1, "[]")), RosterApply::Applied);
    EXPECT_TRUE(chat.typing_users.empty());
    EXPECT_EQ(apply_typing_roster(chat, roster("t3", 1, R"("nobody")")), RosterApply::Invalid);
}

TEST_F(LiveChatTest, SyncRequiredDropsTheConnectionAndFetchesWhatWasMissed) {
    test::FakeConnection& socket = connected();
    socket.text(R"({"type":"sync_required","yurn_id":"y1"})");
    socket.text(created(99));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_FALSE(chat.socket);
    EXPECT_TRUE(socket.dropped);
    EXPECT_TRUE(chat.history_needed);
    EXPECT_EQ(chat.storage.cache.rooms.at("y1").cursor, 0u);  // the rest was not read
}

TEST_F(LiveChatTest, APassReadsAtMost32Messages) {
    test::FakeConnection& socket = connected();
    for (std::uint64_t id = 1; id <= 40; ++id) socket.text(created(id));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.storage.cache.rooms.at("y1").messages.size(), 32u);
    EXPECT_EQ(socket.incoming.size(), 8u);
}

// The worker's command wait paces the passes; a read waiting on a quiet socket would only add wake-ups.
TEST_F(LiveChatTest, APassTakesWhatHasArrivedAndWaitsForNothingMore) {
    test::FakeConnection& socket = connected();
    socket.text(created(1));
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.storage.cache.rooms.at("y1").messages.size(), 1u);
    EXPECT_EQ(socket.longest_wait, std::chrono::milliseconds{0});
}

TEST_F(LiveChatTest, CloseCodesMapToTheirOutcomes) {
    for (auto [code, expected] : std::vector<std::pair<std::optional<std::uint16_t>, PassResult>>{
             {4001, PassResult::Unauthorized}, {4003, PassResult::AccessRemoved},
             {1000, PassResult::Transient}, {std::nullopt, PassResult::Transient}}) {
        LiveChat other = fresh_chat();
        select_chat_yurn(other, "y1", clock);
        ASSERT_EQ(live_chat_session(other, links), PassResult::Ok);
        sockets.last().close(code);
        EXPECT_EQ(live_chat_session(other, links), expected);
    }
}

// ---- typing -----------------------------------------------------------------------------------

TEST_F(LiveChatTest, TheTypingIndicatorIsThrottledAndStopsOnlyAfterAStart) {
    test::FakeConnection& socket = connected();
    send_typing(chat, "y1", false, clock);
    EXPECT_TRUE(socket.sent.empty());
    send_typing(chat, "y1", true, clock);
    clock.advance(2s);
    send_typing(chat, "y1", true, clock);
    EXPECT_EQ(socket.sent, std::vector<std::string>{R"({"active":true,"type":"typing.set"})"});
    clock.advance(1s);
    send_typing(chat, "y1", true, clock);
    send_typing(chat, "y2", false, clock);
    send_typing(chat, "y1", false, clock);
    send_typing(chat, "y1", false, clock);
    EXPECT_EQ(socket.sent, (std::vector<std::string>{R"({"active":true,"type":"typing.set"})",
                                                     R"({"active":true,"type":"typing.set"})",
                                                     R"({"active":false,"type":"typing.set"})"}));
}

TEST_F(LiveChatTest, AFailedTypingSendChangesNothing) {
    test::FakeConnection& socket = connected();
    socket.send_fails = true;
    send_typing(chat, "y1", true, clock);
    EXPECT_FALSE(chat.typing_active);
    EXPECT_FALSE(chat.typing_sent_at);
    socket.send_fails = false;
    send_typing(chat, "y1", true, clock);
    EXPECT_EQ(socket.sent.size(), 1u);
}

// ---- the outbox -------------------------------------------------------------------------------

TEST_F(LiveChatTest, OnePassSendsOneQueuedMessageOfWhateverYurn) {
    ASSERT_TRUE(queue_chat_message(chat.storage, "y7", " first ", "m1"));
    ASSERT_TRUE(queue_chat_message(chat.storage, "y1", "second", "m2"));
    // The echo names another id: the entry that was sent goes all the same.
    http.on("POST", "/v1/yurns/y7/messages", 201, message_json(5, "u1", "first", "other-id"));
    http.on("POST", "/v1/yurns/y1/messages", 201, message_json(6, "u1", "second", "m2"));
    open();

    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    ASSERT_EQ(http.urls("POST", "/v1/yurns/y7/messages").size(), 1u);
    EXPECT_TRUE(http.urls("POST", "/v1/yurns/y1/messages").empty());
    EXPECT_EQ(*http.requests.back().json_body, R"({"body":"first","client_message_id":"m1"})");
    EXPECT_EQ(chat.storage.cache.outbox.size(), 1u);
    EXPECT_EQ(ids_of(chat.storage.cache.rooms.at("y7").messages), std::vector<std::uint64_t>{5});

    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_TRUE(chat.storage.cache.outbox.empty());
    EXPECT_TRUE(reloaded().cache.outbox.empty());
    EXPECT_EQ(http.urls("POST", "/v1/yurns/y7/messages").size(), 1u);  // never posted twice
}

TEST_F(LiveChatTest, ARejectedMessageIsKeptWithItsErrorAndSkipped) {
    ASSERT_TRUE(queue_chat_message(chat.storage, "y1", "no", "m1"));
    ASSERT_TRUE(queue_chat_message(chat.storage, "y1", "yes", "m2"));
    http.on("POST", "/v1/yurns/y1/messages", 409, "");
    open();
    EXPECT_EQ(live_chat_session(chat, links), PassResult::Ok);
    EXPECT_EQ(chat.status, kChatConnectingLiveStatus);  // the socket opened after the rejection
    EXPECT_EQ(chat.storage.cache.outbox[0].error, std::string(kMessageRejected));
    EXPECT_EQ(reloaded().cache.outbox[0].error, std::string(kMessageRejected));
    EXPECT_EQ(next_outbox_entry(chat.storage)->id, "m2");
}

TEST_F(LiveChatTest, AnUnansweredOrRefusedPostKeepsTheEntryQueued) {
    for (auto [response, expected] : std::vector<std::pair<HttpResponse, PassResult>>{
             {FakeHttp::no_answer(), PassResult::Transient},
             {FakeHttp::answer(401), PassResult::Unauthorized},
             {FakeHttp::answer(500), PassResult::Transient},
             {FakeHttp::answer(201, "{}"), PassResult::Transient}}) {
        FakeHttp fresh;
        fresh.on("GET", "/v1/yurns/y1/members", 200, R"({"members":[]})");
        fresh.on("GET", "/v1/yurns/y1/messages", 200, page_json({}));
        fresh.on("POST", "/v1/yurns/y1/messages", response);
        HttpSend fresh_send = fresh.sender();
        StreamLinks fresh_links{origin, "tok-1", 1, fresh_send, opener, clock};
        LiveChat other = fresh_chat();
        ASSERT_TRUE(queue_chat_message(other.storage, "y1", "hello", "m1"));
        select_chat_yurn(other, "y1", clock);
        EXPECT_EQ(live_chat_session(other, fresh_links), expected);
        ASSERT_EQ(other.storage.cache.outbox.size(), 1u);
        EXPECT_FALSE(other.storage.cache.outbox[0].error);
    }
}

TEST_F(LiveChatTest, TheSnapshotCarriesTheOpenYurnsQueueAndRoom) {
    ASSERT_TRUE(queue_chat_message(chat.storage, "y1", "a", "m1"));
    ASSERT_TRUE(queue_chat_message(chat.storage, "y2", "b", "m2"));
    chat.storage.cache.outbox.push_back(Pending{"m3", "y1", "c", std::string(kMessageRejected)});
    chat.storage.cache.rooms["y1"].next_before = 4;
    chat.storage.cache.rooms["y1"].members = {{"u1", "Ann", true}};
    open();
    const ChatSnapshot snapshot = chat_snapshot(chat).snapshot;
    EXPECT_EQ(snapshot.queued, (std::vector<QueuedMessage>{{"m1", "a", std::nullopt},
                                                           {"m3", "c", std::string(kMessageRejected)}}));
    EXPECT_EQ(snapshot.queued_count, 2u);
    EXPECT_TRUE(snapshot.has_older);
    EXPECT_EQ(snapshot.members.size(), 1u);
    EXPECT_EQ(snapshot.status, kChatConnectingStatus);

    select_chat_yurn(chat, "y3", clock);
    const ChatSnapshot empty = chat_snapshot(chat).snapshot;
    EXPECT_FALSE(empty.has_older);
    EXPECT_TRUE(empty.messages.empty() && empty.members.empty() && empty.queued.empty());
}

// ---- the worker turn --------------------------------------------------------------------------

TEST_F(LiveChatTest, FailuresBackOffWithJitterUpTo30SecondsAndReadyResetsIt) {
    FakeHttp down;
    HttpSend down_send = down.sender();
    StreamLinks down_links{origin, "tok-1", 1, down_send, opener, clock};
    open();
    random_value = 1234;  // 1234 mod 500 = 234 ms
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 7; ++i) {
        const auto before = clock.now();
        const StreamPassOutcome outcome = service_live_chat(chat, down_links, random);
        EXPECT_FALSE(outcome.session_check);
        ASSERT_TRUE(outcome.event);
        EXPECT_EQ(std::get<ChatChanged>(*outcome.event).snapshot.status, kChatDisconnectedStatus);
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(chat.reconnect_at - before));
        // Nothing runs before the wait is over.
        clock.advance(waits.back() - 1ms);
        (void)service_live_chat(chat, down_links, random);
        EXPECT_EQ(down.requests.size(), static_cast<std::size_t>(i + 1));
        clock.advance(1ms);
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1234ms, 2234ms, 4234ms, 8234ms, 16234ms, 30234ms,
                                                             30234ms}));

    ASSERT_FALSE(turn().session_check);  // the scripted service answers: the socket opens
    sockets.last().text(R"({"type":"ready","yurn_id":"y1"})");
    sockets.last().close(1011);
    random_value = 0;
    (void)turn();
    EXPECT_EQ(chat.reconnect_at - clock.now(), std::chrono::seconds(1));
}

TEST_F(LiveChatTest, AccessRemovedDeletesTheRoomStopsAndOpeningTheYurnAgainRestarts) {
    chat.storage.cache.rooms["y1"].cursor = 7;
    ASSERT_TRUE(queue_chat_message(chat.storage, "y1", "kept", "m1"));
    http.on("POST", "/v1/yurns/y1/messages", 500, "");
    open();
    http.on("GET", "/v1/yurns/y1/members", 403, "");
    const StreamPassOutcome outcome = turn();
    EXPECT_TRUE(outcome.session_check);
    EXPECT_TRUE(chat.access_removed);
    EXPECT_EQ(chat.status, kChatAccessRemovedStatus);
    EXPECT_FALSE(chat.storage.cache.rooms.contains("y1"));
    const ChatStorage stored = reloaded();
    EXPECT_FALSE(stored.cache.rooms.contains("y1"));
    EXPECT_EQ(stored.cache.outbox.size(), 1u);  // queued messages stay

    const std::size_t asked = http.requests.size();
    clock.advance(60s);
    (void)turn();
    EXPECT_EQ(http.requests.size(), asked);  // stopped

    // After rejoining, opening the same Yurn starts it again.
    http.on("GET", "/v1/yurns/y1/members", 200, R"({"members":[]})");
    open();
    EXPECT_FALSE(chat.access_removed);
    (void)turn();
    EXPECT_GT(http.requests.size(), asked);
}

TEST_F(LiveChatTest, ANewTokenReconnectsAtOnceAndFetchesHistoryAfterTheCursor) {
    test::FakeConnection& first = connected();
    chat.token_generation = 1;
    chat.storage.cache.rooms["y1"].cursor = 40;
    chat.reconnect_at = clock.now() + 10s;
    StreamLinks renewed{origin, "tok-2", 2, send, opener, clock};
    (void)service_live_chat(chat, renewed, random);
    EXPECT_TRUE(first.dropped);
    EXPECT_EQ(http.urls("GET", "/v1/yurns/y1/messages").back(),
              "https://chat.example/v1/yurns/y1/messages?limit=100&after=40");
    EXPECT_EQ(sockets.tokens.back(), "tok-2");
}

TEST_F(LiveChatTest, OlderMessagesArePrependedWithoutTouchingTheCursor) {
    open();
    (void)live_chat_session(chat, links);
    StreamPassOutcome nothing = load_older_messages(chat, links);
    EXPECT_FALSE(nothing.event);
    EXPECT_TRUE(http.urls("GET", "/v1/yurns/y1/messages").size() == 1u);

    Room& room = chat.storage.cache.rooms["y1"];
    room.cursor = 60;
    room.next_before = 50;
    http.on("GET", "/v1/yurns/y1/messages", 200, page_json({48, 49}, 47));
    EXPECT_FALSE(load_older_messages(chat, links).event);
    EXPECT_EQ(http.urls("GET", "/v1/yurns/y1/messages").back(),
              "https://chat.example/v1/yurns/y1/messages?before=50&limit=100");
    EXPECT_EQ(ids_of(room.messages), (std::vector<std::uint64_t>{48, 49}));
    EXPECT_EQ(room.next_before, 47u);
    EXPECT_EQ(room.cursor, 60u);

    for (const HttpResponse& unauthorized : {FakeHttp::answer(401), FakeHttp::cut_off(401)}) {
        http.on("GET", "/v1/yurns/y1/messages", unauthorized);
        const StreamPassOutcome refused = load_older_messages(chat, links);
        EXPECT_TRUE(refused.session_check);
        EXPECT_FALSE(refused.event);
    }
    http.on("GET", "/v1/yurns/y1/messages", 500, "");
    EXPECT_EQ(load_older_messages(chat, links).event, ApiEvent{ActionFailed{std::string(kCouldNotLoadOlderMessages)}});
}

TEST(OutboxForYurn, YieldsTheEntriesOfOneYurnInQueueOrder) {
    const std::vector<Pending> outbox{{"a", "y1", "1", std::nullopt}, {"b", "y2", "2", std::nullopt},
                                      {"c", "y1", "3", std::string("no")}};
    std::vector<QueuedMessage> got;
    for (QueuedMessage q : outbox_for_yurn(outbox, "y1")) got.push_back(q);
    EXPECT_EQ(got, (std::vector<QueuedMessage>{{"a", "1", std::nullopt}, {"c", "3", std::string("no")}}));
}

TEST(YurnName, IsNotBlankAndAtMost80Utf16Units) {
    EXPECT_TRUE(is_valid_yurn_name(" a "));
    EXPECT_FALSE(is_valid_yurn_name(" \n "));
    EXPECT_TRUE(is_valid_yurn_name(std::string(80, 'a')));
    EXPECT_FALSE(is_valid_yurn_name(std::string(80, 'a') + " "));
    std::string emoji;
    for (int i = 0; i < 41; ++i) emoji += "\U0001F600";
    EXPECT_FALSE(is_valid_yurn_name(emoji));
}

}  // namespace
}  // namespace yurn
