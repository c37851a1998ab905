#pragma once
// The fake service's WebSocket streams, as a test sees them: a handle per path that scripts the
// handshake, pushes frames to the connected clients and shows what they sent.
//
//     FakeService service{FakeService::Tls::On};
//     FakeStream events = service.stream("/v1/yurns/y1/events");
//     ... the client opens service.ws_url("v1/yurns/y1/events?after=0") ...
//     ASSERT_TRUE(events.wait_for_accepted(1, 5s));
//     events.send(R"({"type":"ready","yurn_id":"y1"})");
//     ASSERT_TRUE(events.wait_for_received(1, 5s));  // {"active":true,"type":"typing.set"}
//     events.close(4003);
//
// A handle acts on the connections of its path (the target without its query) that are open at
// the time of the call, so wait_for_accepted() before sending to a client that has just connected;
// what it sends to one connection goes out in call order. See fake_service.hpp for how upgrades
// are answered and for the service's own streams.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yurn::test {

namespace detail {
class StreamHub;
}

// The opcodes of the frames a test may build by hand.
enum class FakeFrameKind : std::uint8_t { Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

class FakeStream {
public:
    // Upgrades of the path are answered with this HTTP status (401, 404, 500...) and no upgrade;
    // `count` limits how many (every one until accept() when not given).
    FakeStream& refuse(unsigned status, std::optional<std::size_t> count = std::nullopt);
    // Upgrades go through again.
    FakeStream& accept();
    // The service's own stream stays out of this path: no token check and no messages of its own,
    // only what the test sends. Also makes a path the service does not know accept upgrades (any
    // path with a handle does).
    FakeStream& scripted();
    // Text messages that every new connection gets right after the handshake, before anything the
    // service's own stream sends.
    FakeStream& greet(std::vector<std::string> texts);

    // Connections open now, and accepted since the service started.
    std::size_t open_connections() const;
    std::size_t accepted() const;
    bool wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until exactly `count` connections of the path are open (0: every client went away).
    bool wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const;

    // To every open connection of the path:
    void send(std::string text);            // one text message
    void send_binary(std::string bytes);    // one binary message
    // Bytes as they stand (inside TLS when on): frame() halves, a masked frame. They bypass the
    // WebSocket layer, so they must not cross a pong that answers a client's ping.
    void send_raw(std::string bytes);
    void ping(std::string payload = {});
    void close(std::uint16_t code, std::string reason = {});  // a close frame; the TCP connection ends after the reply
    void drop();                            // the TCP connection ends without a close frame

    // Text and binary messages the clients sent on this path, in arrival order.
    std::vector<std::string> received() const;
    bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;
    // Pongs the clients sent (answers to ping()).
    std::size_t pongs() const;
    bool wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout) const;
    // The close codes of the close frames the clients sent (0 for a close frame without a code).
    std::vector<std::uint16_t> client_close_codes() const;

    // The bytes of one final frame: unmasked as a server sends it, or masked with `mask` as only a
    // client may.
    static std::string frame(std::string_view payload, FakeFrameKind kind = FakeFrameKind::Text,
                             std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt);

private:
    friend class FakeService;
    FakeStream(std::shared_ptr<detail::StreamHub> hub, std::string path) : hub_(std::move(hub)), path_(std::move(path)) {}
    std::shared_ptr<detail::StreamHub> hub_;
    std::string path_;
};

// A message of a Yurn's chat as the service keeps it.
struct FakeMessage {
    std::uint64_t id = 0;  // counted from 1 across the whole service, in posting order
    std::string user_id;
    std::string body;
    std::int64_t created_at = 0;  // Unix ms, the service clock
    std::optional<std::string> client_message_id;
};

// Somebody in a Yurn's presence list.
struct FakePerson {
    std::string id;
    std::string name;
    std::string status = "active";  // "active" or "away"
};

// One activity report (PUT /v1/presence/connections/{id}) as the service took it.
struct FakePresenceReport {
    std::string connection_id;
    std::string user_id;
    std::string yurn_id;
    std::int64_t idle_ms = 0;
    std::uint64_t sequence = 0;
};

// A member of a Yurn's voice room.
struct FakeParticipant {
    std::string user_id;
    std::string participant_id;
    std::string name;
    std::string state = "connected";
    std::string microphone = "unmuted";
};

}  // namespace yurn::test
