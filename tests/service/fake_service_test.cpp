// The fake service itself: scripts, recording, connection behaviours and the service's own account
// and session routes, seen through the program's HTTP client.

#include "support/fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/http_client.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace yurn
