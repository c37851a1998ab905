#pragma once
// The one-request HTTP listener on 127.0.0.1 that a browser sign-in redirects to. It listens
// before the browser is sent anywhere, answers requests one at a time (each bounded in bytes and
// time), and ends with the first request of the callback path: when its "state" parameter is the
// expected one it is answered with a short page and its parameters are the result; with another
// state the sign-in is refused. Requests of other paths get 404. Once it has ended nothing listens
// any more, so a second callback finds the port closed.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace yurn {

inline constexpr std::size_t max_callback_request_bytes = 8 * 1024;
inline constexpr std::chrono::seconds callback_read_timeout{5};

enum class CallbackEnd { Answered, WrongState, TimedOut };

struct CallbackOutcome {
    CallbackEnd end = CallbackEnd::TimedOut;
    std::map<std::string, std::string> parameters;  // of the answered request, percent-decoded
};

class LoopbackListener {
public:
    // Fails with the system's text when the port cannot be had; port 0 takes a free one (tests).
    static Result<LoopbackListener> open(std::uint16_t port);

    std::uint16_t port() const;

    LoopbackListener(LoopbackListener&&) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) noexcept;
    ~LoopbackListener();

    // Blocks until the callback came or `timeout` passed; the listener is closed afterwards.
    // `page` is the HTML answer of the expected request.
    CallbackOutcome wait(std::string_view path, std::string_view state, std::string_view page,
                         std::chrono::milliseconds timeout);

private:
    struct Impl;
    explicit LoopbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The parameters of a query string ("a=1&b=x%20y"), "+" as a space; the first of a repeated name
// stays. Malformed escapes are kept as written.
std::map<std::string, std::string> parse_query_parameters(std::string_view query);

}  // namespace yurn
