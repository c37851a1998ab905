#pragma once
// An in-memory EventSocket for the live streams' unit tests: the test scripts what the peer sends
// (text messages, a close with its code, pings) and sees what the client sent and how it ended
// the connection. An opener hands out such sockets, or scripted failures, and records the URLs.
// FakeHttp answers the streams' HTTP requests from a script and records them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/event_socket.hpp"
#include "service/http_client.hpp"
#include "service/presence_stream.hpp"
#include "service/service_url.hpp"

namespace yurn::test {

// One connection as the test sees it; shared by the socket and the test.
struct FakeConnection {
    std::deque<SocketRead> incoming;  // read() takes these in order, then answers SocketIdle
    std::vector<std::string> sent;    // text the client sent
    bool send_fails = false;
    std::uint64_t control_frames = 0;  // pings and pongs the peer sent so far
    bool closed_with_frame = false;    // the client called close()
    bool dropped = false;              // the client let go without close()
    bool ended = false;                // the peer's close was read: every later read is SocketClosed
    std::size_t reads = 0;
    std::chrono::milliseconds longest_wait{0};  // the largest budget a read was given

    void text(std::string message) { incoming.push_back(SocketText{std::move(message)}); }
    void close(std::optional<std::uint16_t> code) { incoming.push_back(SocketClosed{code, {}}); }
    bool gone() const { return closed_with_frame || dropped; }
};

class FakeEventSocket : public EventSocket {
public:
    explicit FakeEventSocket(std::shared_ptr<FakeConnection> connection) : connection_(std::move(connection)) {}
    ~FakeEventSocket() override {
        if (!connection_->closed_with_frame) connection_->dropped = true;
    }

    SocketRead read(std::chrono::milliseconds budget) override {
        ++connection_->reads;
        connection_->longest_wait = std::max(connection_->longest_wait, budget);
        if (connection_->ended || connection_->closed_with_frame) return SocketClosed{};
        if (connection_->incoming.empty()) return SocketIdle{};
        SocketRead next = std::move(connection_->incoming.front());
        connection_->incoming.pop_front();
        if (std::holds_alternative<SocketClosed>(next)) connection_->ended = true;
        return next;
    }
    bool send_text(std::string_view text) override {
        if (connection_->send_fails || connection_->gone() || connection_->ended) return false;
        connection_->sent.emplace_back(text);
        return true;
    }
    void close() override { connection_->closed_with_frame = true; }
    std::uint64_t control_frames_seen() const override { return connection_->control_frames; }

private:
    std::shared_ptr<FakeConnection> connection_;
};

// Hands out connections in order: a queued failure, else a fresh connection (kept in `opened`).
class FakeSocketOpener {
public:
    // The next attempt fails with `failure`.
    void fail_next(EventSocketFailure failure) { failures_.push_back(failure); }
    // The connection the next successful attempt gets, so a test can script it in advance.
    std::shared_ptr<FakeConnection> next() {
        if (!prepared_) prepared_ = std::make_shared<FakeConnection>();
        return prepared_;
    }

    EventSocketOpener opener() {
        return [this](const Url&, std::string_view url_text,
                      std::string_view token) -> Result<std::unique_ptr<EventSocket>, EventSocketFailure> {
            urls.emplace_back(url_text);
            tokens.emplace_back(token);
            if (!failures_.empty()) {
                const EventSocketFailure failure = failures_.front();
                failures_.pop_front();
                return Failure<EventSocketFailure>{failure};
            }
            std::shared_ptr<FakeConnection> connection = next();
            prepared_.reset();
            opened.push_back(connection);
            return std::unique_ptr<EventSocket>(std::make_unique<FakeEventSocket>(connection));
        };
    }

    // The latest connection handed out.
    FakeConnection& last() { return *opened.back(); }

    std::vector<std::string> urls;
    std::vector<std::string> tokens;
    std::vector<std::shared_ptr<FakeConnection>> opened;

private:
    std::deque<EventSocketFailure> failures_;
    std::shared_ptr<FakeConnection> prepared_;
};

// Answers by method and path (the query left out). on() sets a route's answer, then() queues one
// more after it; answers go in order and the last one repeats. Unknown routes get no answer. A
// body longer than the request's limit arrives as the real client gives it: too large, no body.
class FakeHttp {
public:
    static HttpResponse answer(std::uint16_t status, std::string body = {}) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.failure = HttpFailure::None;
        return response;
    }
    static HttpResponse no_answer() { return HttpResponse{}; }
    // A status whose body did not arrive whole.
    static HttpResponse cut_off(std::uint16_t status) {
        HttpResponse response;
        response.status = status;
        response.failure = HttpFailure::BodyCutOff;
        return response;
    }

    FakeHttp& on(std::string method, std::string path, HttpResponse response) {
        last_ = {std::move(method), std::move(path)};
        routes_[last_] = {std::move(response)};
        return *this;
    }
    FakeHttp& on(std::string method, std::string path, std::uint16_t status, std::string body = {}) {
        return on(std::move(method), std::move(path), answer(status, std::move(body)));
    }
    FakeHttp& then(std::uint16_t status, std::string body = {}) {
        routes_[last_].push_back(answer(status, std::move(body)));
        return *this;
    }

    HttpSend sender() {
        return [this](const HttpRequest& request) {
            requests.push_back(request);
            const auto url = Url::parse(request.url);
            auto route = routes_.find({request.method, url ? url->path() : std::string()});
            if (route == routes_.end() || route->second.empty()) return no_answer();
            HttpResponse response = route->second.front();
            if (route->second.size() > 1) route->second.pop_front();
            if (response.answered() && response.body.size() > request.body_limit) {
                response.body.clear();
                response.failure = HttpFailure::BodyTooLarge;
            }
            return response;
        };
    }

    // The requests of one method and path, each as its full URL.
    std::vector<std::string> urls(std::string_view method, std::string_view path) const {
        std::vector<std::string> out;
        for (const HttpRequest& r : requests) {
            const auto url = Url::parse(r.url);
            if (r.method == method && url && url->path() == path) out.push_back(r.url);
        }
        return out;
    }

    std::vector<HttpRequest> requests;

private:
    std::map<std::pair<std::string, std::string>, std::deque<HttpResponse>> routes_;
    std::pair<std::string, std::string> last_;
};

}  // namespace yurn::test
