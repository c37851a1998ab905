// The event socket on Boost.Beast. Each socket owns its io_context and runs it only inside its own
// calls, on the worker thread, for a bounded time: a read that has not completed stays pending in
// the context and goes on at the next call.

#include <utility>

#include "service/event_socket.hpp"

#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <netdb.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace yurn {

EventSocket::~EventSocket() = default;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t kBufferBytes = 131072;
constexpr std::size_t kLookupStackSize = 2 * 1024 * 1024;
// How long close() waits for the peer to answer its close frame before the connection just ends.
constexpr std::chrono::milliseconds kCloseWait{100};

using Opened = Result<std::unique_ptr<EventSocket>, EventSocketFailure>;

Opened refused(EventSocketFailure kind) { return Failure<EventSocketFailure>{kind}; }

// A header value may carry tab but no other control byte (a line break would end the header).
bool header_safe(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 32 && u != '\t') || u == 127;
    });
}

// Runs `io` until `done()` or the deadline; false when the deadline came first.
template <class Done>
bool run_until(asio::io_context& io, Done done, Clock::time_point deadline) {
    while (!done()) {
        if (io.stopped()) io.restart();
        if (Clock::now() >= deadline) {
            // What has already arrived still counts, even with no time left to wait.
            io.poll();
            return done();
        }
        if (io.run_one_until(deadline) == 0 && io.stopped() && !done()) {
            // Nothing left to run would ever finish the wait.
            return false;
        }
    }
    return true;
}

// Runs the handlers that are ready, such as those of operations a closed socket made complete.
void drain(asio::io_context& io) {
    io.restart();
    io.poll();
}

// A refused upgrade is an HTTP answer like any other, so it is read as boundedly: its header within
// 8 KiB (the parser's own limit) and its body within the size of one stream message.
constexpr std::size_t kUpgradeAnswerLimit = 8 * 1024 + kEventSocketMessageLimit;

// The layer under the WebSocket: while the upgrade is under way it hands the layers above at most
// `budget` bytes in all, then fails every read; once the connection is open it only passes through.
template <class Next>
class UpgradeBounded {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <class... Args>
    explicit UpgradeBounded(Args&&... args) : next_(std::forward<Args>(args)...) {}

    Next& next_layer() { return next_; }
    const Next& next_layer() const { return next_; }
    executor_type get_executor() noexcept { return next_.get_executor(); }

    // nullopt: no bound.
    void bound(std::optional<std::size_t> budget) { budget_ = budget; }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (!budget_) {
            next_.async_read_some(buffers, std::forward<Handler>(handler));
            return;
        }
        if (*budget_ == 0) {
            asio::post(get_executor(), beast::bind_front_handler(std::forward<Handler>(handler),
                                                                 error_code(http::error::body_limit), std::size_t{0}));
            return;
        }
        next_.async_read_some(beast::buffers_prefix(*budget_, buffers),
                              [this, done = std::forward<Handler>(handler)](error_code ec, std::size_t n) mutable {
                                  if (budget_) *budget_ -= std::min(*budget_, n);
                                  std::move(done)(ec, n);
                              });
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Next next_;
    std::optional<std::size_t> budget_;
};

// The WebSocket ends its connection through the layer below.
template <class Next>
void teardown(beast::role_type role, UpgradeBounded<Next>& stream, error_code& ec) {
    using beast::teardown;
    using websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, UpgradeBounded<Next>& stream, Handler&& handler) {
    using beast::async_teardown;
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// What the socket needs before its stream exists.
struct Core {
    asio::io_context io{1};
    std::optional<asio::ssl::context> tls;
};

template <class Next>
class BeastEventSocket final : public EventSocket {
public:
    using Ws = websocket::stream<UpgradeBounded<Next>>;

    explicit BeastEventSocket(std::unique_ptr<Core> core, std::chrono::milliseconds send_timeout)
        : core_(std::move(core)), send_timeout_(send_timeout) {
        if constexpr (std::is_same_v<Next, tcp::socket>) {
            ws_.emplace(core_->io);
        } else {
            ws_.emplace(core_->io, *core_->tls);
        }
    }

    ~BeastEventSocket() override {
        error_code ignored;
        beast::get_lowest_layer(*ws_).close(ignored);
        drain(core_->io);
    }

    Ws& ws() { return *ws_; }
    asio::io_context& io() { return core_->io; }

    // Counts pings and pongs as they arrive, so the owner can tell a quiet but live peer.
    void watch_control_frames() {
        ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close) ++control_frames_;
        });
    }

    SocketRead read(std::chrono::milliseconds budget) override {
        try {
            if (ready_) return take_ready();
            if (closed_) return *closed_;
            if (!reading_) start_read();
            run_until(io(), [this] { return ready_.has_value() || woken_.exchange(false); }, Clock::now() + budget);
            if (ready_) return take_ready();
            return SocketIdle{};
        } catch (const std::exception& e) {
            fail_now(e.what());
            return *closed_;
        }
    }

    bool send_text(std::string_view text) override { return send(text, true); }
    bool send_binary(std::string_view bytes) override { return send(bytes, false); }

    void take_binary(bool take) { take_binary_ = take; }
    // The read buffer must hold a whole message of the limit.
    void allow_messages_of(std::size_t limit) { buffer_ = beast::flat_buffer(std::max(kBufferBytes, limit)); }

    bool send(std::string_view text, bool as_text) {
        if (closed_) return false;
        try {
            std::string payload(text);
            bool done = false;
            error_code result;
            ws_->text(as_text);
            ws_->async_write(asio::buffer(payload), [&](error_code ec, std::size_t) {
                result = ec;
                done = true;
            });
            if (!run_until(io(), [&] { return done; }, Clock::now() + send_timeout_)) {
                fail_now("send timed out");
                drain_until(done);
                return false;
            }
            if (result) {
                fail_now(result.message());
                return false;
            }
            return true;
        } catch (const std::exception& e) {
            fail_now(e.what());
            return false;
        }
    }

    void close() override {
        try {
            if (!closed_ && ws_->is_open()) {
                bool done = false;
                // A close frame without a code: every caller ends its stream this way.
                ws_->async_close(websocket::close_reason{}, [&](error_code) { done = true; });
                if (!run_until(io(), [&] { return done; }, Clock::now() + kCloseWait)) {
                    fail_now("closed");
                    drain_until(done);
                }
            }
            if (!closed_) closed_ = SocketClosed{std::nullopt, "closed"};
            error_code ignored;
            beast::get_lowest_layer(*ws_).close(ignored);
            drain(io());
        } catch (const std::exception&) {
            if (!closed_) closed_ = SocketClosed{std::nullopt, "closed"};
        }
    }

    std::uint64_t control_frames_seen() const override { return control_frames_; }

    std::function<void()> waker() override {
        return [this] {
            woken_ = true;
            asio::post(io(), [] {});
        };
    }

private:
    SocketRead take_ready() {
        SocketRead r = std::move(*ready_);
        ready_.reset();
        return r;
    }

    void start_read() {
        reading_ = true;
        buffer_.clear();
        ws_->async_read(buffer_, [this](error_code ec, std::size_t) {
            reading_ = false;
            if (!ec) {
                // Binary messages are not part of the service's streams: skipped like the streams
                // skip them, unless this socket carries binary signalling.
                const bool binary = !ws_->got_text();
                if (binary && !take_binary_) return start_read();
                ready_ = SocketText{beast::buffers_to_string(buffer_.data()), binary};
                buffer_.clear();
                return;
            }
            if (closed_) return;
            if (ec == websocket::error::closed) {
                const websocket::close_reason& reason = ws_->reason();
                SocketClosed end;
                if (reason.code != websocket::close_code::none) end.code = static_cast<std::uint16_t>(reason.code);
                end.reason = std::string(reason.reason.data(), reason.reason.size());
                closed_ = end;
            } else {
                closed_ = SocketClosed{std::nullopt, ec.message()};
            }
            ready_ = *closed_;
        });
    }

    // Ends the connection at once; the pending operations complete in the next runs.
    void fail_now(std::string why) {
        if (!closed_) closed_ = SocketClosed{std::nullopt, std::move(why)};
        error_code ignored;
        beast::get_lowest_layer(*ws_).close(ignored);
    }

    void drain_until(const bool& done) {
        run_until(io(), [&] { return done; }, Clock::now() + kCloseWait);
    }

    std::unique_ptr<Core> core_;
    std::chrono::milliseconds send_timeout_;
    std::optional<Ws> ws_;
    beast::flat_buffer buffer_{kBufferBytes};
    bool reading_ = false;
    std::optional<SocketRead> ready_;
    std::optional<SocketClosed> closed_;
    std::uint64_t control_frames_ = 0;
    std::atomic<bool> woken_{false};  // set by waker() from other threads
    bool take_binary_ = false;
};

// The host as the resolver and the certificate check take it: without the brackets of IPv6.
std::string bare_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Whether the open was given up on; nullptr: it cannot be.
bool given_up(const OpenCanceller* canceller) { return canceller && canceller->cancelled(); }

// One name lookup, shared by the waiting socket and the thread that runs it; whichever lets go
// last frees it.
struct Lookup {
    std::string host;
    std::string port;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<tcp::endpoint> endpoints;
};

void* run_lookup(void* raw) {
    std::shared_ptr<Lookup> lookup(std::move(*static_cast<std::shared_ptr<Lookup>*>(raw)));
    delete static_cast<std::shared_ptr<Lookup>*>(raw);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<tcp::endpoint> endpoints;
    if (::getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &found) == 0) {
        for (const addrinfo* a = found; a; a = a->ai_next) {
            tcp::endpoint endpoint;
            if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > endpoint.capacity()) continue;
            std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
            endpoint.resize(a->ai_addrlen);
            endpoints.push_back(endpoint);
        }
        ::freeaddrinfo(found);
    }
    std::lock_guard lock(lookup->mutex);
    lookup->endpoints = std::move(endpoints);
    lookup->done = true;
    lookup->finished.notify_all();
    return nullptr;
}

// The system resolver blocks for as long as it likes, so it runs on a thread of its own and the
// socket waits for it at most `timeout`; a lookup given up on ends by itself later. Nothing: the
// lookup failed, found nothing or did not finish in time.
std::optional<std::vector<tcp::endpoint>> resolve_within(const std::string& host, std::uint16_t port,
                                                         std::chrono::milliseconds timeout, OpenCanceller* canceller) {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->port = std::to_string(port);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return std::nullopt;
    pthread_attr_setstacksize(&attributes, kLookupStackSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* handed = new std::shared_ptr<Lookup>(lookup);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, run_lookup, handed);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete handed;
        return std::nullopt;
    }
    const OpenCanceller::Hook hook(canceller, [lookup] {
        std::lock_guard lock(lookup->mutex);
        lookup->finished.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    if (!lookup->finished.wait_for(lock, timeout, [&] { return lookup->done || given_up(canceller); })) return std::nullopt;
    if (given_up(canceller)) return std::nullopt;
    return std::move(lookup->endpoints);
}

// Tries the addresses in order, each for at most `timeout`, until one connects or the open is
// given up on.
bool connect_any(asio::io_context& io, tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                 std::chrono::milliseconds timeout, const OpenCanceller* canceller) {
    for (const tcp::endpoint& endpoint : endpoints) {
        if (given_up(canceller)) return false;
        bool done = false;
        error_code result;
        socket.async_connect(endpoint, [&](error_code ec) {
            result = ec;
            done = true;
        });
        const bool finished = run_until(io, [&] { return done || given_up(canceller); }, Clock::now() + timeout) && done;
        if (finished && !result && !given_up(canceller)) return true;
        error_code ignored;
        socket.close(ignored);
        if (!done) run_until(io, [&] { return done; }, Clock::now() + kCloseWait);
    }
    return false;
}

// The outcome of one handshake step. It outlives the socket, whose closing runs the handlers of
// steps still under way.
struct Step {
    bool done = false;
    error_code result;
};

template <class Next>
Opened open_on(std::unique_ptr<Core> core, const Url& url, const std::string& host, std::uint16_t port,
               std::string_view access_token, const EventSocketOptions& options) {
    Step tls_step, upgrade_step;
    websocket::response_type answer;
    auto socket = std::make_unique<BeastEventSocket<Next>>(std::move(core), options.handshake_timeout);
    asio::io_context& io = socket->io();
    auto& ws = socket->ws();
    OpenCanceller* const canceller = options.canceller.get();
    // A cancel ends the wait under way: the context runs a no-op and the wait sees the flag.
    const OpenCanceller::Hook hook(canceller, [&io] { asio::post(io, [] {}); });
    // Whether the step finished before the deadline and the open is still wanted.
    auto finish = [&](Step& step, Clock::time_point deadline) {
        return run_until(io, [&] { return step.done || given_up(canceller); }, deadline) && step.done &&
               !given_up(canceller);
    };

    error_code ec;
    // An override moves only the destination; the handshake below still names and checks `host`.
    const std::optional<ConnectTo> moved = connect_to_for(options.connect_to ? *options.connect_to : connect_to_overrides(), host, port);
    const std::optional<std::vector<tcp::endpoint>> endpoints =
        moved ? resolve_within(moved->connect_host, moved->connect_port, options.connect_timeout, canceller)
              : resolve_within(host, port, options.connect_timeout, canceller);
    if (!endpoints || endpoints->empty()) return refused(EventSocketFailure::Other);
    if (!connect_any(io, beast::get_lowest_layer(ws), *endpoints, options.connect_timeout, canceller))
        return refused(EventSocketFailure::Other);

    const Clock::time_point deadline = Clock::now() + options.handshake_timeout;
    if constexpr (!std::is_same_v<Next, tcp::socket>) {
        auto& tls = ws.next_layer().next_layer();
        error_code address_check;
        (void)asio::ip::make_address(host, address_check);
        // Server names are sent for host names only; an address literal is not a valid SNI name.
        if (address_check && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
            return refused(EventSocketFailure::Other);
        tls.set_verify_mode(asio::ssl::verify_peer, ec);
        if (!ec) tls.set_verify_callback(asio::ssl::host_name_verification(host), ec);
        if (ec) return refused(EventSocketFailure::Other);
        tls.async_handshake(asio::ssl::stream_base::client, [&tls_step](error_code e) {
            tls_step.result = e;
            tls_step.done = true;
        });
        if (!finish(tls_step, deadline) || tls_step.result) return refused(EventSocketFailure::Other);
    }

    ws.read_message_max(options.message_limit);
    socket->take_binary(options.binary_messages);
    socket->allow_messages_of(options.message_limit);
    ws.write_buffer_bytes(kBufferBytes);
    ws.auto_fragment(false);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.handshake_timeout;  // also bounds a closing handshake
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [authorization = "Bearer " + std::string(access_token)](websocket::request_type& request) {
            request.set(http::field::authorization, authorization);
        }));
    socket->watch_control_frames();

    std::string host_field = *url.host();
    if (url.port()) host_field += ":" + std::to_string(*url.port());
    std::string target = url.path().empty() ? "/" : url.path();
    if (url.query()) target += "?" + *url.query();

    ws.next_layer().bound(kUpgradeAnswerLimit);
    ws.async_handshake(answer, host_field, target, [&upgrade_step](error_code e) {
        upgrade_step.result = e;
        upgrade_step.done = true;
    });
    if (!finish(upgrade_step, deadline)) return refused(EventSocketFailure::Other);
    ws.next_layer().bound(std::nullopt);
    if (upgrade_step.result) {
        if (answer.result_int() == 401) return refused(EventSocketFailure::Unauthorized);
        if (answer.result_int() == 404) return refused(EventSocketFailure::NotFound);
        return refused(EventSocketFailure::Other);
    }
    return Opened(std::unique_ptr<EventSocket>(std::move(socket)));
}

}  // namespace

Result<std::unique_ptr<EventSocket>, EventSocketFailure> open_event_socket(const Url& url, std::string_view url_text,
                                                                           std::string_view access_token,
                                                                           const EventSocketOptions& options) {
    // The parsed URL is the one used; the text only names it for the caller.
    (void)url_text;
    if (!header_safe(access_token)) return refused(EventSocketFailure::Unauthorized);
    if (given_up(options.canceller.get())) return refused(EventSocketFailure::Other);
    const bool secure = url.scheme() == "wss";
    if ((!secure && url.scheme() != "ws") || !url.host() || url.host()->empty()) return refused(EventSocketFailure::Other);
    const std::optional<std::uint16_t> port = url.port_or_known_default();
    if (!port) return refused(EventSocketFailure::Other);
    const std::string host = bare_host(*url.host());

    try {
        auto core = std::make_unique<Core>();
        if (!secure) return open_on<tcp::socket>(std::move(core), url, host, *port, access_token, options);
        core->tls.emplace(asio::ssl::context::tls_client);
        error_code ec;
        core->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                   asio::ssl::context::no_tlsv1_1,
                               ec);
        if (!ec) {
            if (options.trusted_ca_file) {
                core->tls->load_verify_file(options.trusted_ca_file->string(), ec);
            } else {
                core->tls->set_default_verify_paths(ec);
            }
        }
        if (ec) return refused(EventSocketFailure::Other);
        return open_on<asio::ssl::stream<tcp::socket>>(std::move(core), url, host, *port, access_token, options);
    } catch (const std::exception&) {
        return refused(EventSocketFailure::Other);
    }
}

void OpenCanceller::cancel() {
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    for (const auto& [hook, wake] : wakes_) wake();
}

OpenCanceller::Hook::Hook(OpenCanceller* owner, std::function<void()> wake) : owner_(owner) {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->wakes_.emplace_back(this, std::move(wake));
}

OpenCanceller::Hook::~Hook() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    std::erase_if(owner_->wakes_, [this](const auto& w) { return w.first == this; });
}

EventSocketOpener event_socket_opener(EventSocketOptions options) {
    return [options = std::move(options)](const Url& url, std::string_view url_text, std::string_view access_token) {
        return open_event_socket(url, url_text, access_token, options);
    };
}

}  // namespace yurn
