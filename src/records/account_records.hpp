#pragma once
// Sign-in and the signed-in account: the start of a browser sign-in, the session that the service
// grants (also the saved login), its account and an unconfirmed renewal.

#include <cstdint>
#include <optional>
#include <string>

#include "records/json.hpp"

namespace yurn {

// The account at the service. Also the answer of "v1/me".
struct User {
    std::string id;
    std::string name;

    bool operator==(const User&) const = default;
};
const json::RecordSchema& json_record(const User*);

// A session renewal that was sent and not yet confirmed. It is saved with the session before the
// request goes out, so that a retry after a lost answer sends the same request id.
struct RenewalAttempt {
    std::string request_id;      // version-4 UUID, 36 characters, lower case
    std::int64_t started_at = 0; // Unix time in milliseconds

    bool operator==(const RenewalAttempt&) const = default;
};
const json::RecordSchema& json_record(const RenewalAttempt*);

// A new attempt with a fresh random request id, started at `now_ms`.
RenewalAttempt new_renewal_attempt(std::int64_t now_ms);

// The signed-in state; read from the sign-in and renewal answers and from the saved login.
struct Session {
    User user;
    std::string token;
    std::int64_t expires_at = 0;  // Unix time in milliseconds
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> refresh_expires_at;  // Unix time in milliseconds
    std::optional<std::string> session_id;           // kept and written back as read
    std::optional<RenewalAttempt> pending_renewal;   // left out of the written form when absent

    bool operator==(const Session&) const = default;
};
const json::RecordSchema& json_record(const Session*);

// The saved login: one compact object, keys "user", "token", "expiresAt", "refreshToken",
// "refreshExpiresAt", "session_id" (absent values as null), then "pending_renewal" only when present.
// Read it back with read_json<Session>.
std::string write_session(const Session& session);

// The answer to the start of a browser sign-in.
struct Start {
    std::string flow_id;      // the completion is matched against it
    std::string browser_url;  // opened in the system browser
    std::int64_t expires_at = 0;  // Unix time in milliseconds

    bool operator==(const Start&) const = default;
};
const json::RecordSchema& json_record(const Start*);

}  // namespace yurn
