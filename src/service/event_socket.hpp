#pragma once
// The authorized WebSocket through which the service pushes a Yurn's chat events, the presence
// stream and the voice-event stream.
//
// The worker polls it once per pass: `read` waits at most its budget (5 ms by default) and a read
// that has not completed by then stays pending inside the socket and carries on at the next call,
// so a peer that stalls mid-frame never holds the worker. Frames from the server must be unmasked;
// a masked one fails the connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/connect_to.hpp"
#include "service/service_url.hpp"
#include "util/result.hpp"

namespace yurn {

// Why open_event_socket gave no socket.
enum class EventSocketFailure : std::uint8_t {
    Unauthorized,  // the handshake was answered with 401, or the token cannot go into a header
    NotFound,      // the handshake was answered with 404
    Other,
};

// Limits of every event socket.
inline constexpr std::size_t kEventSocketMessageLimit = 65536;
inline constexpr std::chrono::seconds kEventSocketConnectTimeout{5};
inline constexpr std::chrono::milliseconds kEventSocketHandshakeTimeout{5000};
inline constexpr std::chrono::milliseconds kEventSocketReadWait{5};
// The live streams read in the API worker's idle pass, which its 100 ms command wait already paces:
// they take what has arrived and wait for nothing more (a read still pending carries on next pass).
inline constexpr std::chrono::milliseconds kStreamPassReadWait{0};

// One read: a whole text message, nothing within the budget, or the end of the connection (the
// peer's close frame with its code, or a failure: reset, oversize or masked frame, bad data).
// Binary messages are skipped unless the socket was opened to take them (the media room's
// signalling is binary); then they come as SocketText with `binary` set.
struct SocketText {
    std::string text;
    bool binary = false;
};
struct SocketIdle {};
struct SocketClosed {
    std::optional<std::uint16_t> code;  // the close code when the peer sent a close frame
    std::string reason;
};
using SocketRead = std::variant<SocketText, SocketIdle, SocketClosed>;

class EventSocket {
public:
    virtual ~EventSocket();
    // Waits at most `budget` for one text message. After SocketClosed every read is SocketClosed.
    virtual SocketRead read(std::chrono::milliseconds budget = kEventSocketReadWait) = 0;
    // Sends one text message, waiting at most the handshake time-out; false when the socket has
    // failed or is closed.
    virtual bool send_text(std::string_view text) = 0;
    // The same as one binary message.
    virtual bool send_binary(std::string_view bytes) {
        (void)bytes;
        return false;
    }
    // Sends a close frame when still open (best effort, bounded) and releases the connection.
    virtual void close() = 0;
    // Pings and pongs received so far. They are answered inside read() and never returned by
    // it; a stream whose peer keeps it alive with pings watches this count.
    virtual std::uint64_t control_frames_seen() const { return 0; }
    // A callable for other threads that makes a read waiting now, or the next one, return
    // SocketIdle at once, so a reader can wait long and still answer its own queue quickly. Empty
    // when the socket cannot be woken. It must not be called once the socket is destroyed.
    virtual std::function<void()> waker() { return {}; }
};

// Lets another thread give up an open under way: the open then fails at once (as Other) instead
// of waiting out its connect and handshake time-outs, and so does every later open given the
// same canceller.
class OpenCanceller {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // For the open: while it lives, cancel() also calls `wake` (on the cancelling thread), which
    // ends the wait the open is in. No owner: nothing to wake.
    class Hook {
    public:
        Hook(OpenCanceller* owner, std::function<void()> wake);
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;
        ~Hook();

    private:
        OpenCanceller* owner_;
    };

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::pair<const Hook*, std::function<void()>>> wakes_;  // under mutex_
};

struct EventSocketOptions {
    std::chrono::milliseconds connect_timeout = kEventSocketConnectTimeout;
    std::chrono::milliseconds handshake_timeout = kEventSocketHandshakeTimeout;
    // For tests only: trust the certificates of this PEM file instead of the system's.
    std::optional<std::filesystem::path> trusted_ca_file;
    // Deliver binary messages instead of skipping them.
    bool binary_messages = false;
    // The largest message accepted; a larger one fails the connection.
    std::size_t message_limit = kEventSocketMessageLimit;
    // Where a host and port really connect; nothing: the YURN_CONNECT_TO entries.
    std::optional<std::vector<ConnectTo>> connect_to = std::nullopt;
    // Ends the open early from another thread; none: the open runs to its time-outs.
    std::shared_ptr<OpenCanceller> canceller = nullptr;
};

// Opens `url` (ws or wss, built from the service origin) with "Authorization: Bearer <token>".
// Blocks for at most the connect time-out per resolved address plus the handshake time-out, or
// until the options' canceller cancels.
Result<std::unique_ptr<EventSocket>, EventSocketFailure> open_event_socket(const Url& url, std::string_view url_text,
                                                                           std::string_view access_token,
                                                                           const EventSocketOptions& options = {});

// How the worker opens its sockets; tests put an in-memory socket behind it.
using EventSocketOpener = std::function<Result<std::unique_ptr<EventSocket>, EventSocketFailure>(
    const Url& url, std::string_view url_text, std::string_view access_token)>;

// The opener that calls open_event_socket with `options`.
EventSocketOpener event_socket_opener(EventSocketOptions options = {});

}  // namespace yurn
