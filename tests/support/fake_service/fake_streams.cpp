// The fake service's WebSocket connections (Beast, on the server thread) and the FakeStream handles.

#include <utility>

#include "support/fake_service/stream_hub.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

namespace yurn::test {
namespace detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

// Far above anything a client sends; the fake reads whatever it gets.
constexpr std::size_t kIncomingMessageLimit = 16u << 20;

}  // namespace

struct StreamHub::Connection {
    Connection(asio::any_io_executor executor, std::string p, std::uint64_t number)
        : path(std::move(p)), id(number), wake(std::move(executor)) {}
    std::string path;
    std::uint64_t id;
    // Server thread only.
    std::deque<StreamOut> queue;
    asio::steady_timer wake;
    bool ended = false;
};

namespace {

template <class Ws>
asio::awaitable<void> read_loop(Ws& ws, StreamHub::Connection& c, const StreamHooks& hooks,
                                std::function<void(std::string)> record,
                                std::function<void(std::uint16_t)> record_close) {
    for (;;) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == websocket::error::closed) record_close(static_cast<std::uint16_t>(ws.reason().code));
            break;
        }
        std::string text = beast::buffers_to_string(buffer.data());
        record(text);
        if (ws.got_binary() && hooks.binary) {
            hooks.binary(c.id, text);
        } else if (hooks.text) {
            hooks.text(c.id, text);
        }
    }
    c.ended = true;
    c.wake.cancel();
}

template <class Ws>
asio::awaitable<void> write_loop(Ws& ws, StreamHub::Connection& c) {
    while (!c.ended) {
        if (c.queue.empty()) {
            c.wake.expires_at(asio::steady_timer::time_point::max());
            boost::system::error_code ignored;
            co_await c.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        StreamOut out = std::move(c.queue.front());
        c.queue.pop_front();
        boost::system::error_code ec;
        switch (out.kind) {
        case StreamOut::Kind::Text:
        case StreamOut::Kind::Binary:
            ws.text(out.kind == StreamOut::Kind::Text);
            co_await ws.async_write(asio::buffer(out.bytes), asio::redirect_error(asio::use_awaitable, ec));
            break;
        case StreamOut::Kind::Raw:
            co_await asio::async_write(ws.next_layer(), asio::buffer(out.bytes), asio::redirect_error(asio::use_awaitable, ec));
            break;
        case StreamOut::Kind::Ping:
            co_await ws.async_ping(websocket::ping_data(out.bytes.substr(0, 125).c_str()),
                                   asio::redirect_error(asio::use_awaitable, ec));
            break;
        case StreamOut::Kind::Close: {
            websocket::close_reason reason(static_cast<websocket::close_code>(out.code), beast::string_view(out.bytes.data(), std::min<std::size_t>(out.bytes.size(), 123)));
            co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
            beast::get_lowest_layer(ws).close(ec);
            co_return;
        }
        case StreamOut::Kind::Drop:
            beast::get_lowest_layer(ws).close(ec);
            co_return;
        }
        if (ec) {
            beast::get_lowest_layer(ws).close(ec);
            co_return;
        }
    }
}

}  // namespace

StreamHub::Decision StreamHub::decide(const std::string& path, bool own) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    if (it != scripts_.end()) {
        Script& s = it->second;
        if (s.refuse_status && (!s.refuse_count || *s.refuse_count > 0)) {
            if (s.refuse_count) --*s.refuse_count;
            return {Verdict::Refuse, *s.refuse_status};
        }
        if (s.handle && s.scripted) return {Verdict::Scripted, 0};
    }
    if (own) return {Verdict::Own, 0};
    if (it != scripts_.end() && it->second.handle) return {Verdict::Scripted, 0};
    return {Verdict::NotFound, 404};
}

template <class Stream>
asio::awaitable<void> StreamHub::serve_on(Stream& stream, beast::http::request<beast::http::string_body> request,
                                          std::string path, std::uint64_t connection, StreamHooks hooks) {
    websocket::stream<Stream&> ws(stream);
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(5), websocket::stream_base::none(), false});
    ws.read_message_max(kIncomingMessageLimit);
    ws.control_callback([this, path](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(mutex_);
        ++scripts_[path].pongs;
        changed_.notify_all();
    });
    boost::system::error_code ec;
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    auto c = std::make_shared<Connection>(co_await asio::this_coro::executor, path, connection);
    {
        std::lock_guard lock(mutex_);
        Script& s = scripts_[path];
        ++s.accepted;
        ++s.open;
        for (const std::string& text : s.greeting) c->queue.push_back(StreamOut{StreamOut::Kind::Text, text, 0});
        open_[connection] = c;
        changed_.notify_all();
    }
    if (hooks.opened) hooks.opened(connection);

    auto record = [this, path](std::string text) {
        std::lock_guard lock(mutex_);
        scripts_[path].received.push_back(std::move(text));
        changed_.notify_all();
    };
    auto record_close = [this, path](std::uint16_t code) {
        std::lock_guard lock(mutex_);
        scripts_[path].close_codes.push_back(code);
        changed_.notify_all();
    };
    co_await (read_loop(ws, *c, hooks, record, record_close) && write_loop(ws, *c));
    c->ended = true;
    {
        std::lock_guard lock(mutex_);
        open_.erase(connection);
        --scripts_[path].open;
        changed_.notify_all();
    }
    if (hooks.closed) hooks.closed(connection);
}

asio::awaitable<void> StreamHub::serve(asio::ip::tcp::socket& stream, beast::http::request<beast::http::string_body> request,
                                       std::string path, std::uint64_t connection, StreamHooks hooks) {
    return serve_on(stream, std::move(request), std::move(path), connection, std::move(hooks));
}

asio::awaitable<void> StreamHub::serve(asio::ssl::stream<asio::ip::tcp::socket&>& stream,
                                       beast::http::request<beast::http::string_body> request, std::string path,
                                       std::uint64_t connection, StreamHooks hooks) {
    return serve_on(stream, std::move(request), std::move(path), connection, std::move(hooks));
}

void StreamHub::post(std::shared_ptr<Connection> connection, StreamOut out) {
    asio::post(io_, [c = std::move(connection), out = std::move(out)]() mutable {
        if (c->ended) return;
        c->queue.push_back(std::move(out));
        c->wake.cancel();
    });
}

void StreamHub::deliver(std::uint64_t connection, StreamOut out) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        auto it = open_.find(connection);
        if (it == open_.end()) return;
        c = it->second;
    }
    post(std::move(c), std::move(out));
}

void StreamHub::deliver_path(const std::string& path, StreamOut out) {
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        for (const auto& [id, c] : open_)
            if (c->path == path) targets.push_back(c);
    }
    for (auto& c : targets) post(std::move(c), out);
}

void StreamHub::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    open_.clear();
}

void StreamHub::make(const std::string& path) {
    std::lock_guard lock(mutex_);
    scripts_[path].handle = true;
}

void StreamHub::refuse(const std::string& path, unsigned status, std::optional<std::size_t> count) {
    std::lock_guard lock(mutex_);
    scripts_[path].refuse_status = status;
    scripts_[path].refuse_count = count;
}

void StreamHub::accept(const std::string& path) {
    std::lock_guard lock(mutex_);
    scripts_[path].refuse_status.reset();
    scripts_[path].refuse_count.reset();
}

void StreamHub::scripted(const std::string& path) {
    std::lock_guard lock(mutex_);
    scripts_[path].scripted = true;
}

void StreamHub::greet(const std::string& path, std::vector<std::string> texts) {
    std::lock_guard lock(mutex_);
    scripts_[path].greeting = std::move(texts);
}

std::size_t StreamHub::open_connections(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? 0 : it->second.open;
}

std::size_t StreamHub::accepted(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? 0 : it->second.accepted;
}

bool StreamHub::wait_for_accepted(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = scripts_.find(path);
        return it != scripts_.end() && it->second.accepted >= count;
    });
}

bool StreamHub::wait_for_open(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = scripts_.find(path);
        return (it == scripts_.end() ? 0 : it->second.open) == count;
    });
}

std::vector<std::string> StreamHub::received(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? std::vector<std::string>{} : it->second.received;
}

bool StreamHub::wait_for_received(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = scripts_.find(path);
        return it != scripts_.end() && it->second.received.size() >= count;
    });
}

std::size_t StreamHub::pongs(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? 0 : it->second.pongs;
}

bool StreamHub::wait_for_pongs(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = scripts_.find(path);
        return it != scripts_.end() && it->second.pongs >= count;
    });
}

std::vector<std::uint16_t> StreamHub::client_close_codes(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(path);
    return it == scripts_.end() ? std::vector<std::uint16_t>{} : it->second.close_codes;
}

}  // namespace detail

// --- FakeStream ---

FakeStream& FakeStream::refuse(unsigned status, std::optional<std::size_t> count) {
    hub_->refuse(path_, status, count);
    return *this;
}

FakeStream& FakeStream::accept() {
    hub_->accept(path_);
    return *this;
}

FakeStream& FakeStream::scripted() {
    hub_->scripted(path_);
    return *this;
}

FakeStream& FakeStream::greet(std::vector<std::string> texts) {
    hub_->greet(path_, std::move(texts));
    return *this;
}

std::size_t FakeStream::open_connections() const { return hub_->open_connections(path_); }
std::size_t FakeStream::accepted() const { return hub_->accepted(path_); }

bool FakeStream::wait_for_accepted(std::size_t count, std::chrono::milliseconds timeout) const {
    return hub_->wait_for_accepted(path_, count, timeout);
}

bool FakeStream::wait_for_open(std::size_t count, std::chrono::milliseconds timeout) const {
    return hub_->wait_for_open(path_, count, timeout);
}

void FakeStream::send(std::string text) {
    hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Text, std::move(text), 0});
}

void FakeStream::send_binary(std::string bytes) {
    hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Binary, std::move(bytes), 0});
}

void FakeStream::send_raw(std::string bytes) {
    hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Raw, std::move(bytes), 0});
}

void FakeStream::ping(std::string payload) {
    hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Ping, std::move(payload), 0});
}

void FakeStream::close(std::uint16_t code, std::string reason) {
    hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Close, std::move(reason), code});
}

void FakeStream::drop() { hub_->deliver_path(path_, detail::StreamOut{detail::StreamOut::Kind::Drop, {}, 0}); }

std::vector<std::string> FakeStream::received() const { return hub_->received(path_); }

bool FakeStream::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const {
    return hub_->wait_for_received(path_, count, timeout);
}

std::size_t FakeStream::pongs() const { return hub_->pongs(path_); }

bool FakeStream::wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout) const {
    return hub_->wait_for_pongs(path_, count, timeout);
}

std::vector<std::uint16_t> FakeStream::client_close_codes() const { return hub_->client_close_codes(path_); }

std::string FakeStream::frame(std::string_view payload, FakeFrameKind kind, std::optional<std::array<std::uint8_t, 4>> mask) {
    std::string out;
    out += static_cast<char>(0x80 | static_cast<std::uint8_t>(kind));
    const std::uint8_t mask_bit = mask ? 0x80 : 0;
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(mask_bit | n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    if (!mask) return out + std::string(payload);
    for (std::uint8_t b : *mask) out += static_cast<char>(b);
    for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ static_cast<char>((*mask)[i % 4]));
    return out;
}

}  // namespace yurn::test
