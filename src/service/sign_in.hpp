#pragma once
// The browser sign-in: the service starts a flow, the system browser shows its page, and the
// worker polls until the flow completes with a session.
//
// A hand-off secret ties the two ends together: the start sends only the SHA-256 of a random
// verifier, the completion sends the verifier itself, so whoever sees the browser URL cannot
// complete the flow.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser.hpp"
#include "records/account_records.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/clock.hpp"

namespace yurn {

inline constexpr std::string_view kSignInPromptText = "Sign in to Yurn with Google.";
inline constexpr std::string_view kSignInUnreachableText = "Server unreachable. Retry sign-in.";
inline constexpr std::string_view kInvalidSignInStartText = "Invalid login-start response.";
inline constexpr std::string_view kInvalidBrowserUrlText = "Invalid browser sign-in URL";
inline constexpr std::string_view kUnexpectedBrowserUrlText = "Server returned an unexpected browser sign-in URL.";
inline constexpr std::string_view kSignInExpiredText = "Sign-in expired or lost after a server restart. Start again.";
inline constexpr std::string_view kSignInCancelledText = "Sign-in cancelled. You can start again.";
inline constexpr std::string_view kBrowserFailedText =
    "Could not open system browser. Check your default browser and retry.";
inline constexpr std::string_view kCompletionLostText =
    "Completion response lost or server unreachable. Start sign-in again.";
inline constexpr std::string_view kInvalidCompletionText = "Invalid or lost completion response. Start sign-in again.";

// The label the service shows for sessions of this program.
inline constexpr std::string_view kSignInLabel = "Yurn desktop";
// A flow is polled this often, and given up after at most kSignInLongestWait.
inline constexpr std::chrono::seconds kSignInPollInterval{2};
inline constexpr std::int64_t kSignInLongestWaitMs = 300'000;

struct HandoffSecret {
    std::string verifier;   // 43 characters: 32 random bytes, unpadded base64url
    std::string challenge;  // 43 characters: SHA-256 of the verifier text, unpadded base64url
};

// A fresh verifier from the operating system's secure random source, and its challenge.
HandoffSecret make_handoff_secret();
std::string handoff_challenge(std::string_view verifier);

// {"handoff_challenge","invitation_code","label"}; the code is trimmed of Unicode white space and
// its key left out when nothing remains.
std::string sign_in_start_body(std::string_view challenge, std::string_view invitation_code);

enum class BrowserUrlVerdict {
    Accepted,
    Unparsable,  // not an absolute URL
    Unexpected,  // another origin, user info, another path, a fragment, or a query other than flow_id
};

// The browser page must be the service's own sign-in page for this very flow: the service
// origin, path "/v1/auth/google/browser", no user name or password, no fragment, and a query of
// exactly one pair "flow_id" whose decoded value is `flow_id`.
BrowserUrlVerdict check_browser_url(std::string_view browser_url, const ServiceUrl& origin, std::string_view flow_id);

// The pending browser sign-in.
struct SignInFlow {
    std::string flow_id;
    std::string handoff_verifier;
    std::chrono::steady_clock::time_point deadline{};   // given up then
    std::chrono::steady_clock::time_point next_poll{};  // the next completion request not before
};

struct SignInStart {
    enum class Kind {
        Opened,     // the browser shows the page; `flow` is set
        Failed,     // `sentence` says why; no flow
        Abandoned,  // the user cancelled while the browser opened: no flow and nothing to say
    };
    Kind kind = Kind::Failed;
    std::optional<SignInFlow> flow;
    std::string sentence;
};

// Starts a flow at the service and opens its page with `open_browser`. `sign_out_requested` is
// read before the browser opens (a cancel then fails with kSignInCancelledText) and after it
// opened (Abandoned).
SignInStart start_sign_in(HttpClient& client, const ServiceUrl& origin, std::string_view invitation_code,
                          const std::atomic<bool>& sign_out_requested, const BrowserOpener& open_browser,
                          const Clock& clock);

struct SignInPoll {
    enum class Kind {
        Waiting,    // not yet complete (or not yet time to ask): keep the flow
        Completed,  // `session` is the new, usable session; drop the flow
        Failed,     // `sentence` says why; drop the flow
    };
    Kind kind = Kind::Waiting;
    Session session;
    std::string sentence;
};

// One step of the poll: gives up at the deadline, asks the service at most every
// kSignInPollInterval (moving `next_poll`), and checks a completed session: readable, token
// not empty, expiry after now.
SignInPoll poll_sign_in(HttpClient& client, const ServiceUrl& origin, SignInFlow& flow, const Clock& clock);

}  // namespace yurn
