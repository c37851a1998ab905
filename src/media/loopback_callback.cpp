#include "media/loopback_callback.hpp"

#include <functional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace yurn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_component(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string answer(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}

}  // namespace

std::map<std::string, std::string> parse_query_parameters(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        std::string name = decode_component(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1));
        if (!name.empty()) out.emplace(std::move(name), std::move(value));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

struct LoopbackListener::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

Result<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    impl->acceptor.open(endpoint.protocol(), error);
    if (!error) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) impl->acceptor.bind(endpoint, error);
    if (!error) impl->acceptor.listen(4, error);
    if (error) return fail(error.message());
    return LoopbackListener(std::move(impl));
}

std::uint16_t LoopbackListener::port() const {
    boost::system::error_code error;
    const tcp::endpoint local = impl_->acceptor.local_endpoint(error);
    return error ? 0 : local.port();
}

CallbackOutcome LoopbackListener::wait(std::string_view path, std::string_view state, std::string_view page,
                                       std::chrono::milliseconds timeout) {
    CallbackOutcome outcome;
    bool done = false;
    asio::io_context& io = impl_->io;
    tcp::acceptor& acceptor = impl_->acceptor;
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    std::function<void()> accept_next;
    accept_next = [&] {
        acceptor.async_accept([&](boost::system::error_code error, tcp::socket socket) {
            if (error || done) return;
            auto peer = std::make_shared<tcp::socket>(std::move(socket));
            auto buffer = std::make_shared<asio::streambuf>(max_callback_request_bytes);
            auto timer = std::make_shared<asio::steady_timer>(io, callback_read_timeout);
            timer->async_wait([peer](boost::system::error_code e) {
                if (!e) peer->close();
            });
            asio::async_read_until(*peer, *buffer, "\r\n\r\n", [&, peer, buffer, timer](boost::system::error_code e, std::size_t n) {
                timer->cancel();
                if (e) {
                    // Too long, too slow or gone: nothing to answer.
                    peer->close();
                    if (!done) accept_next();
                    return;
                }
                const std::string head(asio::buffers_begin(buffer->data()), asio::buffers_begin(buffer->data()) + static_cast<std::ptrdiff_t>(n));
                // "GET <target> HTTP/1.1"
                std::string_view line(head);
                line = line.substr(0, line.find("\r\n"));
                std::string reply = answer("404 Not Found", "<!doctype html><title>Not found</title>");
                if (line.starts_with("GET ")) {
                    std::string_view target = line.substr(4);
                    target = target.substr(0, target.find(' '));
                    const std::size_t mark = target.find('?');
                    if (target.substr(0, mark) == path) {
                        std::map<std::string, std::string> parameters =
                            parse_query_parameters(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
                        const auto found = parameters.find("state");
                        done = true;
                        if (found != parameters.end() && !state.empty() && found->second == state) {
                            outcome.end = CallbackEnd::Answered;
                            outcome.parameters = std::move(parameters);
                            reply = answer("200 OK", page);
                        } else {
                            outcome.end = CallbackEnd::WrongState;
                            reply = answer("400 Bad Request",
                                           "<!doctype html><title>Yurn</title><p>This sign-in answer is not the one Yurn waits for.</p>");
                        }
                    }
                }
                boost::system::error_code ignored;
                asio::write(*peer, asio::buffer(reply), ignored);
                peer->shutdown(tcp::socket::shutdown_both, ignored);
                peer->close(ignored);
                if (done) {
                    acceptor.close(ignored);
                } else {
                    accept_next();
                }
            });
        });
    };
    accept_next();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (io.run_one_until(deadline) == 0 && io.stopped()) break;
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Handlers still queued see the closed acceptor and end.
    io.restart();
    io.poll();
    return outcome;
}

}  // namespace yurn
