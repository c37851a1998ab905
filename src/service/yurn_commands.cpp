// Yurn management commands: one request each, and the fixed sentence of every outcome.

#include "service/yurn_commands.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "records/json.hpp"
#include "records/yurn_records.hpp"
#include "service/yurn_paths.hpp"
#include "util/fatal.hpp"

namespace yurn {
namespace {

// --- Sentences ---

constexpr std::string_view kCreateFailedText = "Could not create Yurn. Check connection and retry.";

constexpr std::string_view kJoinUnreachableText = "Server unreachable. Retry the same code safely.";
constexpr std::string_view kJoinLostText = "Join response was lost. Retry the same code safely.";

constexpr std::string_view kInviteUnreachableText =
    "Server unreachable. An invitation may have been created; retry creates another.";
constexpr std::string_view kInviteLostText = "Invitation response was lost. An invite may exist; retry to create another.";
constexpr std::string_view kInviteRejectedText = "The server rejected the code request.";
constexpr std::string_view kInviteFailedText = "Could not create invitation. Retry when the server is available.";

constexpr std::string_view kManageUnreachableText = "Server unreachable. Refresh the list before retrying.";
constexpr std::string_view kManageInvalidText = "Invalid request. Check the name or refresh the code.";
constexpr std::string_view kRenameLostText = "Rename response was lost. Retry the same name safely.";
constexpr std::string_view kManageLostText =
    "Response was lost. Refresh the current code before retrying; do not replace it automatically.";

constexpr std::string_view kDeleteNotConfirmedText = "Deletion was not confirmed. Refresh the Yurn list before retrying.";

std::string_view join_status_text(std::uint16_t status) {
    switch (status) {
    case 400: return "Paste the complete Yurn code.";
    case 401: return "Refreshing login. Retry joining in a moment.";
    case 403: return "You are banned from this Yurn. Contact its owner.";
    case 404: return "This code is unavailable, expired or revoked.";
    case 429: return "Too many attempts. Wait a minute before trying again.";
    default: return "Could not join. Retry when the server is available.";
    }
}

std::string_view invite_status_text(std::uint16_t status) {
    switch (status) {
    case 400: return kInviteRejectedText;
    case 403: return "Only the Yurn owner can create invitations.";
    case 404: return "Yurn is unavailable or membership was removed.";
    case 429: return "Too many active invitations. Revoke an unused invite or wait.";
    default: return kInviteFailedText;  // 401 included
    }
}

std::string_view delete_status_text(std::uint16_t status) {
    switch (status) {
    case 400: return "Deletion confirmation was rejected. Type DELETE again.";
    case 403: return "Only the Yurn owner can delete it.";
    case 404: return "Deletion is unavailable or this Yurn is already gone. Refresh the Yurn list before retrying.";
    case 409:
        return "Everyone must leave voice and stop sharing or audio tests before deleting this Yurn. "
               "Wait for cleanup, then retry.";
    default: return kDeleteNotConfirmedText;  // 401 and every 2xx but 204 included
    }
}

std::string_view manage_status_text(std::uint16_t status) {
    switch (status) {
    case 400: return kManageInvalidText;
    case 401: return "Refreshing login. Retry in a moment.";
    case 403: return "Only the Yurn owner can change its settings.";
    case 404: return "Yurn, code or member is no longer available. Refresh the list.";
    case 409: return "State changed. Refresh before retrying; no code was automatically replaced.";
    case 429: return "Too many requests. Wait a minute before retrying.";
    default: return "Request failed. Refresh the list before retrying.";
    }
}

// --- Requests ---

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

HttpRequest request(std::string method, const Url& url, const Session& session, std::optional<std::string> body) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = url.href();
    r.bearer_token = session.token;
    r.json_body = std::move(body);
    r.body_limit = kYurnAnswerBodyLimit;
    return r;
}

// The answer record, or nothing when the body did not arrive whole or is not that record.
template <class R>
std::optional<R> read_answer(const HttpResponse& response) {
    if (!response.answered()) return std::nullopt;
    auto record = read_json<R>(response.body);
    if (!record.ok()) return std::nullopt;
    return std::move(record).value();
}

YurnCommandOutcome send_event(ApiEvent event, bool session_check = false) { return {std::move(event), session_check}; }

YurnCommandOutcome yurn_failure(std::string_view sentence, std::uint64_t generation, bool session_check = false) {
    return {YurnActionFailed{std::string(sentence), generation}, session_check};
}

// --- ManageYurn ---

bool needs_argument(YurnOperation operation) {
    switch (operation) {
    case YurnOperation::DisableShareCode:
    case YurnOperation::Rename:
    case YurnOperation::ReplaceInvitation:
    case YurnOperation::RevokeInvitation:
    case YurnOperation::RemoveMember:
    case YurnOperation::BanMember:
    case YurnOperation::UnbanMember: return true;
    default: return false;
    }
}

struct Prepared {
    std::string method;
    Url url;
    std::optional<std::string> body;
};

// The request of operations 1 to 11; nothing when an id cannot stand in the path. The argument
// is present for every operation that needs one.
std::optional<Prepared> prepare(const ServiceUrl& origin, const ManageYurn& command) {
    const std::string& yurn = command.yurn_id;
    const std::string argument = command.argument.value_or(std::string());
    const auto make = [](std::string method, std::optional<Url> url, std::optional<std::string> body = std::nullopt)
        -> std::optional<Prepared> {
        if (!url) return std::nullopt;
        return Prepared{std::move(method), std::move(*url), std::move(body)};
    };
    switch (command.operation) {
    case YurnOperation::LoadShareCode: return make("GET", yurn_api_url(origin, yurn, "share-code"));
    case YurnOperation::ResetShareCode: {
        const JsonScalar expected = command.argument ? JsonScalar(*command.argument) : JsonScalar(nullptr);
        return make("POST", yurn_api_url(origin, yurn, "share-code"), write_json_map({{"expected_id", expected}}));
    }
    case YurnOperation::DisableShareCode:
        return make("DELETE", yurn_api_url(origin, yurn, "share-code"), write_json_map({{"expected_id", argument}}));
    case YurnOperation::Rename: return make("PATCH", yurn_api_url(origin, yurn), write_json_map({{"name", argument}}));
    case YurnOperation::ListInvitations: return make("GET", yurn_api_url(origin, yurn, "join-codes"));
    case YurnOperation::ReplaceInvitation:
        return make("POST", yurn_api_url(origin, yurn, {"join-codes", argument, "replace"}), "{}");
    case YurnOperation::RevokeInvitation: return make("DELETE", yurn_api_url(origin, yurn, {"join-codes", argument}));
    case YurnOperation::ListBans: return make("GET", yurn_api_url(origin, yurn, "bans"));
    case YurnOperation::RemoveMember: return make("DELETE", yurn_api_url(origin, yurn, {"members", argument}));
    case YurnOperation::BanMember: return make("PUT", yurn_api_url(origin, yurn, {"bans", argument}), "{}");
    case YurnOperation::UnbanMember: return make("DELETE", yurn_api_url(origin, yurn, {"bans", argument}));
    case YurnOperation::Delete: break;
    }
    fatal("unknown Yurn operation");
}

// The success event of a 2xx answer to operations 1 to 11, or the lost-answer failure.
YurnCommandOutcome manage_success(const ManageYurn& command, const HttpResponse& response) {
    const std::uint64_t generation = command.generation;
    const auto lost = [&] {
        return yurn_failure(command.operation == YurnOperation::Rename ? kRenameLostText : kManageLostText, generation);
    };
    switch (command.operation) {
    case YurnOperation::LoadShareCode:
    case YurnOperation::ResetShareCode: {
        auto code = read_answer<ShareCode>(response);
        if (!code) return lost();
        return send_event(ShareCodeLoaded{std::move(*code), generation});
    }
    case YurnOperation::Rename: {
        auto joined = read_answer<Joined>(response);
        if (!joined) return lost();
        return send_event(YurnNameChanged{std::move(joined->yurn), generation});
    }
    case YurnOperation::ListInvitations: {
        auto codes = read_answer<Codes>(response);
        if (!codes) return lost();
        return send_event(InvitationsLoaded{std::move(codes->invitations), generation});
    }
    case YurnOperation::ReplaceInvitation: {
        auto invitation = read_answer<Invitation>(response);
        if (!invitation) return lost();
        return send_event(InvitationCreated{std::move(*invitation), generation});
    }
    case YurnOperation::ListBans: {
        auto bans = read_answer<Bans>(response);
        if (!bans) return lost();
        return send_event(BansLoaded{std::move(bans->bans), generation});
    }
    default: return send_event(YurnActionDone{generation});
    }
}

YurnCommandOutcome delete_yurn(HttpClient& client, const ServiceUrl& origin, const Session& session,
                               const ManageYurn& command) {
    const auto url = yurn_api_url(origin, command.yurn_id);
    if (!url) return yurn_failure(kDeleteNotConfirmedText, command.generation);
    // The confirmation is always the literal word; asking the user to type it is the dialog's part.
    const HttpResponse response =
        client.send(request("DELETE", *url, session, write_json_map({{"confirmation", std::string("DELETE")}})));
    // Without an answer the Yurn may be gone: the list is reloaded either way.
    if (response.no_answer()) return yurn_failure(kManageUnreachableText, command.generation, true);
    if (response.status == 204) return send_event(YurnDeleted{command.yurn_id, command.generation}, true);
    const bool check = response.status == 401 || response.status == 404;
    return yurn_failure(delete_status_text(response.status), command.generation, check);
}

}  // namespace

YurnCommandOutcome create_yurn(HttpClient& client, const ServiceUrl& origin, const Session* session,
                               const CreateYurn& command) {
    if (!session) return send_event(ActionFailed{std::string(kSignInToManageYurnsText)});
    const HttpResponse response =
        client.send(request("POST", origin.join("v1/yurns"), *session, write_json_map({{"name", command.name}})));
    if (response.no_answer()) return send_event(ActionFailed{std::string(kCreateFailedText)});
    // The new Yurn reaches the application with the reloaded list; a 401 is told by the session check.
    if (response.status == 201 || response.status == 401) return {std::nullopt, true};
    return send_event(ActionFailed{std::string(kCreateFailedText)});
}

YurnCommandOutcome join_by_code(HttpClient& client, const ServiceUrl& origin, const Session* session,
                                const JoinByCode& command) {
    if (!session) return yurn_failure(kSignInToManageYurnsText, command.generation);
    const HttpResponse response =
        client.send(request("POST", origin.join("v1/yurn-joins"), *session, write_json_map({{"code", command.code}})));
    if (response.no_answer()) return yurn_failure(kJoinUnreachableText, command.generation);
    if (response.status != 200) return yurn_failure(join_status_text(response.status), command.generation, response.status == 401);
    auto joined = read_answer<Joined>(response);
    if (!joined) return yurn_failure(kJoinLostText, command.generation);
    return send_event(YurnJoined{std::move(joined->yurn), command.generation}, true);
}

YurnCommandOutcome create_invitation(HttpClient& client, const ServiceUrl& origin, const Session* session,
                                     const CreateInvitation& command) {
    if (!session) return yurn_failure(kSignInBeforeInvitingText, command.generation);
    const auto url = yurn_api_url(origin, command.yurn_id, "join-codes");
    if (!url) return yurn_failure(kInviteRejectedText, command.generation);
    const HttpResponse response = client.send(request("POST", *url, *session, "{}"));
    if (response.no_answer()) return yurn_failure(kInviteUnreachableText, command.generation);
    if (response.status != 201)
        return yurn_failure(invite_status_text(response.status), command.generation, response.status == 401);
    auto invitation = read_answer<Invitation>(response);
    if (!invitation) return yurn_failure(kInviteLostText, command.generation);
    return send_event(InvitationCreated{std::move(*invitation), command.generation});
}

YurnCommandOutcome manage_yurn(HttpClient& client, const ServiceUrl& origin, const Session* session,
                               const ManageYurn& command) {
    if (!session) return yurn_failure(kSignInToManageYurnsText, command.generation);
    if (command.operation == YurnOperation::Delete) return delete_yurn(client, origin, *session, command);
    if (needs_argument(command.operation) && !command.argument) return yurn_failure(kManageInvalidText, command.generation);
    auto prepared = prepare(origin, command);
    if (!prepared) return yurn_failure(kManageInvalidText, command.generation);

    const HttpResponse response =
        client.send(request(std::move(prepared->method), prepared->url, *session, std::move(prepared->body)));
    if (response.no_answer()) return yurn_failure(kManageUnreachableText, command.generation);
    if (!is_2xx(response.status))
        return yurn_failure(manage_status_text(response.status), command.generation, response.status == 401);
    YurnCommandOutcome outcome = manage_success(command, response);
    // A rename took effect once any 2xx arrived, readable or not: the list shows the new name.
    outcome.session_check = command.operation == YurnOperation::Rename;
    return outcome;
}

}  // namespace yurn
