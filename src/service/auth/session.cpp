// Validation, renewal and revocation of the held session.

#include "service/auth/session.hpp"

#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "records/json.hpp"

namespace yurn {
namespace {

// No rule bounds these answers, so each limit follows from what the answer may hold, written at
// worst with every character as a \uXXXX escape (6 bytes a UTF-16 unit):
// - the profile is one user: an id of 128 bytes and a name of 256 (2,304 bytes escaped) and its
//   keys; 64 KiB leaves room for keys of no interest;
// - a renewal answers one session: the user as above, two tokens and a session id whose length
//   no rule fixes (signed tokens run to a few KiB) and two numbers; 64 KiB, as for the logout;
// - the Yurn list has no count limit: a Yurn is at worst an id of 128 bytes and a name of 80
//   UTF-16 units (1,248 bytes escaped) plus about 40 of keys, so 4 MiB holds some 3,200 such Yurns
//   and far more ordinary ones.
constexpr std::size_t kProfileBodyLimit = 64 * 1024;
constexpr std::size_t kYurnListBodyLimit = 4 * 1024 * 1024;
constexpr std::size_t kRenewalBodyLimit = 64 * 1024;
constexpr std::size_t kLogoutBodyLimit = 64 * 1024;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

HttpRequest bearer_get(const ServiceUrl& origin, std::string_view path, const std::string& token, std::size_t limit) {
    HttpRequest request;
    request.method = "GET";
    request.url = origin.join(path).href();
    request.bearer_token = token;
    request.body_limit = limit;
    return request;
}

HttpRequest json_post(const ServiceUrl& origin, std::string_view path, std::string body, std::size_t limit) {
    HttpRequest request;
    request.method = "POST";
    request.url = origin.join(path).href();
    request.json_body = std::move(body);
    request.body_limit = limit;
    return request;
}

// The checks a renewed session must pass before it replaces the current one.
bool acceptable_renewal(const Session& current, const Session& renewed, std::int64_t now) {
    if (renewed.user.id != current.user.id) return false;
    if (!current.session_id || !renewed.session_id || *current.session_id != *renewed.session_id || renewed.session_id->empty())
        return false;
    if (renewed.token.empty()) return false;
    if (renewed.expires_at <= now) return false;
    if (!renewed.refresh_token || renewed.refresh_token->empty() || !renewed.refresh_expires_at) return false;
    return *renewed.refresh_expires_at > now;
}

// After a 409: the saved login, when it is a newer bundle of this very session.
std::optional<Session> newer_saved_session(const SessionStore& store, const Session& current, const std::string& sent_refresh_token) {
    auto loaded = load_saved_session(store);
    if (!loaded.ok() || !loaded.value()) return std::nullopt;
    Session& saved = *loaded.value();
    if (saved.user.id != current.user.id || saved.session_id != current.session_id) return std::nullopt;
    if (!saved.refresh_token || *saved.refresh_token == sent_refresh_token) return std::nullopt;
    return std::move(saved);
}

}  // namespace

std::string_view sign_in_status_text(std::uint16_t status) {
    switch (status) {
    case 400: return "Sign-in request rejected. Start sign-in again.";
    case 401: return kSessionExpiredText;
    case 403: return "Sign-in denied. Check the selected Google account and try again.";
    case 404: return "Sign-in expired or lost after a server restart. Start again.";
    case 429: return "Too many sign-in attempts. Wait before trying again.";
    case 503: return "Google sign-in is not configured on this server.";
    default: return "Server request failed. Retry when the server is available.";
    }
}

Result<std::vector<Yurn>> validate_session(HttpClient& client, const ServiceUrl& origin, Session& session, const Clock& clock) {
    if (session.expires_at <= clock.unix_ms()) return fail(std::string(kSessionExpiredText));

    const HttpResponse profile = client.send(bearer_get(origin, "v1/me", session.token, kProfileBodyLimit));
    if (profile.no_answer()) return fail(std::string(kOfflineMarker));
    if (profile.status != 200) return fail(std::string(sign_in_status_text(profile.status)));
    if (!profile.answered()) return fail(std::string(kInvalidProfileText));
    auto user = read_json<User>(profile.body);
    if (!user.ok()) return fail(std::string(kInvalidProfileText));
    session.user = std::move(user).value();

    const HttpResponse list = client.send(bearer_get(origin, "v1/yurns", session.token, kYurnListBodyLimit));
    if (list.no_answer()) return fail(std::string(kOfflineMarker));
    if (list.status != 200) return fail(std::string(sign_in_status_text(list.status)));
    if (!list.answered()) return fail(std::string(kInvalidYurnListText));
    auto yurns = read_json<Yurns>(list.body);
    if (!yurns.ok()) return fail(std::string(kInvalidYurnListText));
    return std::move(yurns.value().yurns);
}

bool renewal_due(const Session& session, bool renewal_unsaved, std::int64_t now_ms) {
    return session.pending_renewal.has_value() || renewal_unsaved || saturating_add(now_ms, kRenewalWindowMs) >= session.expires_at;
}

RenewalOutcome renew_session(HttpClient& client, const ServiceUrl& origin, Session& session, const SessionStore& store,
                             bool persist, bool& renewal_unsaved, const Clock& clock) {
    // A session renewed earlier but not saved is saved before anything else happens.
    if (renewal_unsaved) {
        if (!save_session(store, session).ok()) return RenewalOutcome::failed(kRenewalLateSaveFailedText);
        renewal_unsaved = false;
        if (!session.pending_renewal && session.expires_at > saturating_add(clock.unix_ms(), kRenewalWindowMs))
            return RenewalOutcome::current();
    }

    if (!session.refresh_token) return RenewalOutcome::sign_in_required();

    if (!session.pending_renewal) {
        const std::int64_t now = clock.unix_ms();
        if (!session.refresh_expires_at || *session.refresh_expires_at <= now) return RenewalOutcome::sign_in_required();
        session.pending_renewal = new_renewal_attempt(now);
        // The attempt is on record before the request leaves, so that a retry after a lost answer
        // (even after a restart) sends the same request id.
        if (persist && !save_session(store, session).ok()) {
            session.pending_renewal.reset();
            return RenewalOutcome::failed(kRenewalAttemptNotSavedText);
        }
    }

    const RenewalAttempt attempt = *session.pending_renewal;
    if (saturating_sub(clock.unix_ms(), attempt.started_at) >= kRenewalAttemptLifetimeMs) return RenewalOutcome::sign_in_required();

    const std::string sent_refresh_token = *session.refresh_token;
    const std::string body = write_json_map({{"refreshToken", sent_refresh_token}, {"request_id", attempt.request_id}});
    const HttpResponse answer = client.send(json_post(origin, "v1/auth/refresh", body, kRenewalBodyLimit));
    if (answer.no_answer()) return RenewalOutcome::failed(kRenewalUnreachableText);

    switch (answer.status) {
    case 200: {
        if (!answer.answered()) return RenewalOutcome::failed(kRenewalAnswerInvalidText);
        auto parsed = read_json<Session>(answer.body);
        if (!parsed.ok()) return RenewalOutcome::failed(kRenewalAnswerInvalidText);
        Session renewed = std::move(parsed).value();
        if (!acceptable_renewal(session, renewed, clock.unix_ms())) return RenewalOutcome::failed(kRenewedBundleInvalidText);
        renewed.pending_renewal.reset();
        const bool unsaved = persist && !save_session(store, renewed).ok();
        renewal_unsaved = unsaved;
        session = std::move(renewed);
        return unsaved ? RenewalOutcome::failed(kRenewedButUnsavedText) : RenewalOutcome::current();
    }
    case 401:
        return RenewalOutcome::sign_in_required();
    case 409:
        // Another renewal of this session won; the saved login may already hold its result.
        if (auto newer = newer_saved_session(store, session, sent_refresh_token)) {
            session = std::move(*newer);
            return RenewalOutcome::current();
        }
        return RenewalOutcome::failed(kRenewalSupersededText);
    default:
        return RenewalOutcome::failed(kRenewalRefusedText);
    }
}

bool logout_session(HttpClient& client, const ServiceUrl& origin, const Session& session) {
    HttpRequest request;
    if (session.refresh_token) {
        request = json_post(origin, "v1/auth/logout", write_json_map({{"refreshToken", *session.refresh_token}}), kLogoutBodyLimit);
    } else {
        request.method = "POST";
        request.url = origin.join("v1/logout").href();
        request.bearer_token = session.token;
        request.body_limit = kLogoutBodyLimit;
    }
    // Only the status counts; whatever body came with it is not read.
    const HttpResponse answer = client.send(request);
    return !answer.no_answer() && answer.status == 204;
}

}  // namespace yurn
