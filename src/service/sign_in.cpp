#include "service/sign_in.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <vector>

#include "records/json.hpp"
#include "service/auth/session.hpp"
#include "util/base64.hpp"
#include "util/fatal.hpp"
#include "util/sha256.hpp"
#include "util/unicode.hpp"

namespace yurn {

namespace {

void secure_random(std::uint8_t* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(out + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            fatal("the system's secure random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, "%XY" a byte,
// a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

struct QueryPair {
    std::string name;
    std::string value;
};

// The pairs of a query as the URL Standard reads them: split on "&", empty pieces skipped, each
// split at its first "=".
std::vector<QueryPair> query_pairs(std::string_view query) {
    std::vector<QueryPair> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            pairs.push_back({form_decode(piece), {}});
        else
            pairs.push_back({form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1))});
    }
    return pairs;
}

std::string refused_status_text(std::uint16_t status) { return std::string(sign_in_status_text(status)); }

}  // namespace

std::string handoff_challenge(std::string_view verifier) {
    const Sha256Digest digest = sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

HandoffSecret make_handoff_secret() {
    std::array<std::uint8_t, 32> bytes{};
    secure_random(bytes.data(), bytes.size());
    HandoffSecret secret;
    secret.verifier = base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    secret.challenge = handoff_challenge(secret.verifier);
    return secret;
}

std::string sign_in_start_body(std::string_view challenge, std::string_view invitation_code) {
    std::map<std::string, JsonScalar> body;
    body.emplace("handoff_challenge", std::string(challenge));
    std::string code = trim_unicode_whitespace(invitation_code);
    if (!code.empty()) body.emplace("invitation_code", std::move(code));
    body.emplace("label", std::string(kSignInLabel));
    return write_json_map(body);
}

BrowserUrlVerdict check_browser_url(std::string_view browser_url, const ServiceUrl& origin, std::string_view flow_id) {
    const std::optional<Url> url = Url::parse(browser_url);
    if (!url) return BrowserUrlVerdict::Unparsable;
    if (!url->is_network() || url->origin() != origin.origin()) return BrowserUrlVerdict::Unexpected;
    if (!url->username().empty() || !url->password().empty()) return BrowserUrlVerdict::Unexpected;
    if (url->path() != "/v1/auth/google/browser") return BrowserUrlVerdict::Unexpected;
    if (url->fragment()) return BrowserUrlVerdict::Unexpected;
    if (!url->query()) return BrowserUrlVerdict::Unexpected;
    const std::vector<QueryPair> pairs = query_pairs(*url->query());
    if (pairs.size() != 1 || pairs[0].name != "flow_id" || pairs[0].value != flow_id)
        return BrowserUrlVerdict::Unexpected;
    return BrowserUrlVerdict::Accepted;
}

SignInStart start_sign_in(HttpClient& client, const ServiceUrl& origin, std::string_view invitation_code,
                          const std::atomic<bool>& sign_out_requested, const BrowserOpener& open_browser,
                          const Clock& clock) {
    auto failed = [](std::string_view sentence) {
        SignInStart start;
        start.kind = SignInStart::Kind::Failed;
        start.sentence = std::string(sentence);
        return start;
    };

    HandoffSecret secret = make_handoff_secret();
    HttpRequest request;
    request.method = "POST";
    request.url = origin.join("v1/auth/google/start").href();
    request.json_body = sign_in_start_body(secret.challenge, invitation_code);
    const HttpResponse response = client.send(request);

    if (response.no_answer()) return failed(kSignInUnreachableText);
    if (response.status != 201) return failed(refused_status_text(response.status));
    if (!response.answered()) return failed(kInvalidSignInStartText);
    auto answer = read_json<Start>(response.body);
    if (!answer.ok()) return failed(kInvalidSignInStartText);
    const Start& started = answer.value();

    switch (check_browser_url(started.browser_url, origin, started.flow_id)) {
        case BrowserUrlVerdict::Accepted: break;
        case BrowserUrlVerdict::Unparsable: return failed(kInvalidBrowserUrlText);
        case BrowserUrlVerdict::Unexpected: return failed(kUnexpectedBrowserUrlText);
    }

    const std::int64_t now_ms = clock.unix_ms();
    if (started.expires_at <= now_ms) return failed(kSignInExpiredText);
    if (sign_out_requested.load()) return failed(kSignInCancelledText);
    if (!open_browser || !open_browser(started.browser_url).ok()) return failed(kBrowserFailedText);

    if (sign_out_requested.load()) {
        SignInStart abandoned;
        abandoned.kind = SignInStart::Kind::Abandoned;
        return abandoned;
    }
    SignInStart start;
    const auto now = clock.now();
    const std::int64_t wait_ms = std::min<std::int64_t>(started.expires_at - now_ms, kSignInLongestWaitMs);
    start.kind = SignInStart::Kind::Opened;
    start.flow = SignInFlow{started.flow_id, std::move(secret.verifier), now + std::chrono::milliseconds(wait_ms),
                            now + kSignInPollInterval};
    return start;
}

SignInPoll poll_sign_in(HttpClient& client, const ServiceUrl& origin, SignInFlow& flow, const Clock& clock) {
    auto failed = [](std::string sentence) {
        SignInPoll poll;
        poll.kind = SignInPoll::Kind::Failed;
        poll.sentence = std::move(sentence);
        return poll;
    };

    const auto now = clock.now();
    if (now >= flow.deadline) return failed(std::string(kSignInExpiredText));
    if (now < flow.next_poll) return {};
    flow.next_poll = now + kSignInPollInterval;

    HttpRequest request;
    request.method = "POST";
    request.url = origin.join("v1/auth/google/complete").href();
    request.json_body = write_json_map({{"flow_id", flow.flow_id}, {"handoff_verifier", flow.handoff_verifier}});
    const HttpResponse response = client.send(request);

    if (response.no_answer()) return failed(std::string(kCompletionLostText));
    if (response.status == 202) return {};
    if (response.status != 200) return failed(refused_status_text(response.status));
    if (!response.answered()) return failed(std::string(kInvalidCompletionText));
    auto session = read_json<Session>(response.body);
    if (!session.ok() || session->token.empty() || session->expires_at <= clock.unix_ms())
        return failed(std::string(kInvalidCompletionText));

    SignInPoll poll;
    poll.kind = SignInPoll::Kind::Completed;
    poll.session = std::move(session).value();
    return poll;
}

}  // namespace yurn
