// The browser sign-in: the hand-off secret, the strict check of the browser URL, the start of a
// flow and its poll, against the fake service over TLS.

#include "service/sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using test::origin_of;
using test::trusting;

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(HandoffSecret, ChallengeIsTheUnpaddedBase64urlSha256OfTheVerifier) {
    // SHA-256("abc") is ba7816bf...f20015ad; its URL-safe form uses "-" and "_" and drops the "=".
    EXPECT_EQ(handoff_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(HandoffSecret, EachSecretIsFreshAnd43Characters) {
    std::set<std::string> verifiers;
    for (int i = 0; i < 8; ++i) {
        const HandoffSecret secret = make_handoff_secret();
        EXPECT_EQ(secret.verifier.size(), 43u);
        EXPECT_EQ(secret.verifier.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(secret.challenge, handoff_challenge(secret.verifier));
        verifiers.insert(secret.verifier);
    }
    EXPECT_EQ(verifiers.size(), 8u);
}

TEST(SignInStartBody, InvitationCodeIsTrimmedAndLeftOutWhenNothingRemains) {
    EXPECT_EQ(sign_in_start_body("CH", ""), R"({"handoff_challenge":"CH","label":"Yurn desktop"})");
    EXPECT_EQ(sign_in_start_body("CH", " \t\u00a0\u3000"), R"({"handoff_challenge":"CH","label":"Yurn desktop"})");
    EXPECT_EQ(sign_in_start_body("CH", "\u2003 AB-12\n"),
              R"({"handoff_challenge":"CH","invitation_code":"AB-12","label":"Yurn desktop"})");
}

TEST(BrowserUrlCheck, OnlyTheServicesOwnPageForThisFlowIsAccepted) {
    const ServiceUrl origin = origin_of("https://svc.example:8443");
    struct Case {
        const char* url;
        BrowserUrlVerdict verdict;
    };
    const Case cases[] = {
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Accepted},
        {"HTTPS://SVC.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Accepted},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f%2D1", BrowserUrlVerdict::Accepted},
        {"not a url", BrowserUrlVerdict::Unparsable},
        {"/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unparsable},
        {"https://other.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"http://svc.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://ann@svc.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://ann:pw@svc.example:8443/v1/auth/google/browser?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser/?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/other?flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-1#top", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-1#", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-1&next=x", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-1&flow_id=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=f-2", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow_id=", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?flow=f-1", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser", BrowserUrlVerdict::Unexpected},
        {"https://svc.example:8443/v1/auth/google/browser?", BrowserUrlVerdict::Unexpected},
        {"javascript:alert(1)", BrowserUrlVerdict::Unexpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check_browser_url(c.url, origin, "f-1"), c.verdict);
    }
}

TEST(BrowserUrlCheck, AnExplicitDefaultPortIsTheSameOrigin) {
    const ServiceUrl origin = origin_of("https://svc.example");
    EXPECT_EQ(check_browser_url("https://svc.example:443/v1/auth/google/browser?flow_id=a", origin, "a"),
              BrowserUrlVerdict::Accepted);
}

TEST(BrowserUrlCheck, TheFlowIdIsComparedDecoded) {
    const ServiceUrl origin = origin_of("https://svc.example");
    EXPECT_EQ(check_browser_url("https://svc.example/v1/auth/google/browser?flow_id=a%20b%2Fc", origin, "a b/c"),
              BrowserUrlVerdict::Accepted);
    EXPECT_EQ(check_browser_url("https://svc.example/v1/auth/google/browser?flow_id=a+b", origin, "a b"),
              BrowserUrlVerdict::Accepted);
}

class SignInFlowTest : public testing::Test {
protected:
    // A start answer for flow "f1" whose page is on the fake service and which expires in `ms`.
    void start_answers(std::int64_t expires_in_ms = 600'000, std::string flow_id = "f1") {
        json answer{{"flow_id", flow_id},
                    {"browser_url", service.url("v1/auth/google/browser?flow_id=" + flow_id)},
                    {"expiresAt", kNow + expires_in_ms}};
        service.on("POST", "/v1/auth/google/start").respond(201, answer.dump());
    }

    SignInStart start(std::string_view invitation = "") {
        return start_sign_in(client, origin, invitation, sign_out, opener, clock);
    }

    SignInFlow opened_flow() {
        start_answers();
        SignInStart started = start();
        if (started.kind != SignInStart::Kind::Opened) throw std::runtime_error("flow did not open");
        return *started.flow;
    }

    static std::string session_json(std::int64_t expires_at, std::string token = "tok-1") {
        return json{{"user", {{"id", "u1"}, {"name", "Ann"}}},
                    {"token", token},
                    {"expiresAt", expires_at},
                    {"refreshToken", "ref-1"},
                    {"refreshExpiresAt", kNow + 86'400'000},
                    {"session_id", "sid-1"}}
            .dump();
    }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClient client = trusting(service);
    ServiceUrl origin = origin_of(service.origin());
    std::atomic<bool> sign_out{false};
    std::vector<std::string> opened;
    bool browser_works = true;
    std::function<void()> while_opening;
    BrowserOpener opener = [this](std::string_view url) -> Status {
        opened.emplace_back(url);
        if (while_opening) while_opening();
        if (!browser_works) return fail("no browser");
        return {};
    };
};

TEST_F(SignInFlowTest, StartSendsTheChallengeOpensThePageAndPollsAfterTwoSeconds) {
    start_answers();
    SignInStart started = start("  CODE-1 ");
    ASSERT_EQ(started.kind, SignInStart::Kind::Opened) << started.sentence;
    ASSERT_EQ(opened, std::vector<std::string>{service.url("v1/auth/google/browser?flow_id=f1")});

    const auto requests = service.requests("POST", "/v1/auth/google/start");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Authorization"));
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body["invitation_code"], "CODE-1");
    EXPECT_EQ(body["label"], "Yurn desktop");

    const SignInFlow& flow = *started.flow;
    EXPECT_EQ(flow.flow_id, "f1");
    EXPECT_EQ(handoff_challenge(flow.handoff_verifier), body["handoff_challenge"]);
    EXPECT_EQ(flow.next_poll, clock.now() + 2s);
}

TEST_F(SignInFlowTest, DeadlineIsTheFlowsExpiryButAtMostFiveMinutes) {
    struct Case {
        std::int64_t expires_in_ms;
        std::chrono::milliseconds wait;
    };
    for (const Case c : {Case{20 * 60'000, 300'000ms}, Case{30'000, 30'000ms}, Case{300'001, 300'000ms}}) {
        start_answers(c.expires_in_ms);
        SignInStart started = start();
        ASSERT_EQ(started.kind, SignInStart::Kind::Opened);
        EXPECT_EQ(started.flow->deadline, clock.now() + c.wait) << c.expires_in_ms;
    }
}

TEST_F(SignInFlowTest, StartFailuresGiveTheirSentencesAndOpenNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string sentence;
    };
    const std::string status_other = "Server request failed. Retry when the server is available.";
    const Case cases[] = {
        {"no answer", [this] { service.on("POST", "/v1/auth/google/start").close(); },
         "Server unreachable. Retry sign-in."},
        {"400", [this] { service.on("POST", "/v1/auth/google/start").respond(400); },
         "Sign-in request rejected. Start sign-in again."},
        {"403", [this] { service.on("POST", "/v1/auth/google/start").respond(403); },
         "Sign-in denied. Check the selected Google account and try again."},
        {"429", [this] { service.on("POST", "/v1/auth/google/start").respond(429); },
         "Too many sign-in attempts. Wait before trying again."},
        {"503", [this] { service.on("POST", "/v1/auth/google/start").respond(503); },
         "Google sign-in is not configured on this server."},
        {"200 is not 201",
         [this] { service.on("POST", "/v1/auth/google/start").respond(200, "{}"); }, status_other},
        {"302", [this] { service.on("POST", "/v1/auth/google/start").respond(302); }, status_other},
        {"unreadable",
         [this] { service.on("POST", "/v1/auth/google/start").respond(201, R"({"flow_id":1})"); },
         "Invalid login-start response."},
        {"browser URL does not parse",
         [this] {
             service.on("POST", "/v1/auth/google/start")
                 .respond(201, json{{"flow_id", "f1"}, {"browser_url", "::"}, {"expiresAt", kNow + 60'000}}.dump());
         },
         "Invalid browser sign-in URL"},
        {"browser URL for another flow", [this] {
             service.on("POST", "/v1/auth/google/start")
                 .respond(201, json{{"flow_id", "f1"},
                                    {"browser_url", service.url("v1/auth/google/browser?flow_id=f2")},
                                    {"expiresAt", kNow + 60'000}}
                                   .dump());
         },
         "Server returned an unexpected browser sign-in URL."},
        {"already expired", [this] { start_answers(0); },
         "Sign-in expired or lost after a server restart. Start again."},
        {"cancelled before the browser opens",
         [this] {
             start_answers();
             sign_out = true;
         },
         "Sign-in cancelled. You can start again."},
        {"no browser",
         [this] {
             start_answers();
             browser_works = false;
         },
         "Could not open system browser. Check your default browser and retry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sign_out = false;
        browser_works = true;
        opened.clear();
        c.arrange();
        SignInStart started = start();
        EXPECT_EQ(started.kind, SignInStart::Kind::Failed);
        EXPECT_EQ(started.sentence, c.sentence);
        EXPECT_FALSE(started.flow);
        if (c.sentence != "Could not open system browser. Check your default browser and retry.") {
            EXPECT_TRUE(opened.empty());
        }
    }
}

TEST_F(SignInFlowTest, ACancelWhileTheBrowserOpensKeepsNoFlowAndSaysNothing) {
    start_answers();
    while_opening = [this] { sign_out = true; };
    SignInStart started = start();
    EXPECT_EQ(started.kind, SignInStart::Kind::Abandoned);
    EXPECT_FALSE(started.flow);
    EXPECT_TRUE(started.sentence.empty());
}

TEST_F(SignInFlowTest, PollAsksEveryTwoSecondsWhileTheServiceAnswers202) {
    SignInFlow flow = opened_flow();
    service.on("POST", "/v1/auth/google/complete").respond(202);

    EXPECT_EQ(poll_sign_in(client, origin, flow, clock).kind, SignInPoll::Kind::Waiting);
    EXPECT_TRUE(service.requests("POST", "/v1/auth/google/complete").empty());

    clock.advance(1999ms);
    EXPECT_EQ(poll_sign_in(client, origin, flow, clock).kind, SignInPoll::Kind::Waiting);
    EXPECT_TRUE(service.requests("POST", "/v1/auth/google/complete").empty());

    for (int i = 1; i <= 3; ++i) {
        clock.advance(i == 1 ? 1ms : 2000ms);
        EXPECT_EQ(poll_sign_in(client, origin, flow, clock).kind, SignInPoll::Kind::Waiting);
        EXPECT_EQ(poll_sign_in(client, origin, flow, clock).kind, SignInPoll::Kind::Waiting);  // not yet again
        EXPECT_EQ(service.requests("POST", "/v1/auth/google/complete").size(), static_cast<std::size_t>(i));
    }

    const RecordedRequest request = service.requests("POST", "/v1/auth/google/complete").back();
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(request.body, json({{"flow_id", "f1"}, {"handoff_verifier", flow.handoff_verifier}}).dump());
}

TEST_F(SignInFlowTest, PollCompletesWithTheSession) {
    SignInFlow flow = opened_flow();
    service.on("POST", "/v1/auth/google/complete").respond(200, session_json(kNow + 3'600'000));
    clock.advance(2s);
    SignInPoll poll = poll_sign_in(client, origin, flow, clock);
    ASSERT_EQ(poll.kind, SignInPoll::Kind::Completed) << poll.sentence;
    EXPECT_EQ(poll.session.token, "tok-1");
    EXPECT_EQ(poll.session.user, (User{"u1", "Ann"}));
}

TEST_F(SignInFlowTest, PollFailuresGiveTheirSentences) {
    struct Case {
        const char* what;
        std::function<void(FakeService&)> arrange;
        std::string sentence;
    };
    const Case cases[] = {
        {"no answer", [](FakeService& s) { s.on("POST", "/v1/auth/google/complete").close(); },
         "Completion response lost or server unreachable. Start sign-in again."},
        {"unreadable", [](FakeService& s) { s.on("POST", "/v1/auth/google/complete").respond(200, "{}"); },
         "Invalid or lost completion response. Start sign-in again."},
        {"empty token",
         [](FakeService& s) {
             s.on("POST", "/v1/auth/google/complete").respond(200, session_json(kNow + 3'600'000, ""));
         },
         "Invalid or lost completion response. Start sign-in again."},
        {"expired at once",
         [](FakeService& s) {
             s.on("POST", "/v1/auth/google/complete").respond(200, session_json(kNow + 2'000));
         },
         "Invalid or lost completion response. Start sign-in again."},
        {"403", [](FakeService& s) { s.on("POST", "/v1/auth/google/complete").respond(403); },
         "Sign-in denied. Check the selected Google account and try again."},
        {"404", [](FakeService& s) { s.on("POST", "/v1/auth/google/complete").respond(404); },
         "Sign-in expired or lost after a server restart. Start again."},
        {"201", [](FakeService& s) { s.on("POST", "/v1/auth/google/complete").respond(201); },
         "Server request failed. Retry when the server is available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignInFlow flow = opened_flow();
        c.arrange(service);
        clock.advance(2s);
        SignInPoll poll = poll_sign_in(client, origin, flow, clock);
        EXPECT_EQ(poll.kind, SignInPoll::Kind::Failed);
        EXPECT_EQ(poll.sentence, c.sentence);
    }
}

TEST_F(SignInFlowTest, PollGivesUpAtTheDeadlineWithoutAsking) {
    start_answers(30'000);
    SignInStart started = start();
    ASSERT_EQ(started.kind, SignInStart::Kind::Opened);
    SignInFlow flow = *started.flow;
    service.on("POST", "/v1/auth/google/complete").respond(202);

    clock.advance(29'999ms);
    EXPECT_EQ(poll_sign_in(client, origin, flow, clock).kind, SignInPoll::Kind::Waiting);
    const std::size_t asked = service.requests("POST", "/v1/auth/google/complete").size();

    clock.advance(1ms);
    SignInPoll poll = poll_sign_in(client, origin, flow, clock);
    EXPECT_EQ(poll.kind, SignInPoll::Kind::Failed);
    EXPECT_EQ(poll.sentence, "Sign-in expired or lost after a server restart. Start again.");
    EXPECT_EQ(service.requests("POST", "/v1/auth/google/complete").size(), asked);
}

TEST(BrowserOpener, OnlyWebUrlsAreOpened) {
    for (const char* url : {"https://svc.example/x?y=1", "http://127.0.0.1:8080/", "HTTPS://A.B/"})
        EXPECT_TRUE(is_web_url(url)) << url;
    for (const char* url : {"", "https://", "file:///etc/passwd", "javascript:alert(1)", "--help",
                            "https://a.b/ x", "https://a.b/\nx", "ftp://a.b/", "mailto:a@b.c", "httpx://a.b/"})
        EXPECT_FALSE(is_web_url(url)) << url;
    EXPECT_FALSE(open_in_browser("file:///etc/passwd").ok());
}

}  // namespace
}  // namespace yurn
