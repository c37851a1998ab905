// The Yurn commands against the fake service over TLS: the exact request of every command, and the
// answer of every outcome (success, each refusal status, unreadable answers, no answer at all).

#include "service/yurn_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "service/auth/session.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"

namespace yurn {

void PrintTo(const YurnCommandOutcome& outcome, std::ostream* out) {
    if (!outcome.event) {
        *out << "no event";
    } else if (const auto* failed = std::get_if<YurnActionFailed>(&*outcome.event)) {
        *out << "YurnActionFailed \"" << failed->sentence << "\" generation " << failed->generation;
    } else if (const auto* failed = std::get_if<ActionFailed>(&*outcome.event)) {
        *out << "ActionFailed \"" << failed->sentence << "\"";
    } else {
        *out << "event #" << outcome.event->index();
    }
    *out << (outcome.session_check ? ", session check" : ", no session check");
}

namespace {

using test::trusting;

using namespace std::chrono_literals;
using test::FakeService;
using test::RecordedRequest;

using Command = std::variant<CreateYurn, JoinByCode, CreateInvitation, ManageYurn>;

constexpr std::uint64_t kGeneration = 41;
// Needs escaping twice over: a slash and a space.
constexpr const char* kYurnId = "y/1 x";
constexpr const char* kYurnPath = "/v1/yurns/y%2F1%20x";

std::string yurn_path(const std::string& rest = {}) { return kYurnPath + rest; }

ManageYurn manage(YurnOperation operation, std::optional<std::string> argument = std::nullopt,
                  std::string yurn_id = kYurnId) {
    return ManageYurn{operation, std::move(argument), std::move(yurn_id), kGeneration};
}

YurnCommandOutcome event(ApiEvent e, bool session_check = false) { return {std::move(e), session_check}; }
YurnCommandOutcome failed(const char* sentence, bool session_check = false) {
    return {YurnActionFailed{sentence, kGeneration}, session_check};
}
YurnCommandOutcome no_event(bool session_check) { return {std::nullopt, session_check}; }

// Answer bodies of the service.
constexpr const char* kShareCodeBody =
    R"({"current_id":"s1","invitation":{"id":"s1","code":"ABC","expiresAt":123,"yurn_id":"y/1 x"}})";
const ShareCode kShareCode{"s1", Invitation{"s1", "ABC", 123, "y/1 x"}};
constexpr const char* kJoinedBody = R"({"yurn":{"id":"y/1 x","name":"New","owner":true},"extra":1})";
const Yurn kJoinedYurn{"y/1 x", "New", true};
constexpr const char* kCodesBody = R"({"invitations":[{"id":"c1","active":true},{"id":"c2","expiresAt":5,"active":false}]})";
const std::vector<CodeMetadata> kCodes{{"c1", std::nullopt, true}, {"c2", 5, false}};
constexpr const char* kInvitationBody = R"({"id":"c3","code":"XYZ","yurn_id":"y/1 x"})";
const Invitation kInvitation{"c3", "XYZ", std::nullopt, "y/1 x"};
constexpr const char* kBansBody = R"({"bans":[{"id":"u3","name":"Bo"}]})";
const std::vector<Banned> kBans{{"u3", "Bo"}};

// One command with the request it must make.
struct Route {
    const char* name;
    Command command;
    const char* method;
    std::string path;
    std::optional<std::string> body;  // nullopt: no body at all
};

const std::vector<Route>& routes() {
    static const std::vector<Route> all{
        {"create", CreateYurn{"Friday \"people\""}, "POST", "/v1/yurns", R"({"name":"Friday \"people\""})"},
        {"join", JoinByCode{"AB-12", kGeneration}, "POST", "/v1/yurn-joins", R"({"code":"AB-12"})"},
        {"invite", CreateInvitation{kYurnId, kGeneration}, "POST", yurn_path("/join-codes"), "{}"},
        {"delete", manage(YurnOperation::Delete), "DELETE", yurn_path(), R"({"confirmation":"DELETE"})"},
        {"load share code", manage(YurnOperation::LoadShareCode), "GET", yurn_path("/share-code"), std::nullopt},
        {"reset share code", manage(YurnOperation::ResetShareCode, "s0"), "POST", yurn_path("/share-code"),
         R"({"expected_id":"s0"})"},
        {"reset share code, none expected", manage(YurnOperation::ResetShareCode), "POST", yurn_path("/share-code"),
         R"({"expected_id":null})"},
        {"disable share code", manage(YurnOperation::DisableShareCode, "s1"), "DELETE", yurn_path("/share-code"),
         R"({"expected_id":"s1"})"},
        {"rename", manage(YurnOperation::Rename, "New"), "PATCH", yurn_path(), R"({"name":"New"})"},
        {"list invitations", manage(YurnOperation::ListInvitations), "GET", yurn_path("/join-codes"), std::nullopt},
        {"replace invitation", manage(YurnOperation::ReplaceInvitation, "c/2"), "POST",
         yurn_path("/join-codes/c%2F2/replace"), "{}"},
        {"revoke invitation", manage(YurnOperation::RevokeInvitation, "c/2"), "DELETE", yurn_path("/join-codes/c%2F2"),
         std::nullopt},
        {"list bans", manage(YurnOperation::ListBans), "GET", yurn_path("/bans"), std::nullopt},
        {"remove member", manage(YurnOperation::RemoveMember, "u 3"), "DELETE", yurn_path("/members/u%203"), std::nullopt},
        {"ban member", manage(YurnOperation::BanMember, "u 3"), "PUT", yurn_path("/bans/u%203"), "{}"},
        {"unban member", manage(YurnOperation::UnbanMember, "u 3"), "DELETE", yurn_path("/bans/u%203"), std::nullopt},
    };
    return all;
}

const Route& route(const char* name) {
    for (const Route& r : routes()) {
        if (std::string_view(r.name) == name) return r;
    }
    throw std::logic_error(std::string("no route ") + name);
}

// The routes of ManageYurn operations 1 to 11, which share one status table.
std::vector<const Route*> settings_routes() {
    std::vector<const Route*> out;
    for (const Route& r : routes()) {
        const auto* m = std::get_if<ManageYurn>(&r.command);
        if (m && m->operation != YurnOperation::Delete) out.push_back(&r);
    }
    return out;
}

class YurnCommands : public testing::Test {
protected:
    YurnCommandOutcome run(const Command& command, const Session* with = nullptr) {
        return run_with(client, command, with);
    }

    YurnCommandOutcome run_with(HttpClient& http, const Command& command, const Session* with = nullptr) {
        const Session* s = with ? with : &session;
        return std::visit(
            [&](const auto& c) -> YurnCommandOutcome {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, CreateYurn>) return create_yurn(http, origin, s, c);
                if constexpr (std::is_same_v<C, JoinByCode>) return join_by_code(http, origin, s, c);
                if constexpr (std::is_same_v<C, CreateInvitation>) return create_invitation(http, origin, s, c);
                if constexpr (std::is_same_v<C, ManageYurn>) return manage_yurn(http, origin, s, c);
            },
            command);
    }

    YurnCommandOutcome run_signed_out(const Command& command) {
        return std::visit(
            [&](const auto& c) -> YurnCommandOutcome {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, CreateYurn>) return create_yurn(client, origin, nullptr, c);
                if constexpr (std::is_same_v<C, JoinByCode>) return join_by_code(client, origin, nullptr, c);
                if constexpr (std::is_same_v<C, CreateInvitation>) return create_invitation(client, origin, nullptr, c);
                if constexpr (std::is_same_v<C, ManageYurn>) return manage_yurn(client, origin, nullptr, c);
            },
            command);
    }

    // Answers the route's request with this status and body, runs its command and checks that
    // exactly one request went out.
    YurnCommandOutcome answer(const Route& r, unsigned status, std::string body = {}) {
        service.on(r.method, r.path).respond(status, std::move(body));
        return run_once(r);
    }

    YurnCommandOutcome run_once(const Route& r, HttpClient* http = nullptr) {
        const std::size_t before = service.requests().size();
        YurnCommandOutcome outcome = run_with(http ? *http : client, r.command);
        EXPECT_EQ(service.requests().size(), before + 1) << "one request per command";
        return outcome;
    }

    FakeService service{FakeService::Tls::On};
    HttpClient client = trusting(service);
    ServiceUrl origin = resolve_service_origin(service.origin()).value();
    Session session{User{"u1", "Ann"}, "tok-1", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
};

// --- The requests ---

TEST_F(YurnCommands, EveryCommandSendsItsMethodPathAndBodyWithTheBearerToken) {
    for (const Route& r : routes()) {
        SCOPED_TRACE(r.name);
        service.on(r.method, r.path).respond(200, "{}");
        (void)run_once(r);
        const RecordedRequest request = service.requests().back();
        EXPECT_EQ(request.method, r.method);
        EXPECT_EQ(request.target, r.path) << "the exact path, no query";
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
        if (r.body) {
            EXPECT_EQ(request.body, *r.body);
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(request.body, "");
            EXPECT_EQ(request.header("Content-Type"), std::nullopt);
        }
        service.reset(r.method, r.path);
    }
    EXPECT_EQ(service.requests().size(), routes().size()) << "never a second request";
}

TEST_F(YurnCommands, AnEmptyNewNameIsTheServicesToJudge) {
    service.on("PATCH", kYurnPath).respond(400);
    EXPECT_EQ(run(manage(YurnOperation::Rename, "")), failed("Invalid request. Check the name or refresh the code."));
    const auto sent = service.requests("PATCH", kYurnPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().body, R"({"name":""})");
}

// --- Success ---

TEST_F(YurnCommands, SuccessSendsTheEventOfTheCommandWithItsGeneration) {
    struct Case {
        const char* route;
        unsigned status;
        const char* body;
        YurnCommandOutcome expected;
    };
    const Case cases[] = {
        {"create", 201, R"({"id":"y9"})", no_event(true)},
        {"join", 200, kJoinedBody, event(YurnJoined{kJoinedYurn, kGeneration}, true)},
        {"invite", 201, kInvitationBody, event(InvitationCreated{kInvitation, kGeneration})},
        {"delete", 204, "", event(YurnDeleted{kYurnId, kGeneration}, true)},
        {"load share code", 200, kShareCodeBody, event(ShareCodeLoaded{kShareCode, kGeneration})},
        {"load share code", 200, "{}", event(ShareCodeLoaded{ShareCode{}, kGeneration})},
        {"reset share code", 201, kShareCodeBody, event(ShareCodeLoaded{kShareCode, kGeneration})},
        {"reset share code, none expected", 202, kShareCodeBody, event(ShareCodeLoaded{kShareCode, kGeneration})},
        {"disable share code", 204, "", event(YurnActionDone{kGeneration})},
        {"rename", 200, kJoinedBody, event(YurnNameChanged{kJoinedYurn, kGeneration}, true)},
        {"list invitations", 200, kCodesBody, event(InvitationsLoaded{kCodes, kGeneration})},
        {"list invitations", 200, R"({"invitations":[]})", event(InvitationsLoaded{{}, kGeneration})},
        {"replace invitation", 201, kInvitationBody, event(InvitationCreated{kInvitation, kGeneration})},
        {"revoke invitation", 204, "", event(YurnActionDone{kGeneration})},
        {"revoke invitation", 200, "not even JSON", event(YurnActionDone{kGeneration})},
        {"list bans", 200, kBansBody, event(BansLoaded{kBans, kGeneration})},
        {"remove member", 204, "", event(YurnActionDone{kGeneration})},
        {"ban member", 201, "", event(YurnActionDone{kGeneration})},
        {"unban member", 299, "", event(YurnActionDone{kGeneration})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.route << " answered " << c.status);
        EXPECT_EQ(answer(route(c.route), c.status, c.body), c.expected);
    }
}

TEST_F(YurnCommands, ANoAnswerOperationSucceedsOnItsStatusEvenWhenTheBodyIsCutOff) {
    const Route& r = route("remove member");
    service.on(r.method, r.path).respond_partially(200, R"({"ok":)", 64, 20ms);
    EXPECT_EQ(run_once(r), event(YurnActionDone{kGeneration}));
}

// --- Refusals by status ---

TEST_F(YurnCommands, SettingsOperationsMapEveryOtherStatusToTheirSentence) {
    struct Case {
        unsigned status;
        const char* sentence;
    };
    const Case cases[] = {
        {400, "Invalid request. Check the name or refresh the code."},
        {401, "Refreshing login. Retry in a moment."},
        {403, "Only the Yurn owner can change its settings."},
        {404, "Yurn, code or member is no longer available. Refresh the list."},
        {409, "State changed. Refresh before retrying; no code was automatically replaced."},
        {429, "Too many requests. Wait a minute before retrying."},
        {300, "Request failed. Refresh the list before retrying."},
        {302, "Request failed. Refresh the list before retrying."},
        {304, "Request failed. Refresh the list before retrying."},
        {405, "Request failed. Refresh the list before retrying."},
        {410, "Request failed. Refresh the list before retrying."},
        {430, "Request failed. Refresh the list before retrying."},
        {500, "Request failed. Refresh the list before retrying."},
        {503, "Request failed. Refresh the list before retrying."},
    };
    for (const Route* r : settings_routes()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << r->name << " answered " << c.status);
            auto headers = c.status == 302 ? test::FakeHeaders{{"Location", service.url("v1/elsewhere")}} : test::FakeHeaders{};
            // A 304 carries no body.
            service.on(r->method, r->path).respond(c.status, c.status == 304 ? "" : R"({"error":"no"})", headers);
            EXPECT_EQ(run_once(*r), failed(c.sentence, c.status == 401));
        }
    }
    EXPECT_TRUE(service.requests("GET", "/v1/elsewhere").empty()) << "redirects are not followed";
}

TEST_F(YurnCommands, DeleteAcceptsOnly204) {
    struct Case {
        unsigned status;
        const char* sentence;
        bool session_check;
    };
    const Case cases[] = {
        {200, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
        {202, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
        {400, "Deletion confirmation was rejected. Type DELETE again.", false},
        {401, "Deletion was not confirmed. Refresh the Yurn list before retrying.", true},
        {403, "Only the Yurn owner can delete it.", false},
        {404, "Deletion is unavailable or this Yurn is already gone. Refresh the Yurn list before retrying.", true},
        {409,
         "Everyone must leave voice and stop sharing or audio tests before deleting this Yurn. Wait for cleanup, then "
         "retry.",
         false},
        {429, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
        {302, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
        {430, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
        {500, "Deletion was not confirmed. Refresh the Yurn list before retrying.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(answer(route("delete"), c.status, R"({"yurn":"gone"})"), failed(c.sentence, c.session_check));
    }
}

TEST_F(YurnCommands, JoinAcceptsOnly200) {
    struct Case {
        unsigned status;
        const char* sentence;
    };
    const Case cases[] = {
        {201, "Could not join. Retry when the server is available."},
        {204, "Could not join. Retry when the server is available."},
        {400, "Paste the complete Yurn code."},
        {401, "Refreshing login. Retry joining in a moment."},
        {403, "You are banned from this Yurn. Contact its owner."},
        {404, "This code is unavailable, expired or revoked."},
        {429, "Too many attempts. Wait a minute before trying again."},
        {409, "Could not join. Retry when the server is available."},
        {302, "Could not join. Retry when the server is available."},
        {430, "Could not join. Retry when the server is available."},
        {500, "Could not join. Retry when the server is available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A 204 carries no body.
        EXPECT_EQ(answer(route("join"), c.status, c.status == 204 ? "" : kJoinedBody), failed(c.sentence, c.status == 401));
    }
}

TEST_F(YurnCommands, CreateInvitationAcceptsOnly201) {
    struct Case {
        unsigned status;
        const char* sentence;
    };
    const Case cases[] = {
        {200, "Could not create invitation. Retry when the server is available."},
        {202, "Could not create invitation. Retry when the server is available."},
        {400, "The server rejected the code request."},
        {401, "Could not create invitation. Retry when the server is available."},
        {403, "Only the Yurn owner can create invitations."},
        {404, "Yurn is unavailable or membership was removed."},
        {429, "Too many active invitations. Revoke an unused invite or wait."},
        {409, "Could not create invitation. Retry when the server is available."},
        {302, "Could not create invitation. Retry when the server is available."},
        {430, "Could not create invitation. Retry when the server is available."},
        {500, "Could not create invitation. Retry when the server is available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(answer(route("invite"), c.status, kInvitationBody), failed(c.sentence, c.status == 401));
    }
}

TEST_F(YurnCommands, CreateYurnAcceptsOnly201AndLeaves401ToTheSessionCheck) {
    const YurnCommandOutcome refused{ActionFailed{"Could not create Yurn. Check connection and retry."}, false};
    struct Case {
        unsigned status;
        YurnCommandOutcome expected;
    };
    const Case cases[] = {
        {200, refused}, {204, refused}, {400, refused}, {401, no_event(true)}, {403, refused},
        {404, refused}, {409, refused}, {429, refused}, {302, refused},        {500, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(answer(route("create"), c.status, R"({"id":"y9"})"), c.expected);
    }
}

// --- Answers that arrived but cannot be read ---

TEST_F(YurnCommands, AnUnreadableAnswerIsReportedAsLost) {
    struct Kind {
        const char* name;
        std::function<void(FakeService::Script&, unsigned status, const std::string& good)> answer;
    };
    const Kind kinds[] = {
        {"not JSON", [](FakeService::Script& s, unsigned status, const std::string&) { s.respond(status, "<html>"); }},
        {"another shape", [](FakeService::Script& s, unsigned status, const std::string&) { s.respond(status, "[]"); }},
        {"an empty body", [](FakeService::Script& s, unsigned status, const std::string&) { s.respond(status, ""); }},
        {"over the size limit",
         [](FakeService::Script& s, unsigned status, const std::string& good) {
             s.respond(status, good + std::string(kYurnAnswerBodyLimit, ' '));
         }},
        {"cut off",
         [](FakeService::Script& s, unsigned status, const std::string& good) {
             s.respond_partially(status, good.substr(0, good.size() / 2), good.size(), 20ms);
         }},
    };
    struct Case {
        const char* route;
        unsigned status;
        std::string good;
        YurnCommandOutcome expected;
    };
    const char* const lost = "Response was lost. Refresh the current code before retrying; do not replace it automatically.";
    const Case cases[] = {
        {"join", 200, kJoinedBody, failed("Join response was lost. Retry the same code safely.")},
        {"invite", 201, kInvitationBody,
         failed("Invitation response was lost. An invite may exist; retry to create another.")},
        // The rename took effect all the same: the reloaded list shows the new name.
        {"rename", 200, kJoinedBody, failed("Rename response was lost. Retry the same name safely.", true)},
        {"load share code", 200, kShareCodeBody, failed(lost)},
        {"reset share code", 201, kShareCodeBody, failed(lost)},
        {"list invitations", 200, kCodesBody, failed(lost)},
        {"replace invitation", 200, kInvitationBody, failed(lost)},
        {"list bans", 200, kBansBody, failed(lost)},
    };
    for (const Case& c : cases) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message() << c.route << ": " << k.name);
            const Route& r = route(c.route);
            auto script = service.on(r.method, r.path);
            k.answer(script, c.status, c.good);
            EXPECT_EQ(run_once(r), c.expected);
        }
    }
}

TEST_F(YurnCommands, RecordsMissingARequiredKeyAreLost) {
    const char* const lost = "Response was lost. Refresh the current code before retrying; do not replace it automatically.";
    struct Case {
        const char* route;
        const char* body;
        YurnCommandOutcome expected;
    };
    const Case cases[] = {
        {"list bans", R"({"banned":[]})", failed(lost)},
        {"list bans", R"({"bans":[{"id":"u3"}]})", failed(lost)},
        {"list invitations", R"({"invitations":[{"id":"c1"}]})", failed(lost)},
        {"replace invitation", R"({"id":"c3","code":"XYZ"})", failed(lost)},
        {"load share code", R"({"invitation":{"id":"s1"}})", failed(lost)},
        {"rename", R"({"yurn":{"id":"y/1 x"}})", failed("Rename response was lost. Retry the same name safely.", true)},
        {"join", R"({"yurn":{"id":"y/1 x","name":"New","owner":null}})",
         failed("Join response was lost. Retry the same code safely.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.route << ": " << c.body);
        EXPECT_EQ(answer(route(c.route), 200, c.body), c.expected);
    }
}

// --- No answer at all ---

struct Unreachable {
    const char* route;
    YurnCommandOutcome expected;
};

std::vector<Unreachable> unreachable_cases() {
    const char* const manage = "Server unreachable. Refresh the list before retrying.";
    std::vector<Unreachable> cases{
        {"create", {ActionFailed{"Could not create Yurn. Check connection and retry."}, false}},
        {"join", failed("Server unreachable. Retry the same code safely.")},
        {"invite", failed("Server unreachable. An invitation may have been created; retry creates another.")},
        // The Yurn may be gone: the list is reloaded.
        {"delete", failed(manage, true)},
    };
    for (const Route* r : settings_routes()) cases.push_back({r->name, failed(manage)});
    return cases;
}

TEST_F(YurnCommands, AConnectionClosedWithoutAnAnswerIsNoAnswer) {
    for (const Unreachable& c : unreachable_cases()) {
        SCOPED_TRACE(c.route);
        const Route& r = route(c.route);
        service.on(r.method, r.path).close();
        EXPECT_EQ(run_once(r), c.expected);
    }
}

TEST_F(YurnCommands, AServiceThatNeverAnswersRunsIntoTheClientTimeOut) {
    HttpClient quick = trusting(service, 300ms);
    for (const Unreachable& c : unreachable_cases()) {
        SCOPED_TRACE(c.route);
        const Route& r = route(c.route);
        service.on(r.method, r.path).hold();
        EXPECT_EQ(run_once(r, &quick), c.expected);
    }
}

TEST_F(YurnCommands, AStatusWithoutItsBodyBeforeTheTimeOutIsNotNoAnswer) {
    // The status arrived, so the join took effect: the answer is lost, not missing.
    HttpClient quick = trusting(service, 300ms);
    const Route& r = route("join");
    service.on(r.method, r.path).respond_partially(200, R"({"yurn":)", 64);
    EXPECT_EQ(run_once(r, &quick), failed("Join response was lost. Retry the same code safely."));
}

TEST_F(YurnCommands, ATokenThatCannotBeSentIsNoAnswer) {
    Session broken = session;
    broken.token = "tok\r\nX-Evil: 1";
    for (const Unreachable& c : unreachable_cases()) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(run(route(c.route).command, &broken), c.expected);
    }
    EXPECT_TRUE(service.requests().empty());
}

// --- Refused before any request ---

TEST_F(YurnCommands, SignedOutCommandsSendNothingAndAnswerWithTheSignInSentence) {
    struct Case {
        const char* route;
        YurnCommandOutcome expected;
    };
    std::vector<Case> cases{
        {"create", {ActionFailed{"Sign in to Yurn with Google."}, false}},
        {"join", failed("Sign in to Yurn with Google.")},
        {"invite", failed("Sign in before inviting someone.")},
        {"delete", failed("Sign in to Yurn with Google.")},
    };
    for (const Route* r : settings_routes()) cases.push_back({r->name, failed("Sign in to Yurn with Google.")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        EXPECT_EQ(run_signed_out(route(c.route).command), c.expected);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(YurnCommands, AMissingArgumentSendsNothing) {
    const YurnOperation needing[] = {
        YurnOperation::DisableShareCode,  YurnOperation::Rename,       YurnOperation::ReplaceInvitation,
        YurnOperation::RevokeInvitation,  YurnOperation::RemoveMember, YurnOperation::BanMember,
        YurnOperation::UnbanMember,
    };
    for (YurnOperation operation : needing) {
        SCOPED_TRACE(static_cast<int>(operation));
        EXPECT_EQ(run(manage(operation, std::nullopt)), failed("Invalid request. Check the name or refresh the code."));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(YurnCommands, IdsThatCannotStandAsOnePathSegmentSendNothing) {
    const char* const invalid = "Invalid request. Check the name or refresh the code.";
    for (const char* bad : {"", ".", ".."}) {
        SCOPED_TRACE(testing::Message() << '"' << bad << '"');
        // As the Yurn id.
        for (const Route* r : settings_routes()) {
            SCOPED_TRACE(r->name);
            ManageYurn command = std::get<ManageYurn>(r->command);
            command.yurn_id = bad;
            EXPECT_EQ(run(command), failed(invalid));
        }
        EXPECT_EQ(run(manage(YurnOperation::Delete, std::nullopt, bad)),
                  failed("Deletion was not confirmed. Refresh the Yurn list before retrying."));
        EXPECT_EQ(run(CreateInvitation{bad, kGeneration}), failed("The server rejected the code request."));
        // As the code or member id in the path.
        for (YurnOperation operation : {YurnOperation::ReplaceInvitation, YurnOperation::RevokeInvitation,
                                        YurnOperation::RemoveMember, YurnOperation::BanMember,
                                        YurnOperation::UnbanMember}) {
            SCOPED_TRACE(static_cast<int>(operation));
            EXPECT_EQ(run(manage(operation, bad)), failed(invalid));
        }
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(YurnCommands, IdsThatOnlyLookLikeDotsStayInsideTheirSegment) {
    service.on("DELETE", "/v1/yurns/%252e%252e/members/.%2F..").respond(204);
    EXPECT_EQ(run(manage(YurnOperation::RemoveMember, "./..", "%2e%2e")), event(YurnActionDone{kGeneration}));
    EXPECT_EQ(service.requests("DELETE", "/v1/yurns/%252e%252e/members/.%2F..").size(), 1u);
}

// --- A whole course against the service's own behaviour ---

class YurnCourse : public testing::Test {
protected:
    bool seed() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y/1", "Friday people", "u1");
        return true;
    }

    static Session session_of(const test::IssuedSession& issued) {
        return Session{User{issued.user_id, issued.user_name}, issued.token, issued.expires_at, issued.refresh_token,
                       issued.refresh_expires_at, issued.session_id, std::nullopt};
    }

    YurnCommandOutcome as(const Session& who, YurnOperation operation, std::optional<std::string> argument = std::nullopt) {
        return manage_yurn(client, origin, &who, ManageYurn{operation, std::move(argument), "y/1", kGeneration});
    }

    static YurnCommandOutcome done() { return {YurnActionDone{kGeneration}, false}; }
    static YurnCommandOutcome refused(const char* sentence, bool session_check = false) {
        return failed(sentence, session_check);
    }

    // The payload of the event, which must be of type E.
    template <class E>
    static E payload(const YurnCommandOutcome& outcome) {
        if (!outcome.event || !std::holds_alternative<E>(*outcome.event)) {
            ADD_FAILURE() << testing::PrintToString(outcome);
            return E{};
        }
        return std::get<E>(*outcome.event);
    }

    FakeService service{FakeService::Tls::On};
    HttpClient client = trusting(service);
    ServiceUrl origin = resolve_service_origin(service.origin()).value();
    bool seeded = seed();  // before the sessions, which need the users
    Session ann = session_of(service.sign_in("u1"));
    Session bo = session_of(service.sign_in("u2"));
};

TEST_F(YurnCourse, OwnerInvitesAMemberAndAdministersTheYurn) {
    // Ann creates a second Yurn; it reaches the list through the session check.
    EXPECT_EQ(create_yurn(client, origin, &ann, CreateYurn{"Games"}), no_event(true));

    // Ann invites, Bo joins with the code.
    const auto invited = payload<InvitationCreated>(create_invitation(client, origin, &ann, CreateInvitation{"y/1", 7}));
    EXPECT_EQ(invited.generation, 7u);
    EXPECT_EQ(invited.invitation.yurn_id, "y/1");
    const auto joined = join_by_code(client, origin, &bo, JoinByCode{invited.invitation.code, 8});
    EXPECT_EQ(joined, event(YurnJoined{Yurn{"y/1", "Friday people", false}, 8}, true));
    EXPECT_EQ(join_by_code(client, origin, &bo, JoinByCode{"no such code", 9}),
              (YurnCommandOutcome{YurnActionFailed{"This code is unavailable, expired or revoked.", 9}, false}));

    // A member may not change the settings.
    EXPECT_EQ(as(bo, YurnOperation::Rename, "Bo's now"), refused("Only the Yurn owner can change its settings."));

    // Invitations: listed, replaced, revoked.
    const auto listed = payload<InvitationsLoaded>(as(ann, YurnOperation::ListInvitations));
    ASSERT_EQ(listed.invitations.size(), 1u);
    EXPECT_EQ(listed.invitations[0].id, invited.invitation.id);
    EXPECT_TRUE(listed.invitations[0].active);
    const auto replaced = payload<InvitationCreated>(as(ann, YurnOperation::ReplaceInvitation, invited.invitation.id));
    EXPECT_NE(replaced.invitation.id, invited.invitation.id);
    EXPECT_EQ(as(ann, YurnOperation::RevokeInvitation, replaced.invitation.id), done());
    EXPECT_EQ(as(ann, YurnOperation::RevokeInvitation, replaced.invitation.id),
              refused("Yurn, code or member is no longer available. Refresh the list."));

    // Rename.
    EXPECT_EQ(as(ann, YurnOperation::Rename, "Saturday people"),
              event(YurnNameChanged{Yurn{"y/1", "Saturday people", true}, kGeneration}, true));

    // The share code: none yet, reset, a stale change refused, disabled.
    EXPECT_EQ(as(ann, YurnOperation::LoadShareCode), event(ShareCodeLoaded{ShareCode{}, kGeneration}));
    const auto share = payload<ShareCodeLoaded>(as(ann, YurnOperation::ResetShareCode));
    ASSERT_TRUE(share.share_code.current_id);
    EXPECT_EQ(as(ann, YurnOperation::ResetShareCode, "stale"),
              refused("State changed. Refresh before retrying; no code was automatically replaced."));
    EXPECT_EQ(as(ann, YurnOperation::DisableShareCode, *share.share_code.current_id), done());
    EXPECT_EQ(as(ann, YurnOperation::DisableShareCode, *share.share_code.current_id),
              refused("State changed. Refresh before retrying; no code was automatically replaced."));

    // Bans: Bo is banned, listed, cannot come back, is unbanned.
    EXPECT_EQ(as(ann, YurnOperation::BanMember, "u2"), done());
    EXPECT_EQ(as(ann, YurnOperation::ListBans), event(BansLoaded{{Banned{"u2", "Bo"}}, kGeneration}));
    const auto again = payload<InvitationCreated>(create_invitation(client, origin, &ann, CreateInvitation{"y/1", 10}));
    EXPECT_EQ(join_by_code(client, origin, &bo, JoinByCode{again.invitation.code, 11}),
              (YurnCommandOutcome{YurnActionFailed{"You are banned from this Yurn. Contact its owner.", 11}, false}));
    EXPECT_EQ(as(ann, YurnOperation::UnbanMember, "u2"), done());
    EXPECT_EQ(as(ann, YurnOperation::UnbanMember, "u2"),
              refused("Yurn, code or member is no longer available. Refresh the list."));

    // Bo rejoins and is removed.
    EXPECT_EQ(payload<YurnJoined>(join_by_code(client, origin, &bo, JoinByCode{again.invitation.code, 12})).yurn.id, "y/1");
    EXPECT_EQ(as(ann, YurnOperation::RemoveMember, "u2"), done());
    EXPECT_EQ(as(ann, YurnOperation::RemoveMember, "u2"),
              refused("Yurn, code or member is no longer available. Refresh the list."));

    // Delete, then it is gone.
    EXPECT_EQ(as(ann, YurnOperation::Delete), event(YurnDeleted{"y/1", kGeneration}, true));
    EXPECT_EQ(as(ann, YurnOperation::Delete),
              refused("Deletion is unavailable or this Yurn is already gone. Refresh the Yurn list before retrying.", true));
}

TEST_F(YurnCourse, ARevokedSessionAsksForTheSessionCheck) {
    ASSERT_TRUE(logout_session(client, origin, ann));
    EXPECT_EQ(as(ann, YurnOperation::ListBans), refused("Refreshing login. Retry in a moment.", true));
    EXPECT_EQ(as(ann, YurnOperation::Delete), refused("Deletion was not confirmed. Refresh the Yurn list before retrying.", true));
    EXPECT_EQ(join_by_code(client, origin, &ann, JoinByCode{"x", 3}),
              (YurnCommandOutcome{YurnActionFailed{"Refreshing login. Retry joining in a moment.", 3}, true}));
    EXPECT_EQ(create_invitation(client, origin, &ann, CreateInvitation{"y/1", 4}),
              (YurnCommandOutcome{YurnActionFailed{"Could not create invitation. Retry when the server is available.", 4}, true}));
    EXPECT_EQ(create_yurn(client, origin, &ann, CreateYurn{"Games"}), no_event(true));
}

}  // namespace
}  // namespace yurn
