#pragma once
// The fake service: an HTTP/1.1 server on 127.0.0.1 (an ephemeral port, plain or TLS with the test
// CA) on a thread of its own, for tests of everything that talks to the service.
//
//     FakeService service{FakeService::Tls::On};
//     service.on("GET", "/v1/me").respond(200, R"({"id":"u1","name":"Ann"})");
//     ... client.send({.url = service.url("v1/me"), ...}) ...
//     EXPECT_EQ(service.requests("GET", "/v1/me").size(), 1u);
//
// Each route (method and path, query ignored) answers in this order: the steps of its script, a
// step at a time; then the service's own behaviour for the routes it knows (below); then 404.
//
// The service's own behaviour keeps accounts, Yurns and sessions as a real service would, so a test
// can run a whole course against it:
//   GET  /v1/me            the account of the bearer token (401 when unknown, expired or revoked)
//   GET  /v1/yurns         the Yurns the bearer token's account owns or belongs to
//   POST /v1/auth/refresh  {"refreshToken","request_id"}: rotates the session's tokens; the same
//                          request id with the refresh token it replaced gets the same answer
//                          again, another request id gets 409; an unknown or expired one 401
//   POST /v1/auth/logout   {"refreshToken"}: revokes the session, 204 (401 when unknown)
//   POST /v1/logout        bearer token: revokes the session, 204 (401 when unknown)
//
// Thread-safe; the destructor closes every connection, held ones included, and joins the thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_service/test_ca.hpp"
#include "util/clock.hpp"

namespace yurn::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target without its query
    FakeHeaders headers; // in order, names as sent
    std::string body;
    std::uint64_t connection = 0;  // which connection brought it, counted from 1 in accept order

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// An answer made by a handler.
struct FakeReply {
    unsigned status = 200;
    std::string body;
    // A non-empty body without a Content-Type is sent as application/json; with
    // "Transfer-Encoding: chunked" the body goes chunked, without a Content-Length.
    FakeHeaders headers;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

struct FakeServiceOptions {
    // Times of the service's own behaviour (token expiry); the system clock when null.
    const Clock* clock = nullptr;
    // The CA that signs the server certificate; test_ca() when null. Must outlive the service.
    const TestCa* ca = nullptr;
    // The names the server certificate is made for.
    std::vector<std::string> server_names = loopback_names();
};

// A session as the service issued it: what a sign-in or a renewal answers.
struct IssuedSession {
    std::string user_id;
    std::string user_name;
    std::string token;
    std::string refresh_token;
    std::string session_id;
    std::int64_t expires_at = 0;
    std::int64_t refresh_expires_at = 0;

    // The answer body: {"user":{"id","name"},"token","expiresAt","refreshToken","refreshExpiresAt","session_id"}.
    std::string json() const;
};

class FakeService {
public:
    enum class Tls { Off, On };

    explicit FakeService(Tls tls = Tls::On, FakeServiceOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>" (http without TLS), no trailing "/".
    std::string origin() const;
    // origin() + "/" + relative ("v1/me").
    std::string url(std::string_view relative) const;
    // The PEM file of the CA that signed the server certificate.
    const std::filesystem::path& ca_file() const;

    // The steps that one route answers with. Every step answers any number of requests unless
    // limited with once() or times(); modifiers apply to the step added last.
    class Script {
    public:
        // Answers with this status, body and headers.
        Script& respond(unsigned status, std::string body = {}, FakeHeaders headers = {});
        // Answers with whatever the handler makes of the request (called on the server thread).
        Script& handle(FakeHandler handler);
        // Reads the request and never answers: the connection stays open until the service
        // stops, or is closed after `bound` when one is given.
        Script& hold(std::optional<std::chrono::milliseconds> bound = std::nullopt);
        // Closes the connection without answering.
        Script& close();
        // The service's own behaviour acts on the request (so its state changes), then the
        // connection closes before the answer: an answer lost on its way back.
        Script& lose_answer();
        // Sends the status line and headers announcing `content_length` bytes, then only
        // `partial_body`, and holds the connection like hold().
        Script& respond_partially(unsigned status, std::string partial_body, std::size_t content_length,
                                  std::optional<std::chrono::milliseconds> bound = std::nullopt);

        Script& header(std::string name, std::string value);
        Script& delay(std::chrono::milliseconds wait);
        Script& times(std::size_t count);
        Script& once() { return times(1); }

    private:
        friend class FakeService;
        Script(FakeService& service, std::string method, std::string path)
            : service_(service), method_(std::move(method)), path_(std::move(path)) {}
        FakeService& service_;
        std::string method_;
        std::string path_;
    };

    // Starts a new script for the route, replacing the one it had.
    Script on(std::string method, std::string path);
    // Removes the route's script: the service's own behaviour (or 404) answers again.
    void reset(std::string_view method, std::string_view path);

    // Every request read so far, in arrival order (recorded before it is answered).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    // Waits until at least `count` requests have arrived; false when `timeout` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // The service's own state.
    void add_user(std::string id, std::string name);
    void add_yurn(std::string id, std::string name, std::string owner_id, std::vector<std::string> member_ids = {});
    // Lifetimes of the tokens that sign-ins and renewals issue, from the service clock's now.
    void set_token_lifetimes(std::chrono::milliseconds access, std::chrono::milliseconds refresh);
    // A browser sign-in of a known user completed now: a new session.
    IssuedSession sign_in(const std::string& user_id);
    // The latest tokens of a session, or nullopt when the id is unknown.
    std::optional<IssuedSession> current_session(const std::string& session_id) const;
    bool is_revoked(const std::string& session_id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yurn::test
