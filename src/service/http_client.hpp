#pragma once
// The blocking HTTPS client of one worker thread: one libcurl easy handle reused for every request
// (so connections are kept alive), certificates and host names always checked, http and https
// only, redirects never followed, no user agent of our own. A request other than GET or HEAD never
// goes out twice: it gets a fresh connection, on which libcurl does not resend it by itself.
//
// An answer is told apart from no answer and from an answer whose body cannot be read, so every
// caller can say whether repeating the request is safe.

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

#include "service/connect_to.hpp"
#include "util/result.hpp"

namespace yurn {

// Every request to the service is bounded by this, the reading of its answer included.
inline constexpr std::chrono::milliseconds kServiceRequestTimeout{10'000};
// The answer body a request accepts unless it names its own limit.
inline constexpr std::size_t kDefaultBodyLimit = 1 << 20;

// What went wrong with a request, if anything.
enum class HttpFailure {
    None,           // a complete answer arrived: status and body are valid
    NotSent,        // the request could not be built (bad URL or header value); nothing left the process
    NoAnswer,       // connection, TLS or time-out before a status arrived, or the peer closed without one
    BodyTooLarge,   // a status arrived, but the body is longer than the request allows
    BodyCutOff,     // a status arrived, but the body did not arrive whole (time-out, connection lost)
};

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as "Authorization: Bearer <token>"; refused (NotSent) when it holds a control character.
    std::optional<std::string> bearer_token;
    // Sent with the content type application/json.
    std::optional<std::string> json_body;
    // Sent with the content type application/x-www-form-urlencoded (OAuth token requests); not
    // together with json_body.
    std::optional<std::string> form_body;
    // Further headers; a name or value that could split the header block is refused (NotSent).
    std::vector<HttpHeader> headers;
    // Connection set-up (TCP and TLS) and the whole exchange; the client's own when not given.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> timeout;
    // The longest answer body accepted; a longer one is BodyTooLarge.
    std::size_t body_limit = kDefaultBodyLimit;
    // When set, the body is handed over piece by piece as it arrives (with the answer's status)
    // instead of being kept in the response; returning false stops the transfer, which then ends
    // as BodyCutOff. The body limit still applies.
    std::function<bool(std::uint16_t status, std::string_view piece)> body_sink;
    // When set, a transfer that moves no byte for this long ends as if cut off.
    std::optional<std::chrono::seconds> stall_timeout;
};

struct HttpResponse {
    std::uint16_t status = 0;  // 0 when no answer arrived
    std::string body;          // empty unless failure is None
    std::vector<HttpHeader> headers;  // of the final answer, in order, names as received
    HttpFailure failure = HttpFailure::NoAnswer;

    // A status and a whole body arrived.
    bool answered() const { return failure == HttpFailure::None; }
    // Nothing arrived (or nothing was sent): repeating the request is the caller's safe choice.
    bool no_answer() const { return failure == HttpFailure::NotSent || failure == HttpFailure::NoAnswer; }
    // A status arrived but its body cannot be used.
    bool body_unreadable() const { return failure == HttpFailure::BodyTooLarge || failure == HttpFailure::BodyCutOff; }
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpClientOptions {
    // The time-outs of every request that names none of its own.
    std::chrono::milliseconds connect_timeout = kServiceRequestTimeout;
    std::chrono::milliseconds timeout = kServiceRequestTimeout;
    // For tests only: trust the certificates of this PEM file instead of the system's. Checks
    // stay on either way.
    std::optional<std::filesystem::path> trusted_ca_file;
    // Where named hosts really connect (development and tests); certificates are still checked
    // against the named host.
    std::vector<ConnectTo> connect_to;
};

// Whether `token` may go into an Authorization header: no control character, tab included.
bool is_valid_bearer_token(std::string_view token);

class HttpClient {
public:
    // Fails with "Cannot initialize secure HTTP client." when libcurl cannot give a handle.
    static Result<HttpClient> make(HttpClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Blocks the calling thread for at most the request's time-out. Never throws.
    HttpResponse send(const HttpRequest& request);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace yurn
