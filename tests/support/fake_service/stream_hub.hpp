#pragma once
// The WebSocket side of the fake service: the per-path scripts behind FakeStream, the open
// connections, and the coroutine that serves one upgraded connection. Everything that touches a
// connection runs on the server thread; the rest is guarded by the hub's own mutex, which is never
// held while calling out.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service/fake_streams.hpp"

namespace yurn::test::detail {

// One thing to do on a connection, in order with the others.
struct StreamOut {
    enum class Kind { Text, Binary, Raw, Ping, Close, Drop };
    Kind kind = Kind::Text;
    std::string bytes;   // the payload (the reason of a close)
    std::uint16_t code = 0;
};

// What the service's own stream makes of a connection's life; empty functions when it stays out.
struct StreamHooks {
    std::function<void(std::uint64_t connection)> opened;
    std::function<void(std::uint64_t connection, const std::string& text)> text;
    // Binary messages go here when set, else to `text` like the rest.
    std::function<void(std::uint64_t connection, const std::string& bytes)> binary;
    std::function<void(std::uint64_t connection)> closed;
};

class StreamHub {
public:
    enum class Verdict { Refuse, Scripted, Own, NotFound };
    struct Decision {
        Verdict verdict = Verdict::NotFound;
        unsigned status = 404;  // for Refuse
    };

    explicit StreamHub(boost::asio::io_context& io) : io_(io) {}

    // How an upgrade of `path` is answered; `own` says whether the service has a stream there.
    Decision decide(const std::string& path, bool own);

    // Serves one upgraded connection until it ends: the handshake answer, the greeting, the hooks.
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket& stream,
                                       boost::beast::http::request<boost::beast::http::string_body> request,
                                       std::string path, std::uint64_t connection, StreamHooks hooks);
    boost::asio::awaitable<void> serve(boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>& stream,
                                       boost::beast::http::request<boost::beast::http::string_body> request,
                                       std::string path, std::uint64_t connection, StreamHooks hooks);

    // Queues on one connection (any thread); nothing when it is not open.
    void deliver(std::uint64_t connection, StreamOut out);
    // Queues on every open connection of the path (any thread).
    void deliver_path(const std::string& path, StreamOut out);
    // Nothing is queued any more: the server is stopping.
    void stop();

    // FakeStream's script and record.
    void make(const std::string& path);
    void refuse(const std::string& path, unsigned status, std::optional<std::size_t> count);
    void accept(const std::string& path);
    void scripted(const std::string& path);
    void greet(const std::string& path, std::vector<std::string> texts);
    std::size_t open_connections(const std::string& path) const;
    std::size_t accepted(const std::string& path) const;
    bool wait_for_accepted(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_open(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::string> received(const std::string& path) const;
    bool wait_for_received(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t pongs(const std::string& path) const;
    bool wait_for_pongs(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::uint16_t> client_close_codes(const std::string& path) const;

    struct Connection;

private:
    struct Script {
        bool handle = false;  // a FakeStream was made for the path
        std::optional<unsigned> refuse_status;
        std::optional<std::size_t> refuse_count;
        bool scripted = false;
        std::vector<std::string> greeting;
        std::size_t accepted = 0;
        std::size_t open = 0;
        std::vector<std::string> received;
        std::size_t pongs = 0;
        std::vector<std::uint16_t> close_codes;
    };

    template <class Stream>
    boost::asio::awaitable<void> serve_on(Stream& stream, boost::beast::http::request<boost::beast::http::string_body> request,
                                          std::string path, std::uint64_t connection, StreamHooks hooks);
    void post(std::shared_ptr<Connection> connection, StreamOut out);

    boost::asio::io_context& io_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
    std::map<std::string, Script> scripts_;
    std::map<std::uint64_t, std::shared_ptr<Connection>> open_;
};

}  // namespace yurn::test::detail
