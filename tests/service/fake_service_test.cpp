// The fake service itself: scripts, recording, connection behaviours and the service's own routes
// (accounts and sessions, the browser sign-in, Yurns, media intents), seen through the program's
// HTTP client.

#include "support/fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/presence_records.hpp"
#include "service/event_socket.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/sha256.hpp"
#include "util/uuid.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeMessage;
using test::FakeService;

HttpClient client_for(const FakeService& service, std::chrono::milliseconds timeout = 10s) {
    HttpClientOptions options;
    options.trusted_ca_file = service.ca_file();
    options.timeout = timeout;
    auto client = HttpClient::make(options);
    if (!client.ok()) throw std::runtime_error(client.error());
    return std::move(client).value();
}

HttpResponse get(HttpClient& client, const std::string& url, std::optional<std::string> token = std::nullopt) {
    HttpRequest request;
    request.url = url;
    request.bearer_token = std::move(token);
    return client.send(request);
}

HttpResponse post(HttpClient& client, const std::string& url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.json_body = std::move(body);
    return client.send(request);
}

class FakeServiceTest : public testing::TestWithParam<FakeService::Tls> {
protected:
    FakeService service{GetParam()};
    HttpClient client = client_for(service);
};

TEST_P(FakeServiceTest, AnswersScriptedRoutesAndRecordsEveryRequest) {
    service.on("GET", "/v1/me").respond(200, R"({"id":"u1","name":"Ann"})").header("X-Extra", "1");

    const HttpResponse answer = get(client, service.url("v1/me?x=1"), "tok");
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"id":"u1","name":"Ann"})");
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(answer.header("x-extra"), "1");

    const HttpResponse unscripted = post(client, service.url("v1/elsewhere"), R"({"a":1})");
    EXPECT_EQ(unscripted.status, 404);

    const auto all = service.requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].method, "GET");
    EXPECT_EQ(all[0].target, "/v1/me?x=1");
    EXPECT_EQ(all[0].path, "/v1/me");
    EXPECT_EQ(all[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(all[1].method, "POST");
    EXPECT_EQ(all[1].body, R"({"a":1})");
    EXPECT_EQ(service.requests("GET", "/v1/me").size(), 1u);
}

TEST_P(FakeServiceTest, StepsAnswerInOrderThenFallBackToTheServiceOrNotFound) {
    service.on("GET", "/v1/thing").respond(500).once().respond(201, "{}").times(2);
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 500);
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 201);
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 201);
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 404);

    // A route the service knows answers as the service once its script is used up.
    service.on("GET", "/v1/me").respond(503).once();
    EXPECT_EQ(get(client, service.url("v1/me"), "nobody").status, 503);
    EXPECT_EQ(get(client, service.url("v1/me"), "nobody").status, 401);

    // on() replaces the script; reset() removes it.
    service.on("GET", "/v1/thing").respond(202);
    service.on("GET", "/v1/thing").respond(203);
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 203);
    service.reset("GET", "/v1/thing");
    EXPECT_EQ(get(client, service.url("v1/thing")).status, 404);
}

TEST_P(FakeServiceTest, PrefixScriptsAnswerEveryPathBelowThemAfterTheRoutesOwn) {
    service.on_prefix("GET", "/v1/items/").respond(201);
    service.on_prefix("GET", "/v1/items/special/").respond(202);
    service.on("GET", "/v1/items/7").respond(203);
    struct Case {
        const char* target;
        unsigned status;
    };
    for (const Case& c : std::vector<Case>{{"v1/items/1", 201},
                                           {"v1/items/any-id?page=2", 201},
                                           {"v1/items/special/3", 202},
                                           {"v1/items/7", 203},
                                           {"v1/items", 404},
                                           {"v1/other/1", 404}}) {
        EXPECT_EQ(get(client, service.url(c.target)).status, c.status) << c.target;
    }
    EXPECT_EQ(post(client, service.url("v1/items/1"), "{}").status, 404) << "another method";
}

TEST_P(FakeServiceTest, HandlersSeeTheRequest) {
    service.on("POST", "/v1/echo").handle([](const test::RecordedRequest& r) {
        return test::FakeReply{200, r.body, {{"Content-Type", "text/plain"}}};
    });
    const HttpResponse answer = post(client, service.url("v1/echo"), R"({"b":2})");
    EXPECT_EQ(answer.body, R"({"b":2})");
    EXPECT_EQ(answer.header("Content-Type"), "text/plain");
}

TEST_P(FakeServiceTest, CloseAndBoundedHoldGiveNoAnswer) {
    service.on("GET", "/v1/close").close();
    service.on("GET", "/v1/hold").hold(50ms);
    const HttpResponse closed = get(client, service.url("v1/close"));
    EXPECT_EQ(closed.failure, HttpFailure::NoAnswer);
    EXPECT_EQ(closed.status, 0);
    // The bound, not the client's 10 s, ends the wait.
    const HttpResponse held = get(client, service.url("v1/hold"));
    EXPECT_EQ(held.failure, HttpFailure::NoAnswer);
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_P(FakeServiceTest, DelayComesBeforeTheAnswer) {
    service.on("GET", "/v1/slow").respond(200, "{}").delay(100ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(client, service.url("v1/slow")).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_P(FakeServiceTest, PartialBodyLeavesTheAnswerCutOff) {
    // The bound ends the connection after the first part of the body.
    service.on("GET", "/v1/part").respond_partially(200, R"({"id":)", 40, 20ms);
    const HttpResponse answer = get(client, service.url("v1/part"));
    EXPECT_EQ(answer.failure, HttpFailure::BodyCutOff);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Length"), "40");
}

TEST_P(FakeServiceTest, StoppingClosesHeldConnectionsPromptly) {
    auto service = std::make_unique<FakeService>(GetParam());
    service->on("GET", "/v1/hold").hold();
    HttpClient slow = client_for(*service, 60s);
    const std::string url = service->url("v1/hold");
    auto pending = std::async(std::launch::async, [&] { return get(slow, url); });
    ASSERT_TRUE(service->wait_for_requests(1, 20s));
    const auto start = std::chrono::steady_clock::now();
    service.reset();
    const HttpResponse answer = pending.get();
    EXPECT_EQ(answer.failure, HttpFailure::NoAnswer);
    // Far below the client's own 60 s: the service ended the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

INSTANTIATE_TEST_SUITE_P(Transport, FakeServiceTest, testing::Values(FakeService::Tls::On, FakeService::Tls::Off),
                         [](const auto& info) { return info.param == FakeService::Tls::On ? "Tls" : "Plain"; });

// The service's own account and session behaviour.
class FakeServiceAccounts : public testing::Test {
protected:
    FakeServiceAccounts() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Owned", "u1");
        service.add_yurn("y2", "Joined", "u2", {"u1"});
        service.add_yurn("y3", "Other", "u2");
    }

    HttpResponse refresh(const std::string& refresh_token, const std::string& request_id) {
        return post(client, service.url("v1/auth/refresh"),
                    nlohmann::json{{"refreshToken", refresh_token}, {"request_id", request_id}}.dump());
    }

    ManualClock clock{1'700'000'000'000};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClient client = client_for(service);
};

TEST_F(FakeServiceAccounts, ProfileAndYurnsFollowTheBearerToken) {
    const test::IssuedSession s = service.sign_in("u1");
    EXPECT_EQ(s.expires_at, clock.unix_ms() + 3'600'000);

    const HttpResponse me = get(client, service.url("v1/me"), s.token);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(nlohmann::json::parse(me.body), (nlohmann::json{{"id", "u1"}, {"name", "Ann"}}));

    const HttpResponse yurns = get(client, service.url("v1/yurns"), s.token);
    EXPECT_EQ(yurns.status, 200);
    EXPECT_EQ(nlohmann::json::parse(yurns.body),
              nlohmann::json::parse(R"({"yurns":[{"id":"y1","name":"Owned","owner":true},{"id":"y2","name":"Joined","owner":false}]})"));

    EXPECT_EQ(get(client, service.url("v1/me"), "not-a-token").status, 401);
    EXPECT_EQ(get(client, service.url("v1/me")).status, 401);
    clock.advance(3'600'000ms);
    EXPECT_EQ(get(client, service.url("v1/me"), s.token).status, 401);
}

TEST_F(FakeServiceAccounts, RefreshRotatesAndRepeatsItsAnswerForTheSameRequestId) {
    const test::IssuedSession first = service.sign_in("u1");
    const HttpResponse renewed = refresh(first.refresh_token, "id-1");
    ASSERT_EQ(renewed.status, 200);
    const auto body = nlohmann::json::parse(renewed.body);
    EXPECT_EQ(body["session_id"], first.session_id);
    EXPECT_NE(body["token"], first.token);
    EXPECT_NE(body["refreshToken"], first.refresh_token);
    EXPECT_EQ(body["user"], (nlohmann::json{{"id", "u1"}, {"name", "Ann"}}));
    EXPECT_EQ(service.current_session(first.session_id)->token, body["token"]);

    // A retry of the same renewal: the same answer, no further rotation.
    EXPECT_EQ(refresh(first.refresh_token, "id-1").body, renewed.body);
    // Another renewal with the spent refresh token lost the race.
    EXPECT_EQ(refresh(first.refresh_token, "id-2").status, 409);
    EXPECT_EQ(get(client, service.url("v1/me"), first.token).status, 401);
    EXPECT_EQ(refresh("unknown", "id-3").status, 401);
    EXPECT_EQ(post(client, service.url("v1/auth/refresh"), R"({"refreshToken":1})").status, 400);

    clock.advance(31LL * 24 * 3'600'000ms);
    EXPECT_EQ(refresh(body["refreshToken"].get<std::string>(), "id-4").status, 401);
}

TEST_F(FakeServiceAccounts, LostAnswerStillChangesTheService) {
    const test::IssuedSession first = service.sign_in("u1");
    service.on("POST", "/v1/auth/refresh").lose_answer().once();
    EXPECT_TRUE(refresh(first.refresh_token, "id-1").no_answer());
    EXPECT_NE(service.current_session(first.session_id)->token, first.token);
    EXPECT_EQ(refresh(first.refresh_token, "id-1").status, 200);
}

TEST_F(FakeServiceAccounts, LogoutRevokes) {
    const test::IssuedSession a = service.sign_in("u1");
    const test::IssuedSession b = service.sign_in("u2");

    EXPECT_EQ(post(client, service.url("v1/auth/logout"), nlohmann::json{{"refreshToken", a.refresh_token}}.dump()).status, 204);
    EXPECT_TRUE(service.is_revoked(a.session_id));
    EXPECT_EQ(get(client, service.url("v1/me"), a.token).status, 401);
    EXPECT_EQ(refresh(a.refresh_token, "id").status, 401);

    HttpRequest logout;
    logout.method = "POST";
    logout.url = service.url("v1/logout");
    logout.bearer_token = b.token;
    EXPECT_EQ(client.send(logout).status, 204);
    EXPECT_TRUE(service.is_revoked(b.session_id));
    EXPECT_EQ(client.send(logout).status, 401);
}


// --- The service's own behaviour beyond sessions: sign-in, Yurns, media ---

// The shared world of the stateful tests: four accounts and one Yurn owned by Ann with Bo in it.
class FakeServiceCourse : public testing::Test {
protected:
    FakeServiceCourse() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_user("u3", "Cy");
        service.add_user("u4", "Di");
        service.add_yurn("y1", "Owned", "u1", {"u2"});
    }

    HttpResponse call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
                      std::optional<std::string> token = std::nullopt) {
        HttpRequest request;
        request.method = method;
        request.url = service.url(path);
        request.json_body = std::move(body);
        request.bearer_token = std::move(token);
        return client.send(request);
    }
    HttpResponse as(const std::string& user, const std::string& method, const std::string& path,
                    std::optional<std::string> body = std::nullopt) {
        return call(method, path, std::move(body), token_of(user));
    }
    const std::string& token_of(const std::string& user) {
        auto it = tokens.find(user);
        if (it == tokens.end()) it = tokens.emplace(user, service.sign_in(user).token).first;
        return it->second;
    }
    static nlohmann::json json_of(const HttpResponse& response) { return nlohmann::json::parse(response.body); }

    std::vector<std::string> member_ids(const std::string& yurn_id) {
        std::vector<std::string> ids;
        const nlohmann::json answer = json_of(as("u1", "GET", "v1/yurns/" + yurn_id + "/members"));
        for (const auto& m : answer["members"]) ids.push_back(m["id"]);
        return ids;
    }

    ManualClock clock{1'700'000'000'000};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClient client = client_for(service);
    std::map<std::string, std::string> tokens;
};

// A hand-off verifier and its challenge, made as the client makes them.
struct Handoff {
    std::string verifier;
    std::string challenge;
};

Handoff make_handoff() {
    Handoff h;
    h.verifier = base64url_encode(random_alphanumeric(32));
    const Sha256Digest digest = sha256(h.verifier);
    h.challenge = base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return h;
}

class FakeServiceSignIn : public FakeServiceCourse {
protected:
    // Starts a sign-in; the start answer.
    nlohmann::json start(const Handoff& h, std::optional<std::string> invitation_code = std::nullopt) {
        nlohmann::json body{{"handoff_challenge", h.challenge}, {"label", "Yurn desktop"}};
        if (invitation_code) body["invitation_code"] = *invitation_code;
        const HttpResponse answer = call("POST", "v1/auth/google/start", body.dump());
        EXPECT_EQ(answer.status, 201);
        return json_of(answer);
    }
    HttpResponse complete(const std::string& flow_id, const std::string& verifier) {
        return call("POST", "v1/auth/google/complete",
                    nlohmann::json{{"flow_id", flow_id}, {"handoff_verifier", verifier}}.dump());
    }
    HttpResponse browse(const std::string& url, const std::string& method = "GET") {
        HttpRequest request;
        request.method = method;
        request.url = url;
        return client.send(request);
    }
};

TEST_F(FakeServiceSignIn, TheBrowserPageCompletesTheFlowForTheChosenAccount) {
    const Handoff h = make_handoff();
    const nlohmann::json started = start(h);
    const std::string flow_id = started["flow_id"];
    EXPECT_EQ(started["browser_url"], service.url("v1/auth/google/browser?flow_id=" + flow_id));
    EXPECT_EQ(started["expiresAt"], clock.unix_ms() + 600'000);
    EXPECT_EQ(service.pending_sign_ins(), std::vector<std::string>{flow_id});
    EXPECT_EQ(complete(flow_id, h.verifier).status, 202);

    const HttpResponse page = browse(started["browser_url"]);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("Content-Type")->starts_with("text/html"));
    EXPECT_NE(page.body.find("Continue as Ann"), std::string::npos);
    const std::optional<std::string> action = test::sign_in_page_action(page.body, "Bo");
    ASSERT_TRUE(action);
    const HttpResponse chosen = browse(service.origin() + *action, "POST");
    EXPECT_EQ(chosen.status, 200);
    EXPECT_NE(chosen.body.find("Signed in as Bo"), std::string::npos);
    EXPECT_TRUE(service.pending_sign_ins().empty());

    // Only the verifier of the challenge gets the session, and only once.
    EXPECT_EQ(complete(flow_id, make_handoff().verifier).status, 403);
    const HttpResponse done = complete(flow_id, h.verifier);
    ASSERT_EQ(done.status, 200);
    const nlohmann::json session = json_of(done);
    EXPECT_EQ(session["user"], (nlohmann::json{{"id", "u2"}, {"name", "Bo"}}));
    EXPECT_GT(session["expiresAt"].get<std::int64_t>(), clock.unix_ms());
    EXPECT_EQ(json_of(call("GET", "v1/me", std::nullopt, session["token"].get<std::string>()))["id"], "u2");
    EXPECT_EQ(complete(flow_id, h.verifier).status, 404);
}

TEST_F(FakeServiceSignIn, CancelledOrExpiredFlowsEnd) {
    const Handoff h = make_handoff();
    const std::string cancelled = start(h)["flow_id"];
    const HttpResponse page = browse(service.url("v1/auth/google/browser?flow_id=" + cancelled));
    const std::string cancel = "/v1/auth/google/browser/cancel/" + cancelled;
    EXPECT_NE(page.body.find("action=\"" + cancel + "\""), std::string::npos);
    EXPECT_EQ(browse(service.origin() + cancel, "POST").status, 200);
    EXPECT_EQ(complete(cancelled, h.verifier).status, 403);
    EXPECT_EQ(complete(cancelled, h.verifier).status, 404);

    const std::string expiring = start(h)["flow_id"];
    clock.advance(600'000ms);
    EXPECT_EQ(complete(expiring, h.verifier).status, 404);
    EXPECT_EQ(browse(service.url("v1/auth/google/browser?flow_id=" + expiring)).status, 404);
    EXPECT_FALSE(service.approve_sign_in(expiring, "u1"));

    // The method on the service answers as the page would.
    service.set_sign_in_lifetime(30'000ms);
    const nlohmann::json short_flow = start(h);
    EXPECT_EQ(short_flow["expiresAt"], clock.unix_ms() + 30'000);
    EXPECT_FALSE(service.approve_sign_in(short_flow["flow_id"], "nobody"));
    EXPECT_TRUE(service.approve_sign_in(short_flow["flow_id"], "u1"));
    EXPECT_FALSE(service.deny_sign_in(short_flow["flow_id"]));
    EXPECT_EQ(json_of(complete(short_flow["flow_id"], h.verifier))["user"]["id"], "u1");
}

TEST_F(FakeServiceSignIn, BadStartAndCompletionBodiesAreRejected) {
    const Handoff h = make_handoff();
    const std::string bodies[] = {
        "not json",
        "[]",
        "{}",
        R"({"handoff_challenge":"short"})",
        nlohmann::json{{"handoff_challenge", h.challenge.substr(0, 42) + "="}}.dump(),
        nlohmann::json{{"handoff_challenge", h.challenge}, {"label", 5}}.dump(),
        nlohmann::json{{"handoff_challenge", h.challenge}, {"invitation_code", nullptr}}.dump(),
    };
    for (const std::string& body : bodies) EXPECT_EQ(call("POST", "v1/auth/google/start", body).status, 400) << body;
    const std::string flow_id = start(h)["flow_id"];
    EXPECT_EQ(call("POST", "v1/auth/google/complete", nlohmann::json{{"flow_id", flow_id}}.dump()).status, 400);
    EXPECT_EQ(complete("unknown-flow", h.verifier).status, 404);
}

TEST_F(FakeServiceSignIn, AnInvitationCodeOfTheStartJoinsItsYurn) {
    const Handoff h = make_handoff();
    const test::FakeJoinCode code = service.add_join_code("y1");
    const std::string flow_id = start(h, code.code)["flow_id"];
    ASSERT_TRUE(service.approve_sign_in(flow_id, "u3"));
    ASSERT_EQ(complete(flow_id, h.verifier).status, 200);
    EXPECT_EQ(service.yurn("y1")->member_ids, (std::vector<std::string>{"u2", "u3"}));
}

TEST_F(FakeServiceCourse, OwnerOnlyRoutesRefuseMembersAndOutsiders) {
    const std::string code = service.add_join_code("y1").id;
    struct Route {
        std::string method, path;
        std::optional<std::string> body;
    };
    const Route routes[] = {
        {"POST", "v1/yurns/y1/join-codes", "{}"},
        {"GET", "v1/yurns/y1/join-codes", std::nullopt},
        {"POST", "v1/yurns/y1/join-codes/" + code + "/replace", "{}"},
        {"DELETE", "v1/yurns/y1/join-codes/" + code, std::nullopt},
        {"GET", "v1/yurns/y1/share-code", std::nullopt},
        {"POST", "v1/yurns/y1/share-code", R"({"expected_id":null})"},
        {"DELETE", "v1/yurns/y1/share-code", R"({"expected_id":"x"})"},
        {"PATCH", "v1/yurns/y1", R"({"name":"Taken"})"},
        {"DELETE", "v1/yurns/y1", R"({"confirmation":"DELETE"})"},
        {"GET", "v1/yurns/y1/bans", std::nullopt},
        {"PUT", "v1/yurns/y1/bans/u3", "{}"},
        {"DELETE", "v1/yurns/y1/bans/u3", std::nullopt},
        {"DELETE", "v1/yurns/y1/members/u2", std::nullopt},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.method + " " + r.path);
        EXPECT_EQ(as("u2", r.method, r.path, r.body).status, 403);  // a member
        EXPECT_EQ(as("u3", r.method, r.path, r.body).status, 404);  // not in the Yurn: it does not exist for them
        EXPECT_EQ(call(r.method, r.path, r.body).status, 401);
        EXPECT_EQ(json_of(as("u2", r.method, r.path, r.body)).count("error"), 1u);
    }
    const std::optional<test::FakeYurn> after = service.yurn("y1");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name, "Owned");
    EXPECT_EQ(after->member_ids, std::vector<std::string>{"u2"});
    EXPECT_TRUE(after->banned_ids.empty());
    EXPECT_EQ(after->codes.size(), 1u);
    EXPECT_TRUE(after->codes[0].active);
    EXPECT_FALSE(after->share_code_id);

    // Everyone in the Yurn sees its members, the owner first.
    EXPECT_EQ(json_of(as("u2", "GET", "v1/yurns/y1/members")),
              nlohmann::json::parse(R"({"members":[{"id":"u1","name":"Ann","owner":true},{"id":"u2","name":"Bo","owner":false}]})"));
    EXPECT_EQ(as("u3", "GET", "v1/yurns/y1/members").status, 404);
    EXPECT_EQ(as("u1", "GET", "v1/yurns/nope/members").status, 404);
}

TEST_F(FakeServiceCourse, OwnersCreateRenameAndDeleteYurns) {
    const HttpResponse created = as("u3", "POST", "v1/yurns", R"({"name":"  Study  "})");
    ASSERT_EQ(created.status, 201);
    const nlohmann::json yurn = json_of(created)["yurn"];
    EXPECT_EQ(yurn["name"], "Study");
    EXPECT_EQ(yurn["owner"], true);
    const std::string id = yurn["id"];
    EXPECT_EQ(json_of(as("u3", "GET", "v1/yurns"))["yurns"], nlohmann::json::array({yurn}));

    std::string longest;
    for (int i = 0; i < 100; ++i) longest += "\xC3\xA9";  // 100 characters, 200 bytes
    EXPECT_EQ(as("u3", "PATCH", "v1/yurns/" + id, nlohmann::json{{"name", longest}}.dump()).status, 200);
    const std::string bad_names[] = {R"({"name":""})", R"({"name":" \t "})", R"({"name":5})", "{}", "[]",
                                     nlohmann::json{{"name", longest + "e"}}.dump()};
    for (const std::string& body : bad_names) {
        EXPECT_EQ(as("u3", "POST", "v1/yurns", body).status, 400) << body;
        EXPECT_EQ(as("u3", "PATCH", "v1/yurns/" + id, body).status, 400) << body;
    }

    const HttpResponse renamed = as("u3", "PATCH", "v1/yurns/" + id, R"({"name":"Renamed"})");
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(json_of(renamed), (nlohmann::json{{"yurn", {{"id", id}, {"name", "Renamed"}, {"owner", true}}}}));

    EXPECT_EQ(as("u3", "DELETE", "v1/yurns/" + id, R"({"confirmation":"delete"})").status, 400);
    EXPECT_EQ(as("u3", "DELETE", "v1/yurns/" + id, "{}").status, 400);
    EXPECT_EQ(as("u3", "DELETE", "v1/yurns/" + id, R"({"confirmation":"DELETE"})").status, 204);
    EXPECT_FALSE(service.yurn(id));
    EXPECT_EQ(json_of(as("u3", "GET", "v1/yurns"))["yurns"], nlohmann::json::array());
    EXPECT_EQ(as("u3", "DELETE", "v1/yurns/" + id, R"({"confirmation":"DELETE"})").status, 404);
}

TEST_F(FakeServiceCourse, InvitationsJoinUntilTheyEnd) {
    const HttpResponse created = as("u1", "POST", "v1/yurns/y1/join-codes", "{}");
    ASSERT_EQ(created.status, 201);
    const nlohmann::json invitation = json_of(created);
    EXPECT_EQ(invitation["yurn_id"], "y1");
    EXPECT_EQ(invitation["expiresAt"], clock.unix_ms() + test::kInvitationLifetimeMs);
    const std::string code = invitation["code"];
    auto join = [&](const std::string& user, const std::string& text) {
        return as(user, "POST", "v1/yurn-joins", nlohmann::json{{"code", text}}.dump());
    };

    const HttpResponse joined = join("u3", code);
    ASSERT_EQ(joined.status, 200);
    EXPECT_EQ(json_of(joined), (nlohmann::json{{"yurn", {{"id", "y1"}, {"name", "Owned"}, {"owner", false}}}}));
    EXPECT_EQ(join("u3", code).status, 200);  // joining again is harmless
    EXPECT_EQ(member_ids("y1"), (std::vector<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(json_of(as("u1", "GET", "v1/yurns/y1/join-codes")),
              (nlohmann::json{{"invitations", {{{"id", invitation["id"]}, {"expiresAt", invitation["expiresAt"]}, {"active", true}}}}}));

    const HttpResponse replaced = as("u1", "POST", "v1/yurns/y1/join-codes/" + invitation["id"].get<std::string>() + "/replace", "{}");
    ASSERT_EQ(replaced.status, 200);
    const nlohmann::json replacement = json_of(replaced);
    EXPECT_NE(replacement["code"], code);
    EXPECT_EQ(join("u4", code).status, 404);
    EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/join-codes/" + invitation["id"].get<std::string>() + "/replace", "{}").status, 404);
    const std::string revoke = "v1/yurns/y1/join-codes/" + replacement["id"].get<std::string>();
    EXPECT_EQ(as("u1", "DELETE", revoke).status, 204);
    EXPECT_EQ(join("u4", replacement["code"]).status, 404);
    EXPECT_EQ(as("u1", "DELETE", revoke).status, 404);

    // An expired code no longer joins and is listed as inactive.
    const test::FakeJoinCode soon = service.add_join_code("y1", "SOON", clock.unix_ms() + 1'000);
    clock.advance(1'000ms);
    EXPECT_EQ(join("u4", "SOON").status, 404);
    EXPECT_EQ(json_of(as("u1", "GET", "v1/yurns/y1/join-codes"))["invitations"][0]["active"], false);

    for (std::size_t i = 0; i < test::kActiveInvitationLimit; ++i)
        EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/join-codes", "{}").status, 201);
    EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/join-codes", "{}").status, 429);

    EXPECT_EQ(as("u4", "POST", "v1/yurn-joins", "{}").status, 400);
    EXPECT_EQ(join("u4", "").status, 400);
    EXPECT_EQ(join("u4", "NOPE").status, 404);
    EXPECT_EQ(call("POST", "v1/yurn-joins", R"({"code":"SOON"})").status, 401);
}

TEST_F(FakeServiceCourse, TheShareCodeChangesOnlyFromTheExpectedOne) {
    const std::string path = "v1/yurns/y1/share-code";
    EXPECT_EQ(json_of(as("u1", "GET", path)), nlohmann::json::object());
    EXPECT_EQ(as("u1", "DELETE", path, R"({"expected_id":"none"})").status, 409);

    const HttpResponse first = as("u1", "POST", path, R"({"expected_id":null})");
    ASSERT_EQ(first.status, 200);
    const nlohmann::json share = json_of(first);
    const std::string first_id = share["current_id"];
    EXPECT_EQ(share["invitation"]["id"], first_id);
    EXPECT_EQ(share["invitation"]["yurn_id"], "y1");
    EXPECT_FALSE(share["invitation"].contains("expiresAt"));
    EXPECT_EQ(json_of(as("u1", "GET", path)), share);

    EXPECT_EQ(as("u1", "POST", path, R"({"expected_id":"stale"})").status, 409);
    EXPECT_EQ(json_of(as("u1", "GET", path))["current_id"], first_id);
    const HttpResponse second = as("u1", "POST", path, nlohmann::json{{"expected_id", first_id}}.dump());
    ASSERT_EQ(second.status, 200);
    const std::string second_id = json_of(second)["current_id"];
    EXPECT_NE(second_id, first_id);
    EXPECT_EQ(as("u3", "POST", "v1/yurn-joins", nlohmann::json{{"code", share["invitation"]["code"]}}.dump()).status, 404);
    EXPECT_EQ(as("u3", "POST", "v1/yurn-joins", nlohmann::json{{"code", json_of(second)["invitation"]["code"]}}.dump()).status, 200);

    EXPECT_EQ(as("u1", "POST", path, "{}").status, 400);
    EXPECT_EQ(as("u1", "DELETE", path, R"({"expected_id":null})").status, 400);
    EXPECT_EQ(as("u1", "DELETE", path, nlohmann::json{{"expected_id", first_id}}.dump()).status, 409);
    EXPECT_EQ(as("u1", "DELETE", path, nlohmann::json{{"expected_id", second_id}}.dump()).status, 204);
    EXPECT_EQ(json_of(as("u1", "GET", path)), nlohmann::json::object());
    EXPECT_EQ(as("u4", "POST", "v1/yurn-joins", nlohmann::json{{"code", json_of(second)["invitation"]["code"]}}.dump()).status, 404);
}

TEST_F(FakeServiceCourse, BansAndRemovalsKeepPeopleOut) {
    const std::string code = service.add_join_code("y1").code;
    EXPECT_EQ(as("u1", "PUT", "v1/yurns/y1/bans/u2", "{}").status, 204);
    EXPECT_EQ(member_ids("y1"), std::vector<std::string>{"u1"});
    EXPECT_EQ(json_of(as("u1", "GET", "v1/yurns/y1/bans")), nlohmann::json::parse(R"({"bans":[{"id":"u2","name":"Bo"}]})"));
    EXPECT_EQ(json_of(as("u2", "GET", "v1/yurns"))["yurns"], nlohmann::json::array());
    EXPECT_EQ(as("u2", "POST", "v1/yurn-joins", nlohmann::json{{"code", code}}.dump()).status, 403);
    EXPECT_EQ(as("u1", "PUT", "v1/yurns/y1/bans/u2", "{}").status, 204);  // again: still one ban
    EXPECT_EQ(service.yurn("y1")->banned_ids, std::vector<std::string>{"u2"});

    EXPECT_EQ(as("u1", "PUT", "v1/yurns/y1/bans/u1", "{}").status, 400);
    EXPECT_EQ(as("u1", "PUT", "v1/yurns/y1/bans/nobody", "{}").status, 404);

    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1/bans/u2").status, 204);
    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1/bans/u2").status, 404);
    EXPECT_EQ(as("u2", "POST", "v1/yurn-joins", nlohmann::json{{"code", code}}.dump()).status, 200);

    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1/members/u2").status, 204);
    EXPECT_EQ(member_ids("y1"), std::vector<std::string>{"u1"});
    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1/members/u2").status, 404);
    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1/members/u1").status, 400);
}

TEST_F(FakeServiceCourse, IdsArriveAsOnePercentDecodedSegment) {
    service.add_yurn("a/b c", "Odd", "u1");
    EXPECT_EQ(as("u1", "GET", "v1/yurns/a%2Fb%20c/members").status, 200);
    EXPECT_EQ(as("u1", "GET", "v1/yurns/a/b%20c/members").status, 404);
    EXPECT_EQ(as("u1", "GET", "v1/yurns/a%2/members").status, 404);
}

TEST(FakeServiceMediaKinds, EveryMediaRequestHasItsKind) {
    using K = test::FakeMediaKind;
    struct Case {
        std::string method, path, body;
        K kind;
    };
    const Case cases[] = {
        {"GET", "/v1/media/config", "", K::Config},
        {"POST", "/v1/yurns/y/screen/intents", R"({"request_id":"r","role":"sharer"})", K::ScreenIntent},
        {"POST", "/v1/yurns/y/screen/intents", R"({"request_id":"r","role":"viewer","share_id":"s"})", K::ScreenIntent},
        {"POST", "/v1/yurns/y/screen/intents", R"({"audio":true,"request_id":"r","role":"sharer"})", K::ScreenAudioIntent},
        {"GET", "/v1/screen/intents/i", "", K::ScreenStatus},
        {"PUT", "/v1/screen/intents/i/lease", "{}", K::ScreenLease},
        {"PUT", "/v1/screen/intents/i/publication", "{}", K::ScreenPublication},
        {"DELETE", "/v1/screen/intents/i", "", K::ScreenEnd},
        {"PUT", "/v1/screen/intents/i/view", "{}", K::ScreenView},
        {"POST", "/v1/yurns/y/voice-tests", "{}", K::TestCreate},
        {"GET", "/v1/voice-tests/i", "", K::TestStatus},
        {"PUT", "/v1/voice-tests/i/lease", "{}", K::TestLease},
        {"PUT", "/v1/voice-tests/i/publication", "{}", K::TestPublication},
        {"DELETE", "/v1/voice-tests/i", "", K::TestEnd},
        {"POST", "/v1/yurns/y/voice/intents", "{}", K::VoiceCreate},
        {"GET", "/v1/voice/intents/i", "", K::VoiceStatus},
        {"PUT", "/v1/voice/intents/i/lease", "{}", K::VoiceLease},
        {"PUT", "/v1/voice/intents/i/publication", "{}", K::VoicePublication},
        {"PUT", "/v1/voice/intents/i/activity", "{}", K::VoiceActivity},
        {"DELETE", "/v1/voice/intents/i", "", K::VoiceEnd},
    };
    auto request = [](std::string method, std::string path, std::string body = {}) {
        test::RecordedRequest r;
        r.method = std::move(method);
        r.target = r.path = std::move(path);
        r.body = std::move(body);
        return r;
    };
    for (const Case& c : cases) EXPECT_EQ(test::media_kind_of(request(c.method, c.path, c.body)), c.kind) << c.method << " " << c.path;
    const test::RecordedRequest others[] = {
        request("GET", "/v1/yurns"),
        request("POST", "/v1/voice/intents/i"),
        request("PUT", "/v1/voice-tests/i/view"),
        request("PUT", "/v1/voice/intents/i/lease/x"),
    };
    for (const auto& r : others) EXPECT_FALSE(test::media_kind_of(r)) << r.method << " " << r.path;
}

TEST_F(FakeServiceCourse, VoiceIntentsLiveByTheirLease) {
    EXPECT_EQ(call("POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r1"})").status, 401);
    EXPECT_EQ(as("u3", "POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r1"})").status, 404);
    EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/voice/intents", "{}").status, 400);

    const HttpResponse created = as("u1", "POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r1"})");
    ASSERT_EQ(created.status, 201);
    const nlohmann::json intent = json_of(created);
    const std::string id = intent["intent_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(intent["yurn_id"], "y1");
    EXPECT_EQ(intent["state"], "pending");
    EXPECT_EQ(intent["expiresAt"], clock.unix_ms() + test::kMediaLeaseMs);
    EXPECT_EQ(intent["grant"]["signaling_url"], "wss://127.0.0.1:" + std::to_string(service.port()) + "/");
    EXPECT_FALSE(intent["grant"]["token"].get<std::string>().empty());
    EXPECT_EQ(intent["grant"]["entry_muted"], true);
    // A retry with the same request id gets the same intent.
    EXPECT_EQ(json_of(as("u1", "POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r1"})"))["intent_id"], id);
    ASSERT_EQ(service.media_intents().size(), 1u);

    const std::string path = "v1/voice/intents/" + id;
    ASSERT_TRUE(service.set_media_intent_state(id, "connected"));
    EXPECT_EQ(json_of(as("u1", "GET", path))["state"], "connected");
    EXPECT_EQ(as("u2", "GET", path).status, 404);  // someone else's intent

    clock.advance(59'000ms);
    EXPECT_EQ(as("u1", "PUT", path + "/lease", R"({"sequence":1})").status, 200);
    clock.advance(59'000ms);  // alive only thanks to the lease
    EXPECT_EQ(json_of(as("u1", "PUT", path + "/publication", R"({"publish_allowed":false,"sequence":2})"))["publish_allowed"], false);
    const nlohmann::json active = json_of(
        as("u1", "PUT", path + "/activity", R"({"capture_active":true,"publication_sequence":2,"sequence":3,"speaking":true})"));
    EXPECT_EQ(active["speaking"], true);
    EXPECT_EQ(active["capture_active"], true);
    // Each kind of update counts its own sequence.
    EXPECT_EQ(as("u1", "PUT", path + "/lease", R"({"sequence":2})").status, 200);
    EXPECT_EQ(as("u1", "PUT", path + "/lease", R"({"sequence":1})").status, 409);
    EXPECT_EQ(as("u1", "PUT", path + "/lease", R"({"sequence":-1})").status, 400);
    EXPECT_EQ(as("u1", "PUT", path + "/activity", R"({"sequence":4})").status, 400);

    // A live intent keeps its Yurn from being deleted.
    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1", R"({"confirmation":"DELETE"})").status, 409);
    EXPECT_EQ(as("u1", "DELETE", path).status, 204);
    EXPECT_EQ(as("u1", "GET", path).status, 404);
    EXPECT_TRUE(service.media_intents().empty());

    // Without a lease an intent runs out.
    const std::string lapsing = json_of(as("u1", "POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r2"})"))["intent_id"];
    clock.advance(std::chrono::milliseconds(test::kMediaLeaseMs));
    EXPECT_EQ(as("u1", "GET", "v1/voice/intents/" + lapsing).status, 404);
    EXPECT_EQ(as("u1", "DELETE", "v1/yurns/y1", R"({"confirmation":"DELETE"})").status, 204);
}

TEST_F(FakeServiceCourse, ScreenIntentsShareAndWatch) {
    const nlohmann::json sharer =
        json_of(as("u1", "POST", "v1/yurns/y1/screen/intents", R"({"request_id":"s1","role":"sharer"})"));
    EXPECT_EQ(sharer["role"], "sharer");
    EXPECT_EQ(sharer["audio_allowed"], false);
    EXPECT_EQ(sharer["grant"]["auto_subscribe"], false);
    EXPECT_EQ(sharer["grant"]["entry_publishing"], false);
    const std::string share_id = sharer["share_id"];
    EXPECT_EQ(json_of(as("u1", "POST", "v1/yurns/y1/screen/intents", R"({"audio":true,"request_id":"s2","role":"sharer"})"))["audio_allowed"],
              true);

    EXPECT_EQ(as("u2", "POST", "v1/yurns/y1/screen/intents", R"({"request_id":"w0","role":"viewer","share_id":"nope"})").status, 404);
    EXPECT_EQ(as("u2", "POST", "v1/yurns/y1/screen/intents", R"({"request_id":"w0","role":"judge"})").status, 400);
    const HttpResponse watching = as("u2", "POST", "v1/yurns/y1/screen/intents",
                                     nlohmann::json{{"request_id", "w1"}, {"role", "viewer"}, {"share_id", share_id}, {"view_mode", "preview"}}.dump());
    ASSERT_EQ(watching.status, 201);
    const nlohmann::json viewer = json_of(watching);
    EXPECT_EQ(viewer["share_id"], share_id);
    EXPECT_EQ(viewer["view_mode"], "preview");

    const std::string viewer_path = "v1/screen/intents/" + viewer["intent_id"].get<std::string>();
    const std::string sharer_path = "v1/screen/intents/" + sharer["intent_id"].get<std::string>();
    EXPECT_EQ(json_of(as("u2", "PUT", viewer_path + "/view", R"({"mode":"full","sequence":1})"))["view_mode"], "full");
    EXPECT_EQ(as("u2", "PUT", viewer_path + "/view", R"({"mode":"wide","sequence":2})").status, 400);
    EXPECT_EQ(as("u1", "PUT", sharer_path + "/view", R"({"mode":"full","sequence":1})").status, 409);
    EXPECT_EQ(as("u1", "PUT", sharer_path + "/publication", R"({"publish_allowed":false,"sequence":1})").status, 400);
    EXPECT_EQ(json_of(as("u1", "PUT", sharer_path + "/publication", R"({"publish_allowed":true,"sequence":1})"))["publish_allowed"], true);
    EXPECT_EQ(as("u1", "DELETE", sharer_path).status, 204);
}

TEST_F(FakeServiceCourse, ServerAudioTestsAndTheMediaConfiguration) {
    const nlohmann::json test_intent = json_of(as("u2", "POST", "v1/yurns/y1/voice-tests", R"({"request_id":"t1"})"));
    const std::string path = "v1/voice-tests/" + test_intent["intent_id"].get<std::string>();
    EXPECT_EQ(test_intent["echo_ready"], true);
    EXPECT_EQ(test_intent["state"], "starting");
    EXPECT_EQ(test_intent["connection_generation"], 0);
    EXPECT_EQ(test_intent["permission_generation"], 0);
    EXPECT_GT(test_intent["deadline"].get<std::int64_t>(), test_intent["expiresAt"].get<std::int64_t>() - 60'000);
    EXPECT_EQ(test_intent["grant"]["auto_subscribe"], false);
    ASSERT_TRUE(service.set_media_intent_state(test_intent["intent_id"], "connected"));
    const nlohmann::json leased = json_of(as("u2", "PUT", path + "/lease", R"({"sequence":1})"));
    EXPECT_EQ(leased["state"], "connected");
    EXPECT_EQ(leased["connection_generation"], 1);
    const HttpResponse published = as("u2", "PUT", path + "/publication", R"({"publish_allowed":true,"sequence":2})");
    EXPECT_EQ(published.status, 200);
    EXPECT_EQ(json_of(published)["permission_generation"], 1);
    EXPECT_EQ(as("u2", "PUT", path + "/view", R"({"mode":"full","sequence":3})").status, 404);
    EXPECT_EQ(as("u2", "DELETE", path).status, 204);

    const HttpResponse config = as("u3", "GET", "v1/media/config");
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(json_of(config)["provider"], "klipy");
    EXPECT_EQ(call("GET", "v1/media/config").status, 401);
}

TEST_F(FakeServiceCourse, MediaScriptsOverrideTheServicePerKind) {
    const std::string id = json_of(as("u1", "POST", "v1/yurns/y1/voice/intents", R"({"request_id":"r1"})"))["intent_id"];
    const std::string path = "v1/voice/intents/" + id;

    service.on_media(test::FakeMediaKind::VoiceStatus).respond(503, R"({"error":"busy"})").once();
    EXPECT_EQ(as("u1", "GET", path).status, 503);
    EXPECT_EQ(as("u1", "GET", path).status, 200);

    // A route's own script comes before its kind's.
    service.on("GET", "/" + path).respond(418);
    service.on_media(test::FakeMediaKind::VoiceStatus).respond(502);
    EXPECT_EQ(as("u1", "GET", path).status, 418);
    service.reset("GET", "/" + path);
    EXPECT_EQ(as("u1", "GET", path).status, 502);
    service.reset_media(test::FakeMediaKind::VoiceStatus);
    EXPECT_EQ(as("u1", "GET", path).status, 200);

    // Kinds that share a route are scripted apart, and a scripted answer changes nothing.
    service.on_media(test::FakeMediaKind::ScreenAudioIntent).respond(500);
    EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/screen/intents", R"({"audio":true,"request_id":"s1","role":"sharer"})").status, 500);
    EXPECT_EQ(service.media_intents().size(), 1u);
    EXPECT_EQ(as("u1", "POST", "v1/yurns/y1/screen/intents", R"({"request_id":"s2","role":"sharer"})").status, 201);
    EXPECT_EQ(service.media_intents().size(), 2u);
}

// The chat routes and the service's own streams, seen through the program's HTTP client and event
// socket.
class FakeServiceStreams : public testing::Test {
protected:
    FakeServiceStreams() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_user("u3", "Cy");
        service.add_yurn("y1", "Study", "u1", {"u2"});
        service.add_yurn("y2", "Elsewhere", "u3");
        ann = service.sign_in("u1");
        bo = service.sign_in("u2");
    }

    Result<std::unique_ptr<EventSocket>, EventSocketFailure> open(const std::string& relative, const std::string& token) {
        const std::string text = service.ws_url(relative);
        EventSocketOptions options;
        options.trusted_ca_file = service.ca_file();
        return open_event_socket(*Url::parse(text), text, token, options);
    }

    std::unique_ptr<EventSocket> connect(const std::string& relative, const std::string& token) {
        auto opened = open(relative, token);
        if (!opened.ok()) {
            ADD_FAILURE() << "cannot open " << relative << ": " << static_cast<int>(opened.error());
            return nullptr;
        }
        return std::move(opened).value();
    }

    // The next text message as JSON; null when the socket closed or nothing came within ~10 s.
    static nlohmann::json next(EventSocket& socket) {
        for (int i = 0; i < 2000; ++i) {
            SocketRead r = socket.read(5ms);
            if (auto* text = std::get_if<SocketText>(&r)) return nlohmann::json::parse(text->text);
            if (std::holds_alternative<SocketClosed>(r)) return nullptr;
        }
        return nullptr;
    }

    static std::optional<std::uint16_t> close_code(EventSocket& socket) {
        for (int i = 0; i < 2000; ++i) {
            SocketRead r = socket.read(5ms);
            if (auto* closed = std::get_if<SocketClosed>(&r)) return closed->code.value_or(0);
        }
        return std::nullopt;
    }

    HttpResponse send(std::string method, const std::string& relative, const std::string& token, std::optional<std::string> body = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = service.url(relative);
        request.bearer_token = token;
        request.json_body = std::move(body);
        return client.send(request);
    }

    FakeService service{FakeService::Tls::On};
    HttpClient client = client_for(service);
    test::IssuedSession ann;
    test::IssuedSession bo;
};

TEST_F(FakeServiceStreams, PostedMessagesAreKeptOnceAndPagedBothWays) {
    const HttpResponse posted = send("POST", "v1/yurns/y1/messages", ann.token, R"({"body":"hi","client_message_id":"c1"})");
    ASSERT_EQ(posted.status, 201);
    const auto message = nlohmann::json::parse(posted.body);
    EXPECT_EQ(message["user_id"], "u1");
    EXPECT_EQ(message["body"], "hi");
    EXPECT_EQ(message["client_message_id"], "c1");
    // The same client message id again: the message it made, not a second one.
    const HttpResponse again = send("POST", "v1/yurns/y1/messages", ann.token, R"({"body":"hi","client_message_id":"c1"})");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(nlohmann::json::parse(again.body)["id"], message["id"]);
    for (int i = 2; i <= 5; ++i) service.add_message("y1", "u2", "m" + std::to_string(i));
    ASSERT_EQ(service.messages("y1").size(), 5u);

    auto ids = [](const HttpResponse& r) {
        std::vector<std::uint64_t> out;
        const nlohmann::json page = nlohmann::json::parse(r.body);
        for (const auto& m : page["messages"]) out.push_back(m["id"]);
        return out;
    };
    const std::vector<FakeMessage> all = service.messages("y1");
    const HttpResponse newest = send("GET", "v1/yurns/y1/messages?limit=2", bo.token);
    EXPECT_EQ(ids(newest), (std::vector<std::uint64_t>{all[3].id, all[4].id}));
    EXPECT_EQ(nlohmann::json::parse(newest.body)["nextBefore"], all[3].id);
    EXPECT_FALSE(nlohmann::json::parse(newest.body).contains("nextAfter"));

    const HttpResponse older = send("GET", "v1/yurns/y1/messages?before=" + std::to_string(all[3].id) + "&limit=2", bo.token);
    EXPECT_EQ(ids(older), (std::vector<std::uint64_t>{all[1].id, all[2].id}));
    const HttpResponse after = send("GET", "v1/yurns/y1/messages?limit=3&after=" + std::to_string(all[0].id), bo.token);
    EXPECT_EQ(ids(after), (std::vector<std::uint64_t>{all[1].id, all[2].id, all[3].id}));
    EXPECT_EQ(nlohmann::json::parse(after.body)["nextAfter"], all[3].id);

    EXPECT_EQ(send("GET", "v1/yurns/y1/messages?limit=101", ann.token).status, 400);
    EXPECT_EQ(send("POST", "v1/yurns/y1/messages", ann.token, R"({"body":"  "})").status, 400);
    EXPECT_EQ(send("POST", "v1/yurns/y1/messages", ann.token, nlohmann::json{{"body", std::string(4001, 'x')}}.dump()).status, 400);
    EXPECT_EQ(send("GET", "v1/yurns/y2/messages", ann.token).status, 404);
    EXPECT_EQ(send("GET", "v1/yurns/y1/messages", "nobody").status, 401);
}

TEST_F(FakeServiceStreams, EventStreamCatchesUpThenPushesMessagesTypingAndRenames) {
    const FakeMessage seen = service.add_message("y1", "u2", "seen");
    const FakeMessage missed = service.add_message("y1", "u2", "missed");
    auto ann_events = connect("v1/yurns/y1/events?after=" + std::to_string(seen.id), ann.token);
    ASSERT_TRUE(ann_events);
    nlohmann::json first = next(*ann_events);
    EXPECT_EQ(first["type"], "message.created");
    EXPECT_EQ(first["yurn_id"], "y1");
    EXPECT_EQ(first["message"]["id"], missed.id);
    nlohmann::json ready = next(*ann_events);
    EXPECT_EQ(ready["type"], "ready");
    EXPECT_EQ(ready["yurn"], (nlohmann::json{{"id", "y1"}, {"name", "Study"}}));
    EXPECT_EQ(ready["typing"]["users"], nlohmann::json::array());

    auto bo_events = connect("v1/yurns/y1/events?after=" + std::to_string(missed.id), bo.token);
    ASSERT_TRUE(bo_events);
    EXPECT_EQ(next(*bo_events)["type"], "ready");
    ASSERT_TRUE(bo_events->send_text(R"({"active":true,"type":"typing.set"})"));
    nlohmann::json typing = next(*ann_events);
    EXPECT_EQ(typing["type"], "typing.updated");
    EXPECT_EQ(typing["revision"], ready["typing"]["revision"].get<std::uint64_t>() + 1);
    EXPECT_EQ(typing["users"], nlohmann::json::parse(R"([{"id":"u2","name":"Bo","owner":false}])"));

    ASSERT_EQ(send("POST", "v1/yurns/y1/messages", ann.token, R"({"body":"hello","client_message_id":"c9"})").status, 201);
    for (EventSocket* socket : {ann_events.get(), bo_events.get()}) {
        nlohmann::json event = next(*socket);
        if (event["type"] == "typing.updated") event = next(*socket);  // Bo sees his own typing too
        EXPECT_EQ(event["type"], "message.created");
        EXPECT_EQ(event["message"]["body"], "hello");
        EXPECT_EQ(event["message"]["client_message_id"], "c9");
    }

    // Bo going away ends his typing.
    bo_events->close();
    EXPECT_EQ(next(*ann_events)["users"], nlohmann::json::array());

    ASSERT_EQ(send("PATCH", "v1/yurns/y1", ann.token, R"({"name":"Library"})").status, 200);
    nlohmann::json renamed = next(*ann_events);
    EXPECT_EQ(renamed["type"], "yurn.updated");
    EXPECT_EQ(renamed["yurn"]["name"], "Library");
}

TEST_F(FakeServiceStreams, EventStreamRefusesAndEndsWithTheAccess) {
    auto refused = open("v1/yurns/y1/events", "nobody");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EventSocketFailure::Unauthorized);
    auto outsider = open("v1/yurns/y2/events", ann.token);
    ASSERT_FALSE(outsider.ok());
    EXPECT_EQ(outsider.error(), EventSocketFailure::NotFound);

    auto bo_events = connect("v1/yurns/y1/events", bo.token);
    auto ann_events = connect("v1/yurns/y1/events", ann.token);
    ASSERT_TRUE(bo_events && ann_events);
    ASSERT_EQ(next(*bo_events)["type"], "ready");
    ASSERT_EQ(next(*ann_events)["type"], "ready");
    service.add_ban("y1", "u2");
    EXPECT_EQ(close_code(*bo_events), 4003);
    ASSERT_EQ(send("POST", "v1/logout", ann.token).status, 204);
    EXPECT_EQ(close_code(*ann_events), 4001);
}

TEST_F(FakeServiceStreams, PresenceListsWhoIsConnectedAndHowActive) {
    auto ann_presence = connect("v1/presence/events", ann.token);
    ASSERT_TRUE(ann_presence);
    nlohmann::json snapshot = next(*ann_presence);
    EXPECT_EQ(snapshot["type"], "presence.snapshot");
    EXPECT_EQ(snapshot["revision"], 1);
    const std::string epoch = snapshot["epoch"];
    const std::string connection = snapshot["connection_id"];
    EXPECT_FALSE(connection.empty());
    EXPECT_EQ(snapshot["yurns"], nlohmann::json::parse(
                                     R"([{"count":1,"yurn_id":"y1","people":[{"name":"Ann","id":"u1","status":"active"}],)"
                                     R"("speaking_user_ids":[],"speaking_fresh_until":0}])"));

    auto bo_presence = connect("v1/presence/events", bo.token);
    ASSERT_TRUE(bo_presence);
    EXPECT_EQ(next(*bo_presence)["yurns"][0]["count"], 2);
    nlohmann::json changed = next(*ann_presence);
    EXPECT_EQ(changed["type"], "presence.changed");
    EXPECT_EQ(changed["epoch"], epoch);
    EXPECT_EQ(changed["revision"], 2);
    EXPECT_EQ(changed["yurns"][0]["people"][1]["id"], "u2");

    // Ann reports herself idle: she shows as away.
    EXPECT_EQ(send("PUT", "v1/presence/connections/" + connection, bo.token, R"({"idle_ms":0,"sequence":1,"yurn_id":"y1"})").status, 404);
    ASSERT_EQ(send("PUT", "v1/presence/connections/" + connection, ann.token, R"({"idle_ms":300000,"sequence":1,"yurn_id":"y1"})").status, 204);
    changed = next(*ann_presence);
    EXPECT_EQ(changed["revision"], 3);
    EXPECT_EQ(changed["yurns"][0]["people"][0]["status"], "away");
    ASSERT_EQ(service.presence_reports().size(), 1u);
    EXPECT_EQ(service.presence_reports()[0].idle_ms, 300000);
    EXPECT_EQ(service.presence_reports()[0].yurn_id, "y1");

    service.send_heartbeats();
    EXPECT_EQ(next(*ann_presence), (nlohmann::json{{"type", "presence.heartbeat"}, {"epoch", epoch}, {"revision", 3}}));

    service.set_presence_people("y1", std::vector<test::FakePerson>{{"u9", "Dee", "away"}});
    EXPECT_EQ(next(*ann_presence)["yurns"][0]["people"], nlohmann::json::parse(R"([{"name":"Dee","id":"u9","status":"away"}])"));
}

TEST_F(FakeServiceStreams, VoiceStreamSendsTheRoomAndItsChanges) {
    auto missing = open("v1/voice/events", ann.token);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), EventSocketFailure::NotFound);

    const test::FakeParticipant bo_in_room{"u2", "p2", "Bo", "connected", "unmuted"};
    service.set_voice_participants("y1", {bo_in_room});
    auto voice = connect("v1/voice/events?yurn_id=y1", ann.token);
    ASSERT_TRUE(voice);
    nlohmann::json snapshot = next(*voice);
    EXPECT_EQ(snapshot["type"], "voice.snapshot");
    EXPECT_EQ(snapshot["yurn_id"], "y1");
    EXPECT_EQ(snapshot["participants"], nlohmann::json::parse(
                                            R"([{"user_id":"u2","participant_id":"p2","name":"Bo","state":"connected","microphone":"unmuted"}])"));
    EXPECT_EQ(snapshot["status"], "ready");
    const std::uint64_t revision = snapshot["revision"];
    const std::uint64_t participants_revision = snapshot["participants_revision"];

    service.set_voice_participants("y1", {});
    nlohmann::json participants = next(*voice);
    EXPECT_EQ(participants["type"], "voice.participants");
    EXPECT_EQ(participants["epoch"], snapshot["epoch"]);
    EXPECT_EQ(participants["revision"], revision + 1);
    EXPECT_EQ(participants["participants_revision"], participants_revision + 1);
    EXPECT_EQ(participants["participants"], nlohmann::json::array());

    service.set_voice_speakers("y1", {"u2"}, 1'700'000'002'000);
    nlohmann::json speakers = next(*voice);
    EXPECT_EQ(speakers["type"], "voice.speakers");
    EXPECT_EQ(speakers["revision"], revision + 2);
    EXPECT_EQ(speakers["participants_revision"], participants_revision + 1);
    EXPECT_EQ(speakers["user_ids"], nlohmann::json::array({"u2"}));
    EXPECT_EQ(speakers["fresh_until"], 1'700'000'002'000);
}

// The screen-sharing state reads as the client's room state, on the open streams and in the ready
// message of later ones, under one epoch with a rising revision.
TEST_F(FakeServiceStreams, EventStreamCarriesTheScreenStateOnceGiven) {
    auto early = connect("v1/yurns/y1/events", ann.token);
    ASSERT_TRUE(early);
    EXPECT_FALSE(next(*early).contains("screen"));  // none given yet

    const test::FakeShare given{"5f0c6e3a-3c1b-4d2e-9a40-1b2c3d4e5f60", "u1", "Ann", "TR_video", "TR_sound"};
    service.set_screen_share("y1", given);
    const nlohmann::json updated = next(*early);
    EXPECT_EQ(updated["type"], "screen.updated");
    const std::optional<Metadata> shared = read_live_metadata(updated, "y1");
    ASSERT_TRUE(shared && shared->share) << updated.dump();
    EXPECT_EQ(shared->status, "ready");
    EXPECT_EQ(*shared->share, (Share{given.share_id, "u1", "Ann", "active", "TR_video", "TR_sound", 1}));

    auto later = connect("v1/yurns/y1/events", bo.token);
    ASSERT_TRUE(later);
    const nlohmann::json ready = next(*later);
    EXPECT_EQ(read_live_metadata(ready["screen"], "y1"), shared) << ready.dump();

    service.set_screen_share("y1", std::nullopt);
    const std::optional<Metadata> ended = read_live_metadata(next(*later), "y1");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->epoch, shared->epoch);
    EXPECT_EQ(ended->revision, shared->revision + 1);
    EXPECT_FALSE(ended->share);
}

TEST_F(FakeServiceStreams, ScriptedStreamReplacesTheServicesOwn) {
    test::FakeStream presence = service.stream("/v1/presence/events");
    presence.scripted().greet({R"({"type":"presence.changed","epoch":"e","revision":1,"yurns":[]})"});
    auto socket = connect("v1/presence/events", "any token at all");
    ASSERT_TRUE(socket);
    EXPECT_EQ(next(*socket)["type"], "presence.changed");
    ASSERT_TRUE(presence.wait_for_accepted(1, 5s));
    presence.close(4001);
    EXPECT_EQ(close_code(*socket), 4001);

    // A refusal comes first, for as many upgrades as it was given.
    presence.refuse(401, 1);
    EXPECT_EQ(open("v1/presence/events", ann.token).error(), EventSocketFailure::Unauthorized);
    EXPECT_TRUE(open("v1/presence/events", ann.token).ok());
}

}  // namespace
}  // namespace yurn
