// The fake service's server (Beast on one Asio thread, a coroutine per connection) and its
// scripts; the service's own behaviour is ServiceState's.

#include <utility>

#include "support/fake_service/fake_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/fake_service/fake_http.hpp"
#include "support/fake_service/rtc_endpoint.hpp"
#include "support/fake_service/service_state.hpp"
#include "support/fake_service/stream_hub.hpp"

namespace yurn::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// Larger than any request of the program (image uploads included).
constexpr std::size_t kRequestBodyLimit = 64u << 20;

struct Step {
    enum class Kind { Respond, Handle, Hold, Close, LoseAnswer, Partial, Chunks, Service };
    Kind kind = Kind::Service;
    FakeReply reply;
    FakeHandler handler;
    std::optional<milliseconds> bound;
    std::size_t content_length = 0;  // Partial: the length announced; Chunks: the bytes of each chunk
    milliseconds delay{0};
    std::optional<std::size_t> remaining;  // nullopt: every request
};

using RouteKey = std::pair<std::string, std::string>;

// Scripts of a media kind live beside the route scripts under a method no request can have.
constexpr std::string_view kMediaScript = "media kind";

RouteKey media_key(FakeMediaKind kind) { return RouteKey{std::string(kMediaScript), std::to_string(static_cast<int>(kind))}; }

// Scripts of a path prefix likewise, under the request method after this word.
constexpr std::string_view kPrefixScript = "prefix ";

RouteKey prefix_key(std::string_view method, std::string prefix) {
    return RouteKey{std::string(kPrefixScript) + std::string(method), std::move(prefix)};
}

using detail::ascii_iequal;
using detail::empty_reply;
using detail::has_header;

constexpr std::string_view kRtcPath = "/rtc";
constexpr std::string_view kRtcValidatePath = "/rtc/validate";

// One upgraded /rtc connection as the room server sees it.
class HubLink : public RtcLink {
public:
    HubLink(std::weak_ptr<detail::StreamHub> hub, std::uint64_t connection) : hub_(std::move(hub)), connection_(connection) {}
    void send_binary(std::string bytes) override { put({detail::StreamOut::Kind::Binary, std::move(bytes), 0}); }
    void close(std::uint16_t code) override { put({detail::StreamOut::Kind::Close, {}, code}); }
    void drop() override { put({detail::StreamOut::Kind::Drop, {}, 0}); }

private:
    void put(detail::StreamOut out) {
        if (auto hub = hub_.lock()) hub->deliver(connection_, std::move(out));
    }
    std::weak_ptr<detail::StreamHub> hub_;
    std::uint64_t connection_;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequal(key, name)) return value;
    return std::nullopt;
}

std::string IssuedSession::json() const {
    nlohmann::ordered_json value;
    value["user"] = {{"id", user_id}, {"name", user_name}};
    value["token"] = token;
    value["expiresAt"] = expires_at;
    value["refreshToken"] = refresh_token;
    value["refreshExpiresAt"] = refresh_expires_at;
    value["session_id"] = session_id;
    return value.dump();
}

struct FakeService::Impl {
    struct Connection {
        Connection(tcp::socket s, std::uint64_t number) : id(number), socket(std::move(s)), timer(socket.get_executor()) {}
        void close() {
            boost::system::error_code ignored;
            socket.close(ignored);
            timer.cancel();
        }
        std::uint64_t id;
        tcp::socket socket;
        std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
        asio::steady_timer timer;
    };

    Impl(Tls tls_mode, FakeServiceOptions opts)
        : tls(tls_mode == Tls::On),
          options(std::move(opts)),
          clock(options.clock ? *options.clock : system_clock()),
          acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port)),
          room_key(options.room_key ? *options.room_key : random_room_key()),
          state(clock),
          hub(std::make_shared<detail::StreamHub>(io)),
          heartbeat_timer(io) {
        state.set_origin(std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
        state.set_room_key(room_key);
        using Family = FakeMediaIntent::Family;
        if (options.voice_signaling_url) state.set_signaling_url(Family::Voice, *options.voice_signaling_url);
        if (options.server_test_signaling_url) state.set_signaling_url(Family::Test, *options.server_test_signaling_url);
        state.set_announce_screen_rooms(options.announce_screen_rooms);
        if (tls) {
            ssl.emplace(asio::ssl::context::tls_server);
            ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
            const bool usual = options.ca == nullptr && options.server_names == loopback_names();
            const ServerCertificate certificate = usual ? loopback_certificate() : authority().issue(options.server_names);
            ssl->use_certificate_chain(asio::buffer(certificate.certificate_pem));
            ssl->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
        }
        asio::co_spawn(io, accept_loop(), asio::detached);
        if (options.stream_heartbeat) asio::co_spawn(io, heartbeat_loop(*options.stream_heartbeat), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        hub->stop();
        asio::post(io, [this] {
            stopping = true;
            boost::system::error_code ignored;
            acceptor.close(ignored);
            heartbeat_timer.cancel();
            for (const auto& c : connections) c->close();
        });
        thread.join();
    }

    const TestCa& authority() const { return options.ca ? *options.ca : test_ca(); }

    // --- The server (all on the server thread) ---

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec || stopping) co_return;
            auto connection = std::make_shared<Connection>(std::move(socket), ++accepted);
            accepted_count = accepted;
            if (tls) connection->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(connection->socket, *ssl);
            connections.insert(connection);
            asio::co_spawn(io, serve(connection), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
        try {
            if (c->tls) {
                co_await c->tls->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
                co_await exchange(*c, *c->tls);
            } else {
                co_await exchange(*c, c->socket);
            }
        } catch (const std::exception&) {
            // The peer went away, the handshake failed or the service is stopping.
        }
        c->close();
        connections.erase(c);
    }

    // Requests of one connection, one after another, until it closes.
    template <class Stream>
    asio::awaitable<void> exchange(Connection& c, Stream& stream) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kRequestBodyLimit);
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            http::request<http::string_body> request = parser.release();

            RecordedRequest recorded;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            recorded.path = recorded.target.substr(0, recorded.target.find('?'));
            for (const auto& field : request) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            recorded.body = request.body();
            recorded.connection = c.id;

            const Step step = take_step(recorded);
            if (step.kind == Step::Kind::Service && beast::websocket::is_upgrade(request)) {
                co_await upgrade(c, stream, std::move(request), recorded);
                co_return;
            }
            if (step.delay.count() > 0 && !co_await wait(c, step.delay)) co_return;

            FakeReply reply;
            switch (step.kind) {
            case Step::Kind::Hold:
                answered(recorded, 0);
                co_await wait(c, step.bound);
                co_return;
            case Step::Kind::Close:
                answered(recorded, 0);
                co_return;
            case Step::Kind::LoseAnswer:
                (void)service_answer(recorded);
                answered(recorded, 0);
                co_return;
            case Step::Kind::Partial: {
                answered(recorded, 0);
                std::string head = "HTTP/1.1 " + std::to_string(step.reply.status) + " " +
                                   std::string(http::obsolete_reason(http::int_to_status(step.reply.status))) + "\r\n";
                head += "Content-Length: " + std::to_string(step.content_length) + "\r\n";
                if (!has_header(step.reply.headers, "Content-Type")) head += "Content-Type: application/json\r\n";
                for (const auto& [name, value] : step.reply.headers) head += name + ": " + value + "\r\n";
                head += "\r\n" + step.reply.body;
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                co_await wait(c, step.bound);
                co_return;
            }
            case Step::Kind::Chunks: {
                answered(recorded, step.reply.status);
                std::string head = "HTTP/1.1 " + std::to_string(step.reply.status) + " " +
                                   std::string(http::obsolete_reason(http::int_to_status(step.reply.status))) + "\r\n";
                head += "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n";
                co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
                // Each chunk in a write of its own, so the client takes it in as a piece of its own.
                const std::string& body = step.reply.body;
                for (std::size_t at = 0; at < body.size(); at += step.content_length) {
                    const std::string piece = body.substr(at, step.content_length);
                    std::ostringstream chunk;
                    chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
                    co_await asio::async_write(stream, asio::buffer(chunk.str()), asio::use_awaitable);
                }
                co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
                continue;
            }
            case Step::Kind::Respond:
                reply = step.reply;
                break;
            case Step::Kind::Handle:
                reply = step.handler(recorded);
                break;
            case Step::Kind::Service:
                if (auto endpoint = rtc_endpoint(); endpoint && recorded.path == kRtcValidatePath) {
                    reply = endpoint->admit(recorded).value_or(FakeReply{200, "success", {{"Content-Type", "text/plain"}}});
                    break;
                }
                reply = service_answer(recorded).value_or(empty_reply(404));
                break;
            }

            answered(recorded, reply.status);
            if (!co_await write_reply(stream, std::move(reply), request.keep_alive())) co_return;
        }
    }

    // Writes one answer; whether the connection stays open for the next request.
    template <class Stream>
    asio::awaitable<bool> write_reply(Stream& stream, FakeReply reply, bool keep_alive) {
        http::response<http::string_body> response;
        response.version(11);
        response.result(reply.status);
        bool chunked = false;
        for (const auto& [name, value] : reply.headers) {
            if (ascii_iequal(name, "Transfer-Encoding") && value == "chunked") {
                chunked = true;
                continue;
            }
            response.insert(name, value);
        }
        if (!reply.body.empty() && !has_header(reply.headers, "Content-Type"))
            response.set(http::field::content_type, "application/json");
        response.body() = std::move(reply.body);
        response.keep_alive(keep_alive);
        if (chunked) {
            response.chunked(true);
        } else {
            response.prepare_payload();
        }
        co_await http::async_write(stream, response, asio::use_awaitable);
        co_return response.keep_alive();
    }

    // A WebSocket upgrade that no route script answered: refused, or served until it ends.
    template <class Stream>
    asio::awaitable<void> upgrade(Connection& c, Stream& stream, http::request<http::string_body> request,
                                  const RecordedRequest& recorded) {
        if (auto endpoint = rtc_endpoint(); endpoint && recorded.path == kRtcPath) {
            if (std::optional<FakeReply> refusal = endpoint->admit(recorded)) {
                answered(recorded, refusal->status);
                co_await write_reply(stream, std::move(*refusal), false);
                co_return;
            }
            answered(recorded, 101);
            detail::StreamHooks hooks;
            hooks.opened = [this, endpoint, recorded](std::uint64_t id) {
                endpoint->opened(id, recorded, std::make_shared<HubLink>(hub, id));
            };
            hooks.text = [endpoint](std::uint64_t id, const std::string& text) { endpoint->message(id, text, false); };
            hooks.binary = [endpoint](std::uint64_t id, const std::string& bytes) { endpoint->message(id, bytes, true); };
            hooks.closed = [endpoint](std::uint64_t id) { endpoint->closed(id); };
            co_await hub->serve(stream, std::move(request), recorded.path, c.id, std::move(hooks));
            co_return;
        }
        auto segments = detail::path_segments(recorded.path);
        const bool own = segments && detail::own_stream(*segments).has_value();
        const detail::StreamHub::Decision decision = hub->decide(recorded.path, own);
        std::optional<FakeReply> refusal;
        switch (decision.verdict) {
        case detail::StreamHub::Verdict::Refuse:
            refusal = empty_reply(decision.status);
            break;
        case detail::StreamHub::Verdict::NotFound:
            refusal = detail::error_reply(404, "No such stream.");
            break;
        case detail::StreamHub::Verdict::Own: {
            std::lock_guard lock(mutex);
            refusal = state.refuse_stream(recorded);
            break;
        }
        case detail::StreamHub::Verdict::Scripted:
            break;
        }
        if (refusal) {
            answered(recorded, refusal->status);
            co_await write_reply(stream, std::move(*refusal), false);
            co_return;
        }
        answered(recorded, 101);
        detail::StreamHooks hooks;
        if (decision.verdict == detail::StreamHub::Verdict::Own) {
            hooks.opened = [this, recorded](std::uint64_t id) {
                std::lock_guard lock(mutex);
                state.open_stream(id, recorded);
            };
            hooks.text = [this](std::uint64_t id, const std::string& text) {
                std::lock_guard lock(mutex);
                state.stream_text(id, text);
            };
            hooks.closed = [this](std::uint64_t id) {
                std::lock_guard lock(mutex);
                state.stream_closed(id);
            };
            // Every hook leaves pushes behind; they go out right after it.
            for (auto* hook : {&hooks.opened, &hooks.closed}) {
                *hook = [this, inner = std::move(*hook)](std::uint64_t id) {
                    inner(id);
                    flush_pushes();
                };
            }
            hooks.text = [this, inner = std::move(hooks.text)](std::uint64_t id, const std::string& text) {
                inner(id, text);
                flush_pushes();
            };
        }
        co_await hub->serve(stream, std::move(request), recorded.path, c.id, std::move(hooks));
    }

    asio::awaitable<void> heartbeat_loop(milliseconds period) {
        for (;;) {
            heartbeat_timer.expires_after(period);
            boost::system::error_code ec;
            co_await heartbeat_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (ec || stopping) co_return;
            {
                std::lock_guard lock(mutex);
                state.heartbeats();
            }
            flush_pushes();
        }
    }

    // Hands what the service's own streams have to send to the connections. Called without the lock.
    void flush_pushes() {
        std::vector<detail::StreamPush> pushes;
        {
            std::lock_guard lock(mutex);
            pushes = state.take_pushes();
        }
        for (detail::StreamPush& push : pushes) {
            detail::StreamOut out;
            switch (push.kind) {
            case detail::StreamPush::Kind::Text:
                out.kind = detail::StreamOut::Kind::Text;
                break;
            case detail::StreamPush::Kind::Ping:
                out.kind = detail::StreamOut::Kind::Ping;
                break;
            case detail::StreamPush::Kind::Close:
                out.kind = detail::StreamOut::Kind::Close;
                break;
            }
            out.bytes = std::move(push.text);
            out.code = push.code;
            hub->deliver(push.connection, std::move(out));
        }
    }

    // Waits `span` (until stopped when nullopt); false when the wait was cut short by stopping.
    asio::awaitable<bool> wait(Connection& c, std::optional<milliseconds> span) {
        c.timer.expires_after(span ? std::chrono::duration_cast<asio::steady_timer::duration>(*span)
                                   : asio::steady_timer::duration(std::chrono::hours(24 * 365)));
        boost::system::error_code ec;
        co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec && !stopping;
    }

    void answered(const RecordedRequest& request, unsigned status) const {
        if (options.on_answer) options.on_answer(request, status);
    }

    // The next step of the route's script, else of its media kind's script, else of the longest
    // path prefix's script, else the service's own.
    Step take_step(const RecordedRequest& request) {
        const std::optional<FakeMediaKind> kind = media_kind_of(request);
        std::lock_guard lock(mutex);
        if (options.record_requests) {
            recorded.push_back(request);
            arrived.notify_all();
        }
        const auto take = [](std::vector<Step>& steps) -> std::optional<Step> {
            for (Step& step : steps) {
                if (step.remaining && *step.remaining == 0) continue;
                if (step.remaining) --*step.remaining;
                return step;
            }
            return std::nullopt;
        };
        for (const RouteKey& key : {RouteKey{request.method, request.path}, kind ? media_key(*kind) : RouteKey{}}) {
            auto route = routes.find(key);
            if (route == routes.end()) continue;
            if (std::optional<Step> step = take(route->second)) return *step;
        }
        const std::string prefixed = std::string(kPrefixScript) + request.method;
        std::vector<std::pair<std::size_t, std::vector<Step>*>> prefixes;
        for (auto& [key, steps] : routes) {
            if (key.first == prefixed && request.path.starts_with(key.second)) prefixes.emplace_back(key.second.size(), &steps);
        }
        std::sort(prefixes.begin(), prefixes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (auto& [length, steps] : prefixes) {
            if (std::optional<Step> step = take(*steps)) return *step;
        }
        return Step{};
    }

    std::shared_ptr<RtcEndpoint> rtc_endpoint() const {
        std::lock_guard lock(mutex);
        return rtc;
    }

    // --- The service's own behaviour ---

    std::optional<FakeReply> service_answer(const RecordedRequest& request) {
        std::optional<FakeReply> reply;
        {
            std::lock_guard lock(mutex);
            reply = state.answer(request);
        }
        flush_pushes();
        return reply;
    }

    const bool tls;
    const FakeServiceOptions options;
    const Clock& clock;

    asio::io_context io;
    std::optional<asio::ssl::context> ssl;
    tcp::acceptor acceptor;
    std::thread thread;
    // Server thread only.
    bool stopping = false;
    std::uint64_t accepted = 0;
    std::set<std::shared_ptr<Connection>> connections;
    std::atomic<std::uint64_t> accepted_count{0};

    // Everything below is shared with the test thread.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<RouteKey, std::vector<Step>> routes;
    std::vector<RecordedRequest> recorded;
    const RoomKey room_key;
    detail::ServiceState state;
    std::shared_ptr<detail::StreamHub> hub;
    std::shared_ptr<RtcEndpoint> rtc;
    asio::steady_timer heartbeat_timer;
};

FakeService::FakeService(Tls tls, FakeServiceOptions options) : impl_(std::make_unique<Impl>(tls, std::move(options))) {}
FakeService::~FakeService() = default;

std::uint16_t FakeService::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeService::origin() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string FakeService::url(std::string_view relative) const { return origin() + "/" + std::string(relative); }

std::string FakeService::ws_url(std::string_view relative) const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + "/" + std::string(relative);
}

const RoomKey& FakeService::room_key() const { return impl_->room_key; }

void FakeService::serve_rtc(std::shared_ptr<RtcEndpoint> endpoint) {
    std::lock_guard lock(impl_->mutex);
    impl_->rtc = std::move(endpoint);
}

const std::filesystem::path& FakeService::ca_file() const { return impl_->authority().pem_file(); }

std::uint64_t FakeService::accepted_connections() const { return impl_->accepted_count.load(); }

FakeService::Script FakeService::on(std::string method, std::string path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->routes[RouteKey{method, path}].clear();
    }
    return Script(*this, std::move(method), std::move(path));
}

void FakeService::reset(std::string_view method, std::string_view path) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.erase(RouteKey{std::string(method), std::string(path)});
}

FakeService::Script FakeService::on_prefix(std::string method, std::string prefix) {
    RouteKey key = prefix_key(method, std::move(prefix));
    {
        std::lock_guard lock(impl_->mutex);
        impl_->routes[key].clear();
    }
    return Script(*this, std::move(key.first), std::move(key.second));
}

FakeService::Script FakeService::on_media(FakeMediaKind kind) {
    RouteKey key = media_key(kind);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->routes[key].clear();
    }
    return Script(*this, std::move(key.first), std::move(key.second));
}

void FakeService::reset_media(FakeMediaKind kind) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.erase(media_key(kind));
}

namespace {

template <class Impl, class Change>
void change_route(Impl& impl, const std::string& method, const std::string& path, Change change) {
    std::lock_guard lock(impl.mutex);
    change(impl.routes[RouteKey{method, path}]);
}

Step& last_step(std::vector<Step>& steps) {
    if (steps.empty()) throw std::logic_error("fake service: a modifier needs a step before it");
    return steps.back();
}

}  // namespace

FakeService::Script& FakeService::Script::respond(unsigned status, std::string body, FakeHeaders headers) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Respond;
        step.reply = FakeReply{status, std::move(body), std::move(headers)};
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::handle(FakeHandler handler) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Handle;
        step.handler = std::move(handler);
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::hold(std::optional<std::chrono::milliseconds> bound) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Hold;
        step.bound = bound;
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::close() {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Close;
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::lose_answer() {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::LoseAnswer;
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::respond_partially(unsigned status, std::string partial_body, std::size_t content_length,
                                                            std::optional<std::chrono::milliseconds> bound) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Partial;
        step.reply = FakeReply{status, std::move(partial_body), {}};
        step.content_length = content_length;
        step.bound = bound;
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::respond_in_chunks(unsigned status, std::string body, std::size_t chunk_bytes) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) {
        Step step;
        step.kind = Step::Kind::Chunks;
        step.reply = FakeReply{status, std::move(body), {}};
        step.content_length = std::max<std::size_t>(chunk_bytes, 1);
        steps.push_back(std::move(step));
    });
    return *this;
}

FakeService::Script& FakeService::Script::header(std::string name, std::string value) {
    change_route(*service_.impl_, method_, path_,
                 [&](std::vector<Step>& steps) { last_step(steps).reply.headers.emplace_back(std::move(name), std::move(value)); });
    return *this;
}

FakeService::Script& FakeService::Script::delay(std::chrono::milliseconds wait) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) { last_step(steps).delay = wait; });
    return *this;
}

FakeService::Script& FakeService::Script::times(std::size_t count) {
    change_route(*service_.impl_, method_, path_, [&](std::vector<Step>& steps) { last_step(steps).remaining = count; });
    return *this;
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& r : impl_->recorded)
        if (r.method == method && r.path == path) matching.push_back(r);
    return matching;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

void FakeService::offer_release(std::optional<std::string> document) {
    std::lock_guard lock(impl_->mutex);
    impl_->state.set_release_document(std::move(document));
}

void FakeService::serve_package(std::string name, std::string bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->state.set_package(std::move(name), std::move(bytes));
}

void FakeService::add_user(std::string id, std::string name) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.add_user(std::move(id), std::move(name));
    }
    impl_->flush_pushes();
}

void FakeService::add_yurn(std::string id, std::string name, std::string owner_id, std::vector<std::string> member_ids) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.add_yurn(std::move(id), std::move(name), std::move(owner_id), std::move(member_ids));
    }
    impl_->flush_pushes();
}

void FakeService::set_token_lifetimes(std::chrono::milliseconds access, std::chrono::milliseconds refresh) {
    std::lock_guard lock(impl_->mutex);
    impl_->state.set_token_lifetimes(access, refresh);
}

IssuedSession FakeService::sign_in(const std::string& user_id) {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.sign_in(user_id);
}

std::optional<IssuedSession> FakeService::current_session(const std::string& session_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.current_session(session_id);
}

bool FakeService::is_revoked(const std::string& session_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.is_revoked(session_id);
}

void FakeService::set_sign_in_lifetime(std::chrono::milliseconds lifetime) {
    std::lock_guard lock(impl_->mutex);
    impl_->state.set_sign_in_lifetime(lifetime);
}

std::vector<std::string> FakeService::pending_sign_ins() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.pending_sign_ins();
}

bool FakeService::approve_sign_in(const std::string& flow_id, const std::string& user_id) {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.approve_sign_in(flow_id, user_id);
}

bool FakeService::deny_sign_in(const std::string& flow_id) {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.deny_sign_in(flow_id);
}

FakeJoinCode FakeService::add_join_code(const std::string& yurn_id, std::string code, std::optional<std::int64_t> expires_at) {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.add_join_code(yurn_id, std::move(code), expires_at);
}

void FakeService::add_ban(const std::string& yurn_id, const std::string& user_id) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.add_ban(yurn_id, user_id);
    }
    impl_->flush_pushes();
}

std::optional<FakeYurn> FakeService::yurn(const std::string& yurn_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.yurn(yurn_id);
}

std::vector<FakeMediaIntent> FakeService::media_intents() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.media_intents();
}

bool FakeService::set_media_intent_state(const std::string& intent_id, std::string state) {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.set_media_intent_state(intent_id, std::move(state));
}

void FakeService::set_share_audio_track(const std::string& share_id, std::string track_sid) {
    std::lock_guard lock(impl_->mutex);
    impl_->state.set_share_audio_track(share_id, std::move(track_sid));
}

FakeStream FakeService::stream(std::string path) {
    impl_->hub->make(path);
    return FakeStream(impl_->hub, std::move(path));
}

FakeMessage FakeService::add_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                                     std::optional<std::string> client_message_id) {
    FakeMessage message;
    {
        std::lock_guard lock(impl_->mutex);
        message = impl_->state.add_message(yurn_id, user_id, std::move(body), std::move(client_message_id));
    }
    impl_->flush_pushes();
    return message;
}

std::vector<FakeMessage> FakeService::messages(const std::string& yurn_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.messages(yurn_id);
}

std::string FakeService::add_image(const std::string& yurn_id, const std::string& user_id, std::string png,
                                   std::string caption) {
    std::string image_id;
    {
        std::lock_guard lock(impl_->mutex);
        image_id = impl_->state.add_image(yurn_id, user_id, std::move(png), std::move(caption));
    }
    impl_->flush_pushes();
    return image_id;
}

std::optional<std::string> FakeService::image(const std::string& yurn_id, const std::string& image_id, bool full) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.image(yurn_id, image_id, full);
}

void FakeService::set_presence_people(const std::string& yurn_id, std::optional<std::vector<FakePerson>> people) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.set_presence_people(yurn_id, std::move(people));
    }
    impl_->flush_pushes();
}

void FakeService::send_heartbeats() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.heartbeats();
    }
    impl_->flush_pushes();
}

std::vector<FakePresenceReport> FakeService::presence_reports() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.presence_reports();
}

void FakeService::set_voice_participants(const std::string& yurn_id, std::vector<FakeParticipant> participants,
                                         std::string status) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.set_voice_participants(yurn_id, std::move(participants), std::move(status));
    }
    impl_->flush_pushes();
}

void FakeService::set_screen_share(const std::string& yurn_id, std::optional<FakeShare> share) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.set_screen_share(yurn_id, share);
    }
    impl_->flush_pushes();
}

void FakeService::set_voice_speakers(const std::string& yurn_id, std::vector<std::string> user_ids, std::int64_t fresh_until) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.set_voice_speakers(yurn_id, std::move(user_ids), fresh_until);
    }
    impl_->flush_pushes();
}

std::optional<FakeMediaKind> media_kind_of(const RecordedRequest& request) {
    auto segments = detail::path_segments(request.path);
    if (!segments) return std::nullopt;
    auto route = detail::media_route(request, *segments);
    if (!route) return std::nullopt;
    return route->kind;
}

std::optional<std::string> sign_in_page_action(std::string_view page, std::string_view user_name) {
    const std::string label = ">Continue as " + detail::html_escape(user_name) + "</button>";
    const std::size_t at = page.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view action = "action=\"";
    const std::size_t start = page.rfind(action, at);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t value = start + action.size();
    const std::size_t end = page.find('"', value);
    if (end == std::string_view::npos || end > at) return std::nullopt;
    return std::string(page.substr(value, end - value));
}

}  // namespace yurn::test
