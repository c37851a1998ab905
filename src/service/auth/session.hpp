#pragma once
// The held session against the service: proving it still works (profile and Yurn list), renewing
// its access token with the refresh token, and revoking it at sign-out. All of it runs on the API
// worker thread with the worker's HTTP client; time decisions read the given clock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/account_records.hpp"
#include "records/yurn_records.hpp"
#include "service/auth/storage.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace yurn {

// Not a sentence: the failure of validate_session when no answer arrived. The worker shows its own
// sentence instead.
inline constexpr std::string_view kOfflineMarker = "offline";
// The token was refused: expired locally or answered 401.
inline constexpr std::string_view kSessionExpiredText = "Session expired or revoked. Sign in again.";
inline constexpr std::string_view kInvalidProfileText = "Invalid server profile response.";
inline constexpr std::string_view kInvalidYurnListText = "Invalid Yurn list response.";

inline constexpr std::string_view kRenewalLateSaveFailedText =
    "Unlock secure storage to save the renewed session, then retry. Credentials are retained.";
inline constexpr std::string_view kRenewalAttemptNotSavedText =
    "Secure storage is locked or unavailable. Unlock it to renew your session; saved credentials are retained.";
inline constexpr std::string_view kRenewalUnreachableText =
    "Server unreachable during session renewal. Your saved renewal will be retried unchanged.";
inline constexpr std::string_view kRenewalAnswerInvalidText = "Renewal response lost or invalid. Retry the saved renewal.";
inline constexpr std::string_view kRenewedBundleInvalidText = "Invalid renewed credential bundle. Retry the saved renewal.";
inline constexpr std::string_view kRenewedButUnsavedText =
    "Session renewed, but secure storage is locked. Unlock it and retry saving before continuing.";
inline constexpr std::string_view kRenewalSupersededText =
    "Renewal was superseded. No newer local session bundle is available; retry saved session or sign out.";
inline constexpr std::string_view kRenewalRefusedText =
    "Server could not renew the session. Saved credentials are retained; retry later.";

// Renewal is due this long before the access token expires.
inline constexpr std::int64_t kRenewalWindowMs = 120'000;
// A renewal attempt is resent with the same request id until it is this old.
inline constexpr std::int64_t kRenewalAttemptLifetimeMs = 300'000;

// The fixed sentence for a refused request of the sign-in and session checks.
std::string_view sign_in_status_text(std::uint16_t status);

// Checks the access token's expiry, then fetches "v1/me" (replacing session.user, which stays
// replaced even when the list then fails) and "v1/yurns". Fails with kOfflineMarker when a request
// got no answer, kSessionExpiredText when the token was refused, or another fixed sentence.
// Writes nothing to the credential store.
Result<std::vector<Yurn>> validate_session(HttpClient& client, const ServiceUrl& origin, Session& session,
                                           const Clock& clock = system_clock());

struct RenewalOutcome {
    enum class Kind {
        Current,         // the session in hand is usable
        SignInRequired,  // it cannot be renewed any more: a browser sign-in is needed
        Failed,          // not renewed this time; the saved credentials are kept
    };
    Kind kind = Kind::Current;
    std::string sentence;  // set exactly when Failed

    static RenewalOutcome current() { return {Kind::Current, {}}; }
    static RenewalOutcome sign_in_required() { return {Kind::SignInRequired, {}}; }
    static RenewalOutcome failed(std::string_view sentence) { return {Kind::Failed, std::string(sentence)}; }

    bool operator==(const RenewalOutcome&) const = default;
};

// Whether the worker calls renew_session: an attempt is pending, a renewed session waits to be
// saved, or the access token expires within kRenewalWindowMs of `now_ms`.
bool renewal_due(const Session& session, bool renewal_unsaved, std::int64_t now_ms);

// Exchanges the refresh token for a new session at "v1/auth/refresh". Before anything is sent a
// RenewalAttempt is recorded in the session (and saved first when `persist`); every retry sends its
// request id until the attempt is kRenewalAttemptLifetimeMs old. A 409 adopts the saved login when
// it is a newer bundle of the same user and session. `renewal_unsaved` marks a renewed session that
// could not be saved; the next call saves it first. Call it only when renewal_due says so.
RenewalOutcome renew_session(HttpClient& client, const ServiceUrl& origin, Session& session, const SessionStore& store,
                             bool persist, bool& renewal_unsaved, const Clock& clock = system_clock());

// Revokes the session at the service: "v1/auth/logout" with the refresh token when there is one,
// else "v1/logout" with the access token. True only when the service answered 204.
bool logout_session(HttpClient& client, const ServiceUrl& origin, const Session& session);

}  // namespace yurn
