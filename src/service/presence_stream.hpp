#pragma once
// The presence stream: one WebSocket per signed-in user over which the service pushes who is
// present in each of the user's Yurns, and the activity reports (selected Yurn, idle time) that
// the worker sends back over HTTP.
//
// Everything runs on the API worker thread, once per loop pass; socket reads wait at most 5 ms
// and every failure retries on its own 5 s later. Failures are silent towards the user: the only
// sign is a PresenceChanged with an empty list until the next snapshot.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/presence_records.hpp"
#include "service/api_messages.hpp"
#include "service/event_socket.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/clock.hpp"

namespace yurn {

// How a stream sends its HTTP requests: the worker's client, a fake in tests.
using HttpSend = std::function<HttpResponse(const HttpRequest&)>;

// What the worker lends its live streams for one pass.
struct StreamLinks {
    const ServiceUrl& origin;
    std::string_view token;  // the session's bearer token
    // Changes exactly when `token` does (TokenGenerations), so a stream notices a new token by
    // comparing one number on every pass instead of the secret itself.
    std::uint64_t token_generation;
    const HttpSend& http;
    const EventSocketOpener& open_socket;
    const Clock& clock;
};

// What a pass asks of the worker: an event for the application, and whether the session must be
// checked at the next loop turn.
struct StreamPassOutcome {
    std::optional<ApiEvent> event;
    bool session_check = false;
};

// Numbers the tokens it is shown: the same number while the token stays, the next one as soon as it
// differs from the last. The worker asks it once per pass, so renewals made anywhere (the session
// check, a media request) reach every stream on the next pass.
class TokenGenerations {
public:
    std::uint64_t of(std::string_view token) {
        if (!seen_ || token != last_) {
            last_.assign(token);
            seen_ = true;
            ++generation_;
        }
        return generation_;
    }

private:
    std::string last_;
    std::uint64_t generation_ = 0;
    bool seen_ = false;
};

inline constexpr std::chrono::seconds kStreamSilenceLimit{35};
inline constexpr std::chrono::seconds kStreamRetryDelay{5};
inline constexpr std::size_t kStreamReadsPerPass = 8;
inline constexpr std::chrono::seconds kPresenceReportPeriod{20};
inline constexpr std::chrono::seconds kPresenceIdleAfter{300};
inline constexpr std::chrono::milliseconds kPresenceReportTimeout{2000};

// The stream's state, one for the worker's life. Instants are readings of the worker's clock.
struct PresenceConnection {
    std::unique_ptr<EventSocket> socket;
    std::vector<YurnPresence> yurns;  // the last accepted list
    bool changed = false;
    std::string yurn_id;  // the selected Yurn; empty: the stream is off
    std::optional<std::uint64_t> token_generation;  // of the token the socket was opened with
    std::optional<std::string> connection_id;
    std::optional<std::string> epoch;
    std::uint64_t revision = 0;
    std::uint64_t sequence = 0;  // activity reports on this connection
    std::chrono::steady_clock::time_point last_received{};
    std::chrono::steady_clock::time_point reconnect_due{};
    std::chrono::steady_clock::time_point report_due{};
    std::chrono::steady_clock::time_point last_activity{};
    bool last_idle = false;
};

class PresenceStream {
public:
    explicit PresenceStream(const Clock& clock);

    // The Yurn the reports carry; an empty id stops the stream. The same id changes nothing.
    void set_yurn(std::string_view yurn_id);
    // Closes the stream (with a close frame), empties the list and retries in 5 s.
    void reset();
    // The user was just active; a return from idle is reported on the next pass.
    void report_activity();

    // One pass. `links` is null while no session is held. `paused`: sign-out requested or a
    // browser sign-in pending, when the pass does nothing at all.
    StreamPassOutcome pass(const StreamLinks* links, bool paused);

    const PresenceConnection& state() const { return state_; }

private:
    enum class Handled { Accepted, Rejected };
    Handled handle_text(std::string_view text);
    Handled apply_list(const nlohmann::json& message, std::uint64_t revision);
    void report(const StreamLinks& links, StreamPassOutcome& outcome);

    const Clock& clock_;
    PresenceConnection state_;
};

// The activity report's body: {"idle_ms":…,"sequence":…,"yurn_id":…}, compact, in that order.
std::string presence_report_body(std::int64_t idle_ms, std::uint64_t sequence, std::string_view yurn_id);

}  // namespace yurn
