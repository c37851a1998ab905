#pragma once
// The API worker's Yurn commands: create a Yurn, join one by code, create an invitation, and the
// twelve management operations of a Yurn's owner. Each handler makes at most one request, blocks
// for it on the worker thread, and hands back the one event to send; none retries on its own.
//
// Every outcome has its own fixed sentence: no answer at all (the request may have taken effect),
// an answer that could not be read (it did take effect) and a refusal by status (it did not), so
// the user knows whether repeating the action is safe.
//
// Refused locally, without a request, and answered as the service's 400 would be: a ManageYurn
// whose operation needs an argument and has none, and an id that cannot stand as one path segment
// (empty, "." or ".."). `delete`, whose 400 speaks only of the typed confirmation, answers such
// an id with its "not confirmed" sentence instead.

#include <cstddef>
#include <optional>
#include <string_view>

#include "records/account_records.hpp"
#include "service/api_messages.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"

namespace yurn {

// Answers of these requests are small records; a longer one counts as unreadable.
inline constexpr std::size_t kYurnAnswerBodyLimit = kDefaultBodyLimit;

// The one sentence of each command while no session is held.
inline constexpr std::string_view kSignInToManageYurnsText = "Sign in to Yurn with Google.";
inline constexpr std::string_view kSignInBeforeInvitingText = "Sign in before inviting someone.";

struct YurnCommandOutcome {
    // What to send; absent when the command answers with no event (CreateYurn's success and 401).
    std::optional<ApiEvent> event;
    // The worker sets its session_check flag, so its next pass re-checks the session and reloads
    // the Yurn list (how a created, joined, renamed or deleted Yurn reaches the application).
    bool session_check = false;

    bool operator==(const YurnCommandOutcome&) const = default;
};

// The handlers. `session` is the worker's held session, nullptr when signed out; its token is the
// bearer token of the request. Yurn-scoped paths are built under the origin's path.

// POST v1/yurns {"name"}; success (201) sends no event. Failures: ActionFailed.
YurnCommandOutcome create_yurn(HttpClient& client, const ServiceUrl& origin, const Session* session,
                               const CreateYurn& command);

// POST v1/yurn-joins {"code"}; 200 with a `Joined` answer sends YurnJoined.
YurnCommandOutcome join_by_code(HttpClient& client, const ServiceUrl& origin, const Session* session,
                                const JoinByCode& command);

// POST v1/yurns/{yurn_id}/join-codes {}; 201 with an `Invitation` sends InvitationCreated.
YurnCommandOutcome create_invitation(HttpClient& client, const ServiceUrl& origin, const Session* session,
                                     const CreateInvitation& command);

// One management operation of a Yurn; every failure is YurnActionFailed with the command's
// generation.
YurnCommandOutcome manage_yurn(HttpClient& client, const ServiceUrl& origin, const Session* session,
                               const ManageYurn& command);

}  // namespace yurn
