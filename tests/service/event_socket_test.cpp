// The event socket against the fake service's WebSocket streams: the handshake and its refusals,
// TLS checks, the framing rules, the message limit, polled reads that never wait past their budget,
// and sending.

#include "service/event_socket.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <stdexcept>
#include <vector>
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "service/service_url.hpp"
#include "support/fake_service/fake_service.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeFrameKind;
using test::FakeService;
using test::FakeStream;

constexpr std::string_view kPath = "/stream";

EventSocketOptions trusting(const FakeService& service) {
    EventSocketOptions options;
    options.trusted_ca_file = service.ca_file();
    return options;
}

Result<std::unique_ptr<EventSocket>, EventSocketFailure> open(const FakeService& service, std::string_view token = "tok-1",
                                                              std::optional<EventSocketOptions> options = std::nullopt) {
    const std::string text = service.ws_url(kPath.substr(1));
    const std::optional<Url> url = Url::parse(text);
    if (!url) throw std::runtime_error("bad URL " + text);
    return open_event_socket(*url, text, token, options ? *options : trusting(service));
}

// Polls as the worker does until something other than SocketIdle comes, for at most ~10 s.
SocketRead next(EventSocket& socket) {
    for (int i = 0; i < 2000; ++i) {
        SocketRead r = socket.read(kEventSocketReadWait);
        if (!std::holds_alternative<SocketIdle>(r)) return r;
    }
    return SocketIdle{};
}

std::string text_of(const SocketRead& r) {
    const auto* text = std::get_if<SocketText>(&r);
    return text ? text->text : "<not a text: index " + std::to_string(r.index()) + ">";
}

class EventSocketTest : public testing::Test {
protected:
    // Connects to the scripted path and waits until the fake holds the connection.
    std::unique_ptr<EventSocket> connect() {
        auto opened = open(service);
        if (!opened.ok()) {
            ADD_FAILURE() << "open failed: " << static_cast<int>(opened.error());
            return nullptr;
        }
        EXPECT_TRUE(stream.wait_for_accepted(1, 5s));
        return std::move(opened).value();
    }

    FakeService service{FakeService::Tls::On};
    FakeStream stream = service.stream(std::string(kPath));
};

struct RefusalCase {
    unsigned status;
    EventSocketFailure expected;
};

class EventSocketRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(EventSocketRefusal, HandshakeStatusGivesItsFailureKind) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath)).refuse(GetParam().status);
    auto opened = open(service);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), GetParam().expected);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok-1");
}

INSTANTIATE_TEST_SUITE_P(Statuses, EventSocketRefusal,
                         testing::Values(RefusalCase{401, EventSocketFailure::Unauthorized},
                                         RefusalCase{404, EventSocketFailure::NotFound},
                                         RefusalCase{403, EventSocketFailure::Other},
                                         RefusalCase{500, EventSocketFailure::Other}));

TEST(EventSocketOpen, RouteScriptAnswersTheUpgradeAsPlainHttp) {
    FakeService service{FakeService::Tls::On};
    service.on("GET", std::string(kPath)).respond(401).once();
    service.stream(std::string(kPath));
    auto refused = open(service);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EventSocketFailure::Unauthorized);
    EXPECT_TRUE(open(service).ok());
}

TEST(EventSocketOpen, ARefusalIsReadOnlyUpToTheLengthOfOneMessage) {
    // A 401 whose body fits is told as such; one with a body longer than a stream message is not
    // read to its end, and so is no answer the client can go by.
    struct Case {
        std::size_t body;
        EventSocketFailure expected;
    };
    for (const Case& c : {Case{kEventSocketMessageLimit, EventSocketFailure::Unauthorized},
                          Case{8 * 1024 * 1024, EventSocketFailure::Other}}) {
        FakeService service{FakeService::Tls::On};
        service.on("GET", std::string(kPath)).respond(401, std::string(c.body, 'x'), {{"Content-Type", "text/plain"}});
        service.stream(std::string(kPath));
        auto refused = open(service);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), c.expected) << c.body;
    }
}

TEST(EventSocketOpen, AHostNameIsLookedUp) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath));
    const std::string text = "wss://localhost:" + std::to_string(service.port()) + std::string(kPath);
    auto opened = open_event_socket(*Url::parse(text), text, "tok-1", trusting(service));
    ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error());
    EXPECT_EQ(service.requests().size(), 1u);
}

// The override moves only the socket: the certificate is still checked against the named host.
TEST(EventSocketOpen, ConnectToMovesTheSocketAndKeepsTheCertificateCheck) {
    for (const bool certificate_names_host : {true, false}) {
        test::FakeServiceOptions service_options;
        service_options.server_names = {certificate_names_host ? "DNS:media.yurn.test" : "DNS:other.example"};
        FakeService service{FakeService::Tls::On, service_options};
        service.stream(std::string(kPath));
        const std::string text = "wss://media.yurn.test" + std::string(kPath);
        EventSocketOptions options = trusting(service);
        options.connect_to = parse_connect_to("MEDIA.yurn.test:443:127.0.0.1:" + std::to_string(service.port()));
        auto opened = open_event_socket(*Url::parse(text), text, "tok-1", options);
        EXPECT_EQ(opened.ok(), certificate_names_host);
        EXPECT_EQ(service.requests().size(), certificate_names_host ? 1u : 0u);
    }
}

TEST(EventSocketOpen, PathWithoutStreamIsNotFound) {
    FakeService service{FakeService::Tls::On};
    auto opened = open(service);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), EventSocketFailure::NotFound);
}

TEST(EventSocketOpen, TokenThatCannotGoInAHeaderIsRefusedWithoutTraffic) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath));
    for (std::string token : {std::string("tok\n1"), std::string("tok\r1"), std::string("tok\x7f"), std::string("tok\0", 4)}) {
        auto opened = open(service, token);
        ASSERT_FALSE(opened.ok()) << testing::PrintToString(token);
        EXPECT_EQ(opened.error(), EventSocketFailure::Unauthorized);
    }
    EXPECT_EQ(service.accepted_connections(), 0u);
}

TEST(EventSocketOpen, TabInTokenIsSentAsItStands) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath));
    auto opened = open(service, "tok\t1");
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok\t1");
}

TEST(EventSocketOpen, QueryGoesWithTheTarget) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath));
    const std::string text = service.ws_url("stream?after=57");
    auto opened = open_event_socket(*Url::parse(text), text, "tok-1", trusting(service));
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/stream?after=57");
}

TEST(EventSocketOpen, PlainWebSocketWorks) {
    FakeService service{FakeService::Tls::Off};
    FakeStream stream = service.stream(std::string(kPath));
    auto opened = open(service, "tok-1", EventSocketOptions{});
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(stream.wait_for_accepted(1, 5s));
    stream.send("plain");
    EXPECT_EQ(text_of(next(**opened)), "plain");
}

TEST(EventSocketOpen, CertificateForAnotherHostIsRefused) {
    test::FakeServiceOptions options;
    options.server_names = {"DNS:other.example"};
    FakeService service{FakeService::Tls::On, options};
    service.stream(std::string(kPath));
    auto opened = open(service);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), EventSocketFailure::Other);
    EXPECT_TRUE(service.requests().empty());
}

TEST(EventSocketOpen, UntrustedCertificateIsRefused) {
    FakeService service{FakeService::Tls::On};
    service.stream(std::string(kPath));
    auto opened = open(service, "tok-1", EventSocketOptions{});  // the system's trust store only
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), EventSocketFailure::Other);
    EXPECT_TRUE(service.requests().empty());
}

TEST(EventSocketOpen, NothingListeningIsOther) {
    std::uint16_t port = 0;
    {
        FakeService gone{FakeService::Tls::Off};
        port = gone.port();
    }
    const std::string text = "ws://127.0.0.1:" + std::to_string(port) + "/stream";
    auto opened = open_event_socket(*Url::parse(text), text, "tok-1");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), EventSocketFailure::Other);
}

// A listener that takes TCP connections and never says a word, so a TLS handshake waits.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        for (int fd : accepted_) ::close(fd);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Blocks until a client has connected.
    void take() { accepted_.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> accepted_;
};

TEST(EventSocketOpen, ACancelEndsAnOpenWaitingForAHandshake) {
    // Time-outs far longer than the wait for the outcome: it can only come from the cancel.
    constexpr auto kTimeout = 120s;
    enum class Server { SilentTls, HeldUpgrade };
    for (const Server kind : {Server::SilentTls, Server::HeldUpgrade}) {
        SCOPED_TRACE(kind == Server::SilentTls ? "TLS never answered" : "upgrade never answered");
        FakeService service{FakeService::Tls::On};
        service.on("GET", std::string(kPath)).hold();
        SilentListener silent;
        EventSocketOptions options = trusting(service);
        options.connect_timeout = options.handshake_timeout = kTimeout;
        options.canceller = std::make_shared<OpenCanceller>();
        const std::string text = kind == Server::SilentTls ? "wss://127.0.0.1:" + std::to_string(silent.port()) + "/stream"
                                                           : service.ws_url(kPath.substr(1));
        auto opening = std::async(std::launch::async, [&] { return open_event_socket(*Url::parse(text), text, "tok-1", options); });
        if (kind == Server::SilentTls)
            silent.take();
        else
            ASSERT_TRUE(service.wait_for_requests(1, 10s));
        options.canceller->cancel();
        ASSERT_EQ(opening.wait_for(20s), std::future_status::ready);
        auto opened = opening.get();
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), EventSocketFailure::Other);
    }
}

TEST(EventSocketOpen, AnUnansweredHandshakeEndsAtItsTimeOut) {
    for (const bool tls_step : {true, false}) {
        SCOPED_TRACE(tls_step ? "TLS never answered" : "upgrade never answered");
        FakeService service{FakeService::Tls::On};
        service.on("GET", std::string(kPath)).hold();
        SilentListener silent;
        EventSocketOptions options = trusting(service);
        options.handshake_timeout = 200ms;
        const std::string text = tls_step ? "wss://127.0.0.1:" + std::to_string(silent.port()) + "/stream"
                                          : service.ws_url(kPath.substr(1));
        auto opening = std::async(std::launch::async, [&] { return open_event_socket(*Url::parse(text), text, "tok-1", options); });
        if (tls_step) silent.take();
        ASSERT_EQ(opening.wait_for(20s), std::future_status::ready);
        auto opened = opening.get();
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), EventSocketFailure::Other);
    }
}

TEST(EventSocketOpen, AnOpenAlreadyCancelledMakesNoConnection) {
    FakeService service{FakeService::Tls::On};
    FakeStream stream = service.stream(std::string(kPath));
    EventSocketOptions options = trusting(service);
    options.canceller = std::make_shared<OpenCanceller>();
    options.canceller->cancel();
    auto opened = open(service, "tok-1", options);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), EventSocketFailure::Other);
    EXPECT_EQ(service.accepted_connections(), 0u);
}

TEST_F(EventSocketTest, TextMessagesArriveInOrder) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.send("one");
    stream.send("two");
    EXPECT_EQ(text_of(next(*socket)), "one");
    EXPECT_EQ(text_of(next(*socket)), "two");
    EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(kEventSocketReadWait)));
}

TEST_F(EventSocketTest, AWakeEndsALongReadAndMessagesStillArrive) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    auto wake = socket->waker();
    ASSERT_TRUE(wake);
    // Woken before the read: the read returns at once instead of waiting its minute.
    wake();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(60s)));
    // Woken from another thread while it waits.
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wake();
    });
    EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(60s)));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The wake is used up: what arrives next is read as before.
    stream.send("after");
    EXPECT_EQ(text_of(socket->read(60s)), "after");
}

TEST_F(EventSocketTest, UnmaskedServerFrameIsAcceptedAndMaskedOneFailsTheConnection) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.send_raw(FakeStream::frame("unmasked"));
    EXPECT_EQ(text_of(next(*socket)), "unmasked");

    stream.send_raw(FakeStream::frame("masked", FakeFrameKind::Text, std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    const SocketRead r = next(*socket);
    ASSERT_TRUE(std::holds_alternative<SocketClosed>(r)) << r.index();
    EXPECT_FALSE(std::get<SocketClosed>(r).code);
    EXPECT_TRUE(std::holds_alternative<SocketClosed>(socket->read(kEventSocketReadWait)));
    // The client failed the connection as a protocol error.
    EXPECT_TRUE(stream.wait_for_open(0, 5s));
    EXPECT_EQ(stream.client_close_codes(), std::vector<std::uint16_t>{1002});
}

TEST_F(EventSocketTest, MessageSplitAcrossPassesArrivesWhole) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    const std::string frame = FakeStream::frame(R"({"type":"ready","yurn_id":"y1"})");
    stream.send_raw(frame.substr(0, frame.size() / 2));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(kEventSocketReadWait)));
    stream.send_raw(frame.substr(frame.size() / 2));
    EXPECT_EQ(text_of(next(*socket)), R"({"type":"ready","yurn_id":"y1"})");
}

// The worker's streams read without waiting: what is half-read stays pending for a later read.
TEST_F(EventSocketTest, ReadsThatWaitForNothingStillDeliverSplitMessagesWholeAndInOrder) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    const auto next_arrived = [&] {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        SocketRead r = socket->read(kStreamPassReadWait);
        while (std::holds_alternative<SocketIdle>(r) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
            r = socket->read(kStreamPassReadWait);
        }
        return r;
    };
    const std::string frame = FakeStream::frame("second");
    stream.send("first");
    stream.send_raw(frame.substr(0, 3));
    EXPECT_EQ(text_of(next_arrived()), "first");
    EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(kStreamPassReadWait)));
    stream.send_raw(frame.substr(3));
    EXPECT_EQ(text_of(next_arrived()), "second");
}

TEST_F(EventSocketTest, StalledHalfFrameNeverHoldsARead) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    const std::string frame = FakeStream::frame(std::string(1000, 'x'));
    stream.send_raw(frame.substr(0, 500));
    for (int i = 0; i < 40; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(std::holds_alternative<SocketIdle>(socket->read(kEventSocketReadWait)));
        // A sanity bound only, far above the budget, so a slow machine does not fail it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

TEST_F(EventSocketTest, MessageAtTheLimitArrivesAndOneByteMoreClosesTheSocket) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.send(std::string(kEventSocketMessageLimit, 'a'));
    EXPECT_EQ(text_of(next(*socket)).size(), kEventSocketMessageLimit);
    stream.send(std::string(kEventSocketMessageLimit + 1, 'b'));
    const SocketRead r = next(*socket);
    ASSERT_TRUE(std::holds_alternative<SocketClosed>(r)) << r.index();
    EXPECT_FALSE(std::get<SocketClosed>(r).code);
    EXPECT_TRUE(stream.wait_for_open(0, 5s));
    EXPECT_EQ(stream.client_close_codes(), std::vector<std::uint16_t>{1009});  // message too big
}

TEST_F(EventSocketTest, CloseFrameGivesItsCode) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.close(4001, "token refused");
    const SocketRead r = next(*socket);
    ASSERT_TRUE(std::holds_alternative<SocketClosed>(r)) << r.index();
    EXPECT_EQ(std::get<SocketClosed>(r).code, 4001);
    EXPECT_EQ(std::get<SocketClosed>(r).reason, "token refused");
    EXPECT_FALSE(socket->send_text("late"));
    EXPECT_TRUE(std::holds_alternative<SocketClosed>(socket->read(kEventSocketReadWait)));
}

TEST_F(EventSocketTest, DroppedConnectionClosesWithoutCode) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.drop();
    const SocketRead r = next(*socket);
    ASSERT_TRUE(std::holds_alternative<SocketClosed>(r)) << r.index();
    EXPECT_FALSE(std::get<SocketClosed>(r).code);
}

TEST_F(EventSocketTest, BinaryMessagesAreSkipped) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.send_binary("\x01\x02");
    stream.send("after");
    EXPECT_EQ(text_of(next(*socket)), "after");
}

TEST_F(EventSocketTest, BinaryMessagesComeBothWaysWhenAskedFor) {
    EventSocketOptions options = trusting(service);
    options.binary_messages = true;
    options.message_limit = 200000;
    auto opened = open(service, "tok-1", options);
    ASSERT_TRUE(opened.ok());
    auto socket = std::move(opened).value();
    ASSERT_TRUE(stream.wait_for_accepted(1, 5s));
    const std::string big(150000, '\x7f');
    stream.send_binary(std::string("\x00\x01\xff", 3));
    stream.send_binary(big);
    stream.send("text");
    const SocketRead first = next(*socket);
    ASSERT_TRUE(std::holds_alternative<SocketText>(first));
    EXPECT_TRUE(std::get<SocketText>(first).binary);
    EXPECT_EQ(std::get<SocketText>(first).text, std::string("\x00\x01\xff", 3));
    EXPECT_TRUE(text_of(next(*socket)) == big);  // larger than the service's streams allow
    const SocketRead third = next(*socket);
    EXPECT_FALSE(std::get<SocketText>(third).binary);
    ASSERT_TRUE(socket->send_binary(std::string("\x08\x00", 2)));
    ASSERT_TRUE(stream.wait_for_received(1, 5s));
    EXPECT_EQ(stream.received(), std::vector<std::string>{std::string("\x08\x00", 2)});
}

TEST_F(EventSocketTest, SentTextReachesTheServer) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send_text(R"({"active":true,"type":"typing.set"})"));
    ASSERT_TRUE(socket->send_text(R"({"active":false,"type":"typing.set"})"));
    ASSERT_TRUE(stream.wait_for_received(2, 5s));
    EXPECT_EQ(stream.received(), (std::vector<std::string>{R"({"active":true,"type":"typing.set"})",
                                                           R"({"active":false,"type":"typing.set"})"}));
}

TEST_F(EventSocketTest, PingsAreAnsweredWhileReading) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    stream.ping("hb");
    stream.send("after ping");
    EXPECT_EQ(text_of(next(*socket)), "after ping");
    EXPECT_TRUE(stream.wait_for_pongs(1, 5s));
    EXPECT_EQ(socket->control_frames_seen(), 1u);
}

TEST_F(EventSocketTest, CloseSendsACloseFrameWithoutCode) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->close();
    EXPECT_TRUE(stream.wait_for_open(0, 5s));
    EXPECT_EQ(stream.client_close_codes(), std::vector<std::uint16_t>{0});  // no code in the frame
    EXPECT_TRUE(std::holds_alternative<SocketClosed>(socket->read(kEventSocketReadWait)));
    EXPECT_FALSE(socket->send_text("after close"));
}

TEST_F(EventSocketTest, CloseDuringAStalledFrameIsBounded) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    const std::string frame = FakeStream::frame(std::string(1000, 'x'));
    stream.send_raw(frame.substr(0, 10));
    (void)socket->read(kEventSocketReadWait);
    const auto start = std::chrono::steady_clock::now();
    socket->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // sanity bound; the wait is 100 ms
    EXPECT_TRUE(std::holds_alternative<SocketClosed>(socket->read(kEventSocketReadWait)));
}

}  // namespace
}  // namespace yurn
