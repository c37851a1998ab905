// The API worker's live streams against the fake service over TLS, with real event sockets and a
// manual clock for the timers: a Yurn's chat with its history, live messages and typing both
// ways, the outbox across a restart of the client, the presence list with its silence limit, and
// the voice roster with joins, departures and speakers that expire.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json.hpp"
#include "service/api_worker.hpp"
#include "service/auth/storage.hpp"
#include "service/chat_storage.hpp"
#include "service/event_socket.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::kFixtureNow;

constexpr int kPassLimit = 80;  // about 8 s of worker passes

class LiveStreamsTest : public testing::Test {
protected:
    LiveStreamsTest() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "One", "u1", {"u2"});
        const test::IssuedSession issued = service.sign_in("u1");
        auto session = read_json<Session>(issued.json());
        if (!session) throw std::runtime_error("the issued session does not read");
        EXPECT_TRUE(persist_session(store, *session).stored);
    }

    void start_worker() {
        auto command_channel = make_channel<ApiCommand>();
        auto event_channel = make_channel<ApiEvent>();
        commands.emplace(std::move(command_channel.sender));
        events.emplace(std::move(event_channel.receiver));
        auto client = HttpClient::make(client_options);
        ASSERT_TRUE(client.ok());
        worker = std::make_unique<ApiWorker>(ApiWorkerSetup{
            .origin = origin,
            .client = std::move(client).value(),
            .client_options = client_options,
            .store = store,
            .commands = std::move(command_channel.receiver),
            .events = std::move(event_channel.sender),
            .sign_out_requested = sign_out,
            .clock = &clock,
            .open_browser = {},
            .image_runner = {},
            .data_folder = data.path(),
            .open_socket = {},
            .random = [] { return std::uint64_t{0}; },
        });
        worker->start();
        ASSERT_TRUE(until<SignedIn>([](const SignedIn&) { return true; }));
    }

    void stop_worker() {
        worker.reset();
        commands.reset();
        events.reset();
    }

    void command(ApiCommand c) {
        ASSERT_TRUE(commands->send(std::move(c)));
        ASSERT_TRUE(worker->run_pass());
        collect();
    }

    void collect() {
        while (auto got = events->try_recv()) seen.push_back(std::move(*got.value));
    }

    // Runs passes until an event of kind E that `test` accepts has come (looking at the ones
    // already collected first, and consuming up to the match); nullopt after kPassLimit passes.
    template <class E>
    std::optional<E> until(std::function<bool(const E&)> test) {
        for (int i = 0; i <= kPassLimit; ++i) {
            for (std::size_t at = 0; at < seen.size(); ++at) {
                const auto* event = std::get_if<E>(&seen[at]);
                if (event && test(*event)) {
                    E found = *event;
                    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(at) + 1);
                    return found;
                }
            }
            seen.clear();
            if (!worker->run_pass()) return std::nullopt;
            collect();
        }
        return std::nullopt;
    }

    std::optional<ChatSnapshot> chat_until(std::function<bool(const ChatSnapshot&)> test) {
        auto found = until<ChatChanged>([&](const ChatChanged& c) { return test(c.snapshot); });
        if (!found) return std::nullopt;
        return found->snapshot;
    }

    std::optional<ChatSnapshot> live_chat_open() {
        command(OpenChat{"y1"});
        return chat_until([](const ChatSnapshot& s) { return s.status == kChatConnectedStatus; });
    }

    static std::vector<std::string> bodies(const std::vector<Message>& messages) {
        std::vector<std::string> out;
        for (const Message& m : messages) out.push_back(m.body);
        return out;
    }

    ManualClock clock{kFixtureNow};
    FakeService service{FakeService::Tls::On, test::clocked(clock)};
    HttpClientOptions client_options = test::trusting_options(service);
    ServiceUrl origin = test::origin_of(service);
    MemoryCredentialStore credentials;
    test::TempDir data;
    SessionStore store = make_session_store(data.path(), origin.origin(), credentials);
    std::shared_ptr<std::atomic<bool>> sign_out = std::make_shared<std::atomic<bool>>(false);
    std::optional<Sender<ApiCommand>> commands;
    std::optional<Receiver<ApiEvent>> events;
    std::unique_ptr<ApiWorker> worker;
    std::vector<ApiEvent> seen;
};

TEST_F(LiveStreamsTest, AnOpenedYurnLoadsItsHistoryAndReceivesLiveMessagesAndTyping) {
    service.add_message("y1", "u2", "first");
    service.add_message("y1", "u1", "second");
    start_worker();

    const auto live = live_chat_open();
    ASSERT_TRUE(live);
    EXPECT_EQ(bodies(live->messages), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(live->members.size(), 2u);
    EXPECT_EQ(live->yurn_id, "y1");

    service.add_message("y1", "u2", "live one");
    const auto updated = chat_until([](const ChatSnapshot& s) { return s.messages.size() == 3; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->messages.back().body, "live one");

    // Typing out: the indicator reaches the Yurn's stream.
    test::FakeStream stream = service.stream("/v1/yurns/y1/events");
    command(Typing{"y1", true});
    ASSERT_TRUE(stream.wait_for_received(1, 5s));
    EXPECT_EQ(stream.received().back(), R"({"active":true,"type":"typing.set"})");

    // Typing in: Bo starts typing on his own connection.
    const test::IssuedSession bo = service.sign_in("u2");
    const std::string url_text = service.ws_url("v1/yurns/y1/events?after=0");
    auto bo_socket = open_event_socket(*Url::parse(url_text), url_text, bo.token,
                                       EventSocketOptions{.trusted_ca_file = service.ca_file()});
    ASSERT_TRUE(bo_socket.ok());
    ASSERT_TRUE(bo_socket.value()->send_text(R"({"active":true,"type":"typing.set"})"));
    const auto typing = chat_until([](const ChatSnapshot& s) { return !s.typing_users.empty(); });
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->typing_users[0].id, "u2");
    bo_socket.value()->close();
}

TEST_F(LiveStreamsTest, AMessageQueuedOfflineIsSentOnceAfterTheClientRestarts) {
    start_worker();
    ASSERT_TRUE(live_chat_open());

    // The service stops answering posts: the message stays queued.
    service.on("POST", "/v1/yurns/y1/messages").close();
    command(SendChatMessage{"y1", "  hello there ", "7b1c3a4e-3a3b-4c55-9a57-0d8a1f6a2b10"});
    ASSERT_TRUE(until<MessageQueued>([](const MessageQueued& q) {
        return q.client_message_id == "7b1c3a4e-3a3b-4c55-9a57-0d8a1f6a2b10";
    }));
    const auto down = chat_until([](const ChatSnapshot& s) { return s.status == kChatDisconnectedStatus; });
    ASSERT_TRUE(down);
    EXPECT_EQ(down->queued_count, 1u);
    EXPECT_EQ(down->queued[0].body, "hello there");
    stop_worker();

    const ChatStorage stored = load_chat_storage(data.path(), origin.origin(), "u1");
    ASSERT_EQ(stored.cache.outbox.size(), 1u);

    service.reset("POST", "/v1/yurns/y1/messages");
    start_worker();
    command(OpenChat{"y1"});
    const auto sent = chat_until([](const ChatSnapshot& s) {
        return s.queued.empty() && !s.messages.empty() && s.status == kChatConnectedStatus;
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(bodies(sent->messages), std::vector<std::string>{"hello there"});
    // A few more passes post nothing again.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(worker->run_pass());
    const auto messages = service.messages("y1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].client_message_id, "7b1c3a4e-3a3b-4c55-9a57-0d8a1f6a2b10");
    EXPECT_TRUE(load_chat_storage(data.path(), origin.origin(), "u1").cache.outbox.empty());
}

TEST_F(LiveStreamsTest, OnceSignOutIsRequestedTheChatSendsNothing) {
    service.add_message("y1", "u2", "first");
    start_worker();
    ASSERT_TRUE(live_chat_open());
    test::FakeStream stream = service.stream("/v1/yurns/y1/events");
    const std::size_t requests_before = service.requests().size();
    const std::size_t received_before = stream.received().size();

    *sign_out = true;  // the application's sign-out; its command has not arrived yet
    command(Typing{"y1", true});
    command(SendChatMessage{"y1", "after sign-out", "7b1c3a4e-3a3b-4c55-9a57-0d8a1f6a2b11"});
    command(LoadOlderMessages{});
    command(RetryOutbox{});
    clock.advance(10s);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(worker->run_pass());

    EXPECT_EQ(service.requests().size(), requests_before);
    EXPECT_EQ(stream.received().size(), received_before);
    EXPECT_TRUE(service.messages("y1").size() == 1u);
}

TEST_F(LiveStreamsTest, PresenceArrivesChangesAndIsDroppedAfterSilence) {
    start_worker();
    command(OpenChat{"y1"});
    const auto first = until<PresenceChanged>([](const PresenceChanged& p) { return !p.yurns.empty(); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->yurns[0].yurn_id, "y1");
    ASSERT_FALSE(service.presence_reports().empty());
    EXPECT_EQ(service.presence_reports()[0].yurn_id, "y1");
    EXPECT_EQ(service.presence_reports()[0].sequence, 1u);

    service.set_presence_people("y1", std::vector<test::FakePerson>{{"u2", "Bo", "away"}});
    const auto changed = until<PresenceChanged>([](const PresenceChanged& p) {
        return !p.yurns.empty() && p.yurns[0].people.size() == 1 && p.yurns[0].people[0].id == "u2";
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->yurns[0].people[0].status, "away");

    // 36 s without a message: the list is emptied and a new snapshot follows the retry.
    clock.advance(36s);
    ASSERT_TRUE(until<PresenceChanged>([](const PresenceChanged& p) { return p.yurns.empty(); }));
    clock.advance(5s);
    ASSERT_TRUE(until<PresenceChanged>([](const PresenceChanged& p) { return !p.yurns.empty(); }));
}

TEST_F(LiveStreamsTest, TheVoiceRosterShowsJoinsDeparturesAndSpeakersThatExpire) {
    start_worker();
    command(OpenChat{"y1"});
    ASSERT_TRUE(until<VoiceRosterChanged>([](const VoiceRosterChanged& v) { return v.roster.ready; }));

    service.set_voice_participants("y1", {test::FakeParticipant{"u2", "p2", "Bo"}});
    const auto joined = until<VoiceRosterChanged>([](const VoiceRosterChanged& v) {
        return !v.roster.joined_user_ids.empty();
    });
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->roster.joined_user_ids, std::vector<std::string>{"u2"});
    EXPECT_EQ(joined->roster.joined_count, 1u);

    service.set_voice_speakers("y1", {"u2"}, clock.unix_ms() + 10'000);
    ASSERT_TRUE(until<VoiceRosterChanged>([](const VoiceRosterChanged& v) {
        return v.roster.speaking_user_ids == std::vector<std::string>{"u2"};
    }));
    clock.advance(2s);
    ASSERT_TRUE(until<VoiceRosterChanged>([](const VoiceRosterChanged& v) {
        return v.roster.speaking_user_ids.empty() && v.roster.ready;
    }));

    service.set_voice_participants("y1", {});
    const auto left = until<VoiceRosterChanged>([](const VoiceRosterChanged& v) {
        return !v.roster.left_user_ids.empty();
    });
    ASSERT_TRUE(left);
    EXPECT_EQ(left->roster.left_user_ids, std::vector<std::string>{"u2"});
    EXPECT_EQ(left->roster.left_count, 1u);
    EXPECT_TRUE(left->roster.participants.empty());
}

TEST_F(LiveStreamsTest, ARenewedTokenMovesEveryLiveStreamToItAtOnce) {
    start_worker();
    ASSERT_TRUE(live_chat_open());
    ASSERT_TRUE(until<PresenceChanged>([](const PresenceChanged& p) { return !p.yurns.empty(); }));
    ASSERT_TRUE(until<VoiceRosterChanged>([](const VoiceRosterChanged& v) { return v.roster.ready; }));
    const std::vector<std::string> streams{"/v1/yurns/y1/events", "/v1/presence/events", "/v1/voice/events"};
    const auto opened_with = [&](const std::string& path, const std::string& token) {
        const auto upgrades = service.requests("GET", path);
        return !upgrades.empty() && upgrades.back().header("Authorization") == "Bearer " + token;
    };
    const std::string first = worker->session()->token;
    for (const std::string& path : streams) ASSERT_TRUE(opened_with(path, first)) << path;

    // The next check finds the token refused once and renews it; the clock stands still, so no
    // stream's retry delay can bring the new token in.
    service.on("GET", "/v1/me").respond(401).once();
    command(CheckSession{});
    ASSERT_TRUE(until<SignedIn>([](const SignedIn&) { return true; }));
    const std::string renewed = worker->session()->token;
    ASSERT_NE(renewed, first);
    const auto all_renewed = [&] {
        return std::all_of(streams.begin(), streams.end(), [&](const std::string& p) { return opened_with(p, renewed); });
    };
    for (int i = 0; i < 3 && !all_renewed(); ++i) ASSERT_TRUE(worker->run_pass());
    for (const std::string& path : streams) EXPECT_TRUE(opened_with(path, renewed)) << path;
}

}  // namespace
}  // namespace yurn
