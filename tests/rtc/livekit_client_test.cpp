// The real client against a scripted signalling server (the fake service's WebSocket on /rtc):
// how it asks, and how every bad answer ends in one clear connect error or one disconnect event.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "rtc/livekit_client.hpp"
#include "rtc/livekit_signal.pb.h"
#include "support/fake_service/fake_service.hpp"

namespace {

using namespace yurn::rtc;
using namespace std::chrono_literals;
using yurn::test::FakeService;
namespace pb = yurn::signal;

constexpr char kToken[] = "header.payload.signature-secret";

std::string join_bytes(int protocol = 16, int ping_interval = 5, int ping_timeout = 15) {
    pb::SignalResponse r;
    auto* j = r.mutable_join();
    j->mutable_room()->set_sid("RM_1");
    j->mutable_room()->set_name("yurn.echo.7");
    j->mutable_participant()->set_sid("PA_me");
    j->mutable_participant()->set_identity("echo.client.7");
    j->set_ping_interval(ping_interval);
    j->set_ping_timeout(ping_timeout);
    j->mutable_server_info()->set_protocol(protocol);
    return r.SerializeAsString();
}

struct Harness {
    explicit Harness(std::chrono::milliseconds join_timeout = 10s, int reconnect_attempts = 10,
                     std::chrono::milliseconds open_timeout = 5s) {
        ClientOptions options;
        options.trusted_ca_file = service.ca_file();
        options.join_timeout = join_timeout;
        options.reconnect_attempts = reconnect_attempts;
        options.signal_open_timeout = open_timeout;
        connector = livekit_connector(options);
    }

    std::future<yurn::Result<ConnectedRoom>> connect(RoomOptions options = {}) {
        auto promise = std::make_shared<std::promise<yurn::Result<ConnectedRoom>>>();
        auto future = promise->get_future();
        attempt = connector->connect(service.ws_url(""), kToken, options,
                                     [promise](yurn::Result<ConnectedRoom> r) { promise->set_value(std::move(r)); });
        return future;
    }

    // The requests the client sent on the socket, decoded.
    std::vector<pb::SignalRequest> requests() {
        std::vector<pb::SignalRequest> out;
        for (const auto& bytes : stream.received()) {
            pb::SignalRequest r;
            if (r.ParseFromString(bytes)) out.push_back(r);
        }
        return out;
    }

    FakeService service{FakeService::Tls::On};
    yurn::test::FakeStream stream = service.stream("/rtc");
    std::shared_ptr<RoomConnector> connector;
    std::unique_ptr<ConnectAttempt> attempt;
};

template <class T>
T wait(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
}

std::optional<RoomEvent> next_event(RoomEvents& events) { return events.recv_for(20s); }

// Every room thread ends once its room is released; polled, since the thread ends on its own.
bool no_room_thread_left() {
    for (int i = 0; i < 500 && live_room_threads() != 0; ++i) std::this_thread::sleep_for(10ms);
    return live_room_threads() == 0;
}

TEST(LiveKitClient, AsksWithTheTokenOnlyInTheHeaderAndJoins) {
    Harness h;
    auto f = h.connect();
    ASSERT_TRUE(h.stream.wait_for_accepted(1, 10s));
    h.stream.send_binary(join_bytes());
    auto connected = wait(f);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(connected->room->name(), "yurn.echo.7");
    EXPECT_EQ(connected->room->local_identity(), "echo.client.7");

    const auto request = h.service.requests().at(0);
    EXPECT_EQ(request.path, "/rtc");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.target.find("signature"), std::string::npos);
    EXPECT_NE(request.target.find("protocol=16"), std::string::npos);
    EXPECT_NE(request.target.find("auto_subscribe=1"), std::string::npos);

    // A ping goes out at once after the join.
    ASSERT_TRUE(h.stream.wait_for_received(1, 10s));
    EXPECT_TRUE(h.requests().at(0).has_ping_req());

    std::promise<yurn::Result<void, CloseError>> closed;
    const auto start = std::chrono::steady_clock::now();
    connected->room->close([&](yurn::Result<void, CloseError> r) { closed.set_value(std::move(r)); });
    auto cf = closed.get_future();
    ASSERT_EQ(cf.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(cf.get().ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the shortest caller's limit
    ASSERT_TRUE(h.stream.wait_for_received(2, 10s));
    bool left = false;
    for (const auto& r : h.requests())
        if (r.has_leave()) left = r.leave().reason() == pb::CLIENT_INITIATED;
    EXPECT_TRUE(left);

    auto e = next_event(*connected->events);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<Disconnected>(*e).cause, DisconnectCause::ClientInitiated);
    EXPECT_TRUE(connected->events->recv_for(5s) == std::nullopt && connected->events->finished());

    std::promise<yurn::Result<void, CloseError>> again;
    connected->room->close([&](yurn::Result<void, CloseError> r) { again.set_value(std::move(r)); });
    auto second = again.get_future().get();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().already_closed);
    connected->room.reset();
    EXPECT_TRUE(no_room_thread_left());
}

TEST(LiveKitClient, BadAnswersEndTheConnectWithAClearText) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> script;  // runs once the socket is accepted (or instead of it)
        const char* text;
    };
    const std::vector<Case> cases = {
        {"refused upgrade", [](Harness& h) { h.stream.refuse(401); }, "The media server refused the access token."},
        {"no join answer", [](Harness&) {}, "The media server did not answer the join."},
        {"old protocol", [](Harness& h) { h.stream.send_binary(join_bytes(3)); },
         "The media server speaks an unsupported protocol version."},
        {"malformed frame", [](Harness& h) { h.stream.send_binary(std::string("\x0a\x05\x0a\x01", 4)); },
         "The media server sent a malformed message."},
        {"socket dropped", [](Harness& h) { h.stream.drop(); }, "The connection to the media server was lost."},
    };
    for (const auto& c : cases) {
        Harness h(1s);
        const bool refuses = std::string(c.name) == "refused upgrade";
        if (refuses) c.script(h);
        auto f = h.connect();
        if (!refuses) {
            ASSERT_TRUE(h.stream.wait_for_accepted(1, 10s)) << c.name;
            c.script(h);
        }
        auto result = wait(f);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
        EXPECT_EQ(result.error().find("signature"), std::string::npos) << c.name;
        EXPECT_TRUE(no_room_thread_left()) << c.name;
    }
}

TEST(LiveKitClient, LostSocketAndSilentServerEachGiveOneDisconnect) {
    struct Case {
        const char* name;
        int ping_interval, ping_timeout;
        bool drop;
        DisconnectCause cause;
    };
    for (const auto& c : {Case{"dropped", 5, 15, true, DisconnectCause::SignalLost},
                          Case{"no pongs", 1, 1, false, DisconnectCause::PingTimeout}}) {
        // One attempt to resume, which the server never answers.
        Harness h(1s, 1);
        auto f = h.connect();
        ASSERT_TRUE(h.stream.wait_for_accepted(1, 10s));
        h.stream.send_binary(join_bytes(16, c.ping_interval, c.ping_timeout));
        auto connected = wait(f);
        ASSERT_TRUE(connected.ok()) << c.name;
        if (c.drop) h.stream.drop();
        auto e = next_event(*connected->events);
        ASSERT_TRUE(e) << c.name;
        EXPECT_TRUE(std::holds_alternative<Reconnecting>(*e)) << c.name;
        e = next_event(*connected->events);
        ASSERT_TRUE(e) << c.name;
        ASSERT_TRUE(std::holds_alternative<Disconnected>(*e)) << c.name;
        EXPECT_EQ(std::get<Disconnected>(*e).cause, c.cause) << c.name;
        // The attempt asked to resume our session, the token again only in the header.
        const auto upgrades = h.service.requests();
        ASSERT_EQ(upgrades.size(), 2u) << c.name;
        EXPECT_NE(upgrades[1].target.find("reconnect=1"), std::string::npos) << c.name;
        EXPECT_NE(upgrades[1].target.find("sid=PA_me"), std::string::npos) << c.name;
        EXPECT_EQ(upgrades[1].target.find("signature"), std::string::npos) << c.name;
        EXPECT_EQ(upgrades[1].header("Authorization"), std::string("Bearer ") + kToken) << c.name;
        EXPECT_EQ(connected->events->recv_for(5s), std::nullopt) << c.name;
        EXPECT_TRUE(connected->events->finished()) << c.name;
        connected->room.reset();
        EXPECT_TRUE(no_room_thread_left()) << c.name;
    }
}

TEST(LiveKitClient, AnOpenThatNeverGetsItsHandshakeEndsWhenCancelledOrClosed) {
    // The server takes the upgrade and never answers it; the open would wait out its time-out,
    // far longer than either wait below, so each outcome comes from the cancel alone.
    constexpr auto kOpenTimeout = 120s;
    constexpr auto kPrompt = 20s;
    {
        Harness h(10s, 1, kOpenTimeout);
        h.service.on("GET", "/rtc").hold();
        auto f = h.connect();
        ASSERT_TRUE(h.service.wait_for_requests(1, 10s));
        h.attempt->cancel();
        ASSERT_EQ(f.wait_for(kPrompt), std::future_status::ready);
        auto result = f.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "The connection attempt was cancelled.");
        EXPECT_TRUE(no_room_thread_left());
    }
    {
        Harness h(10s, 3, kOpenTimeout);
        auto f = h.connect();
        ASSERT_TRUE(h.stream.wait_for_accepted(1, 10s));
        h.stream.send_binary(join_bytes());
        auto connected = wait(f);
        ASSERT_TRUE(connected.ok()) << connected.error();
        // The signalling drops, and the attempt to resume gets no answer to its upgrade.
        h.service.on("GET", "/rtc").hold();
        h.stream.drop();
        auto e = next_event(*connected->events);
        ASSERT_TRUE(e && std::holds_alternative<Reconnecting>(*e));
        ASSERT_TRUE(h.service.wait_for_requests(2, 10s));

        auto closed = std::make_shared<std::promise<yurn::Result<void, CloseError>>>();
        connected->room->close([closed](yurn::Result<void, CloseError> r) { closed->set_value(std::move(r)); });
        auto cf = closed->get_future();
        ASSERT_EQ(cf.wait_for(kPrompt), std::future_status::ready);
        EXPECT_TRUE(cf.get().ok());
        e = next_event(*connected->events);
        ASSERT_TRUE(e && std::holds_alternative<Disconnected>(*e));
        EXPECT_EQ(std::get<Disconnected>(*e).cause, DisconnectCause::ClientInitiated);
        // No further attempt went out after the close.
        EXPECT_EQ(h.service.requests().size(), 2u);
        connected->room.reset();
        EXPECT_TRUE(no_room_thread_left());
    }
}

}  // namespace
