// Validation, renewal and revocation of the held session, against the fake service over TLS.

#include "service/auth/session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json.hpp"
#include "service/auth/storage.hpp"
#include "shell/trace.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {

void PrintTo(const RenewalOutcome& outcome, std::ostream* out) {
    static const char* const names[] = {"Current", "SignInRequired", "Failed"};
    *out << names[static_cast<int>(outcome.kind)];
    if (!outcome.sentence.empty()) *out << " \"" << outcome.sentence << "\"";
}

namespace {

using test::a_session;
using test::origin_of;
using test::trusting;

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeHeaders;
using test::FakeService;
using test::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000'000;

// What the service answers to a renewal of a_session().
json renewed_answer() {
    return json{{"user", {{"id", "u1"}, {"name", "Ann"}}}, {"token", "tok-2"}, {"expiresAt", kNow + 3'600'000},
                {"refreshToken", "ref-2"}, {"refreshExpiresAt", kNow + 86'400'000}, {"session_id", "sid-1"}};
}

std::string request_id_of(const RecordedRequest& request) { return json::parse(request.body).at("request_id"); }

class SessionTest : public testing::Test {
protected:
    std::vector<RecordedRequest> sent(std::string_view method, std::string_view path) const {
        return service.requests(method, path);
    }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClient client = trusting(service);
    ServiceUrl origin = origin_of(service);
    Session session = a_session();
};

// --- Validation ---

class Validation : public SessionTest {
protected:
    Result<std::vector<Yurn>> validate() { return validate_session(client, origin, session, clock); }

    void profile_ok() { service.on("GET", "/v1/me").respond(200, R"({"id":"u1","name":"Ann B."})"); }
};

TEST_F(Validation, FetchesProfileThenYurnsAndReplacesTheUser) {
    service.on("GET", "/v1/me").respond(200, R"({"id":"u7","name":"Someone else"})");
    service.on("GET", "/v1/yurns").respond(200, R"({"yurns":[{"id":"y1","name":"One","owner":true},{"id":"y2","name":"Two","owner":false}]})");

    auto result = validate();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, (std::vector<Yurn>{{"y1", "One", true}, {"y2", "Two", false}}));
    EXPECT_EQ(session.user, (User{"u7", "Someone else"}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/me");
    EXPECT_EQ(requests[1].target, "/v1/yurns");
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
        EXPECT_FALSE(r.header("User-Agent"));
    }
}

TEST_F(Validation, ExpiryIsDecidedLocallyBeforeAnyRequest) {
    struct Case {
        std::int64_t expires_at;
        bool refused;
    };
    for (const Case c : {Case{kNow - 1, true}, Case{kNow, true}, Case{kNow + 1, false}}) {
        SCOPED_TRACE(c.expires_at - kNow);
        service.on("GET", "/v1/me").respond(401);
        const std::size_t before = service.requests().size();
        session.expires_at = c.expires_at;
        auto result = validate();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kSessionExpiredText);
        EXPECT_EQ(service.requests().size(), before + (c.refused ? 0 : 1));
    }
}

TEST_F(Validation, RefusedStatusesGiveTheirSentences) {
    const std::string other = "Server request failed. Retry when the server is available.";
    const std::pair<unsigned, std::string> cases[] = {
        {400, "Sign-in request rejected. Start sign-in again."},
        {401, std::string(kSessionExpiredText)},
        {403, "Sign-in denied. Check the selected Google account and try again."},
        {404, "Sign-in expired or lost after a server restart. Start again."},
        {429, "Too many sign-in attempts. Wait before trying again."},
        {503, "Google sign-in is not configured on this server."},
        {302, other}, {201, other}, {204, other}, {402, other}, {405, other}, {428, other},
        {430, other}, {500, other}, {502, other}, {504, other},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        FakeHeaders headers;
        if (status == 302) headers = {{"Location", service.url("v1/yurns")}};
        const std::string body = status == 204 ? "" : R"({"id":"u1","name":"Ann B."})";

        // Refused profile: the user stays as it was.
        session = a_session();
        service.on("GET", "/v1/me").respond(status, body, headers);
        auto refused_profile = validate();
        ASSERT_FALSE(refused_profile.ok());
        EXPECT_EQ(refused_profile.error(), text);
        EXPECT_EQ(session.user, a_session().user);

        // Refused list: the profile already replaced the user.
        profile_ok();
        service.on("GET", "/v1/yurns").respond(status, status == 204 ? "" : R"({"yurns":[]})", headers);
        auto refused_list = validate();
        ASSERT_FALSE(refused_list.ok());
        EXPECT_EQ(refused_list.error(), text);
        EXPECT_EQ(session.user, (User{"u1", "Ann B."}));
    }
}

TEST_F(Validation, StatusesWithoutASentenceOfTheirOwnShareOne) {
    EXPECT_EQ(sign_in_status_text(0), "Server request failed. Retry when the server is available.");
    EXPECT_EQ(sign_in_status_text(100), "Server request failed. Retry when the server is available.");
    EXPECT_EQ(sign_in_status_text(200), "Server request failed. Retry when the server is available.");
    EXPECT_EQ(sign_in_status_text(65535), "Server request failed. Retry when the server is available.");
}

TEST_F(Validation, UnreadableProfileLeavesTheUser) {
    const std::string cases[] = {
        "", "{", "null", "[]", R"("Ann")", R"({"id":"u1"})", R"({"id":1,"name":"Ann"})", R"({"id":"u1","name":"Ann"} x)",
        R"({"id":"u1","name":"Ann","id":"u2"})", std::string(64 * 1024 + 1, ' '),
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 40));
        service.on("GET", "/v1/me").respond(200, body);
        auto result = validate();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kInvalidProfileText);
        EXPECT_EQ(session.user, a_session().user);
    }
    EXPECT_TRUE(sent("GET", "/v1/yurns").empty());

    // A body that stops half way is unreadable too, not a missing answer.
    service.on("GET", "/v1/me").respond_partially(200, R"({"id":"u1",)", 40, 20ms);
    auto cut = validate();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), kInvalidProfileText);
}

TEST_F(Validation, YurnListForms) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::size_t> yurns;  // nullopt: invalid
    };
    const Case cases[] = {
        {"extra keys", R"({"next":{"a":[1,2]},"yurns":[{"id":"y","name":"n","owner":false,"x":1}],"z":null})", 1},
        {"empty list", R"({"yurns":[]})", 0},
        {"surrounding white space", " \n{\"yurns\":[]}\t\n", 0},
        {"positional form", R"([[{"id":"y","name":"n","owner":true},["z","m",false]]])", 2},
        {"empty array", "[]", std::nullopt},
        {"no yurns key", R"({"other":[]})", std::nullopt},
        {"yurns twice", R"({"yurns":[],"yurns":[]})", std::nullopt},
        {"trailing text", R"({"yurns":[]} {})", std::nullopt},
        {"list of the wrong kind", R"({"yurns":{}})", std::nullopt},
        {"bad Yurn", R"({"yurns":[{"id":"y"}]})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty body", "", std::nullopt},
    };
    profile_ok();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", "/v1/yurns").respond(200, c.body);
        auto result = validate();
        if (c.yurns) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(result->size(), *c.yurns);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), kInvalidYurnListText);
        }
    }
}

TEST_F(Validation, NoAnswerIsTheOfflineMarker) {
    service.on("GET", "/v1/me").close();
    auto no_profile = validate();
    ASSERT_FALSE(no_profile.ok());
    EXPECT_EQ(no_profile.error(), kOfflineMarker);
    EXPECT_EQ(session.user, a_session().user);

    profile_ok();
    service.on("GET", "/v1/yurns").hold(20ms);
    auto no_list = validate();
    ASSERT_FALSE(no_list.ok());
    EXPECT_EQ(no_list.error(), kOfflineMarker);
    EXPECT_EQ(session.user, (User{"u1", "Ann B."}));

    // A token that cannot go into a header is never sent.
    const std::size_t before = service.requests().size();
    session.token = "tok\r\nX-Injected: 1";
    auto unsendable = validate();
    ASSERT_FALSE(unsendable.ok());
    EXPECT_EQ(unsendable.error(), kOfflineMarker);
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(Validation, ServerThatNeverAnswersIsOfflineAfterTheClientTimeOut) {
    HttpClient quick = trusting(service, 300ms);
    service.on("GET", "/v1/me").hold();
    auto result = validate_session(quick, origin, session, clock);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kOfflineMarker);
}

// --- Renewal ---

class Renewal : public SessionTest {
protected:
    Renewal() {
        session.expires_at = kNow + 60'000;  // due
        service.on("POST", "/v1/auth/refresh").respond(200, renewed_answer().dump());
    }

    RenewalOutcome renew(bool persist = true) { return renew_session(client, origin, session, store, persist, unsaved, clock); }

    std::optional<Session> stored(const std::string& account = "u1") {
        auto secret = secrets.read(credential_target(store, account));
        if (!secret.ok() || !secret.value()) return std::nullopt;
        auto read = read_json<Session>(**secret);
        if (!read.ok()) return std::nullopt;
        return std::move(read).value();
    }

    void save(const Session& s) {
        ASSERT_TRUE(save_session(store, s).ok());
        test::write_file(store.selection_path, s.user.id);
    }

    std::vector<RecordedRequest> refreshes() const { return sent("POST", "/v1/auth/refresh"); }

    test::TempDir data;
    MemoryCredentialStore secrets;
    SessionStore store = make_session_store(data.path(), origin.origin(), secrets);
    bool unsaved = false;
};

TEST_F(Renewal, DueWindow) {
    struct Case {
        const char* name;
        bool pending;
        bool unsaved;
        std::int64_t now;
        std::int64_t expires_at;
        bool due;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"just outside the window", false, false, kNow, kNow + 120'001, false},
        {"at the window", false, false, kNow, kNow + 120'000, true},
        {"expired", false, false, kNow, kNow - 1, true},
        {"attempt pending", true, false, kNow, kNow + 3'600'000, true},
        {"renewal unsaved", false, true, kNow, kNow + 3'600'000, true},
        {"now at the end of time", false, false, max - 1, max, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = a_session();
        s.expires_at = c.expires_at;
        if (c.pending) s.pending_renewal = RenewalAttempt{"id", kNow};
        EXPECT_EQ(renewal_due(s, c.unsaved, c.now), c.due);
    }
}

TEST_F(Renewal, RecordsTheAttemptBeforeSendingAndAdoptsTheRenewedSession) {
    std::optional<Session> stored_during_request;
    service.on("POST", "/v1/auth/refresh").handle([&](const RecordedRequest&) {
        stored_during_request = stored();
        return test::FakeReply{200, renewed_answer().dump(), {}};
    });

    EXPECT_EQ(renew(), RenewalOutcome::current());

    const auto requests = refreshes();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& r = requests[0];
    const std::string id = request_id_of(r);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
    EXPECT_EQ(r.body, R"({"refreshToken":"ref-1","request_id":")" + id + R"("})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.header("Authorization"));

    // The attempt was in the store, with this id, before the request left.
    ASSERT_TRUE(stored_during_request && stored_during_request->pending_renewal);
    EXPECT_EQ(stored_during_request->pending_renewal->request_id, id);
    EXPECT_EQ(stored_during_request->pending_renewal->started_at, kNow);

    EXPECT_EQ(session.token, "tok-2");
    EXPECT_EQ(session.refresh_token, "ref-2");
    EXPECT_FALSE(session.pending_renewal);
    EXPECT_EQ(stored(), session);
    EXPECT_FALSE(unsaved);
}

TEST_F(Renewal, RenewedSessionIsKeptWithoutThePendingRenewalItCameWith) {
    json answer = renewed_answer();
    answer["user"]["name"] = "Ann B.";
    answer["pending_renewal"] = {{"request_id", "server-side"}, {"started_at", 1}};
    service.on("POST", "/v1/auth/refresh").respond(200, answer.dump());
    EXPECT_EQ(renew(), RenewalOutcome::current());
    EXPECT_FALSE(session.pending_renewal);
    EXPECT_EQ(session.user.name, "Ann B.");
    ASSERT_TRUE(stored());
    EXPECT_FALSE(stored()->pending_renewal);
}

TEST_F(Renewal, MemoryOnlySessionWritesNothing) {
    secrets.fail_write = true;  // would fail, if it were used
    EXPECT_EQ(renew(/*persist=*/false), RenewalOutcome::current());
    EXPECT_EQ(session.token, "tok-2");
    EXPECT_TRUE(secrets.entries.empty());
    EXPECT_FALSE(unsaved);
}

TEST_F(Renewal, UnsavedRenewalIsSavedFirst) {
    struct Case {
        std::int64_t expires_at;
        std::size_t requests;
    };
    for (const Case c : {Case{kNow + 120'001, 0}, Case{kNow + 120'000, 1}}) {
        SCOPED_TRACE(c.expires_at - kNow);
        session = a_session();
        session.expires_at = c.expires_at;
        const Session before = session;
        const std::size_t sent_before = refreshes().size();
        secrets.entries.clear();
        unsaved = true;

        EXPECT_EQ(renew(), RenewalOutcome::current());
        EXPECT_FALSE(unsaved);
        EXPECT_EQ(refreshes().size(), sent_before + c.requests);
        if (c.requests == 0) {
            EXPECT_EQ(session, before);
            EXPECT_EQ(stored(), before);
        } else {
            EXPECT_EQ(session.token, "tok-2");
        }
    }
}

TEST_F(Renewal, FailedLateSaveKeepsTheFlagAndSendsNothing) {
    unsaved = true;
    secrets.fail_write = true;
    const Session before = session;
    EXPECT_EQ(renew(), RenewalOutcome::failed(kRenewalLateSaveFailedText));
    EXPECT_TRUE(unsaved);
    EXPECT_EQ(session, before);
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(Renewal, WithoutAUsableRefreshTokenSignInIsRequired) {
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
    };
    const Case cases[] = {
        {"no refresh token", [](Session& s) { s.refresh_token.reset(); }},
        {"no refresh expiry", [](Session& s) { s.refresh_expires_at.reset(); }},
        {"refresh token expires now", [](Session& s) { s.refresh_expires_at = kNow; }},
        {"refresh token expired", [](Session& s) { s.refresh_expires_at = kNow - 1; }},
        {"no refresh token, attempt pending", [](Session& s) {
             s.refresh_token.reset();
             s.pending_renewal = RenewalAttempt{"id", kNow};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = a_session();
        c.change(session);
        const Session before = session;
        EXPECT_EQ(renew(), RenewalOutcome::sign_in_required());
        EXPECT_EQ(session, before);
    }
    EXPECT_TRUE(refreshes().empty());
    EXPECT_TRUE(secrets.entries.empty());
}

TEST_F(Renewal, AttemptThatCannotBeSavedIsDroppedAndNotSent) {
    secrets.fail_write = true;
    EXPECT_EQ(renew(), RenewalOutcome::failed(kRenewalAttemptNotSavedText));
    EXPECT_FALSE(session.pending_renewal);
    EXPECT_TRUE(refreshes().empty());
}

TEST_F(Renewal, PendingAttemptIsResentUntilFiveMinutesOld) {
    struct Case {
        const char* name;
        std::int64_t started_at;
        bool sent;
    };
    const Case cases[] = {
        {"299,999 ms old", kNow - 299'999, true},
        {"300,000 ms old", kNow - 300'000, false},
        {"started in the future", kNow + 5'000, true},
        {"started at the beginning of time", std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = a_session();
        // An attempt in flight is resent even after the refresh token's own expiry.
        session.refresh_expires_at = kNow - 1;
        session.pending_renewal = RenewalAttempt{"a1b2c3d4-0000-4000-8000-000000000001", c.started_at};
        const Session before = session;
        const std::size_t sent_before = refreshes().size();

        const RenewalOutcome outcome = renew();
        if (c.sent) {
            EXPECT_EQ(outcome, RenewalOutcome::current());
            ASSERT_EQ(refreshes().size(), sent_before + 1);
            EXPECT_EQ(request_id_of(refreshes().back()), "a1b2c3d4-0000-4000-8000-000000000001");
        } else {
            EXPECT_EQ(outcome, RenewalOutcome::sign_in_required());
            EXPECT_EQ(refreshes().size(), sent_before);
            EXPECT_EQ(session, before);
        }
    }
}

TEST_F(Renewal, NoAnswerKeepsTheAttemptAndTheRetrySendsTheSameId) {
    struct Case {
        const char* name;
        std::function<void(FakeService::Script&)> lose;
    };
    const Case cases[] = {
        {"closed without an answer", [](FakeService::Script& s) { s.close().once(); }},
        {"held until the connection ends", [](FakeService::Script& s) { s.hold(20ms).once(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = a_session();
        session.expires_at = kNow + 60'000;
        auto script = service.on("POST", "/v1/auth/refresh");
        c.lose(script);
        script.respond(200, renewed_answer().dump());
        const std::size_t sent_before = refreshes().size();

        EXPECT_EQ(renew(), RenewalOutcome::failed(kRenewalUnreachableText));
        ASSERT_TRUE(session.pending_renewal);
        const RenewalAttempt attempt = *session.pending_renewal;
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->pending_renewal, attempt);
        EXPECT_EQ(session.token, "tok-1");

        clock.advance(60s);
        EXPECT_EQ(renew(), RenewalOutcome::current());
        const auto requests = refreshes();
        ASSERT_EQ(requests.size(), sent_before + 2);
        EXPECT_EQ(request_id_of(requests[sent_before]), attempt.request_id);
        EXPECT_EQ(request_id_of(requests[sent_before + 1]), attempt.request_id);
        EXPECT_EQ(session.token, "tok-2");
    }
}

TEST_F(Renewal, UnusableAnswersKeepTheSessionAndItsAttempt) {
    struct Case {
        const char* name;
        std::string body;
        std::string_view sentence;
        std::function<void(Session&)> current = [](Session&) {};
    };
    auto changed = [](std::function<void(json&)> change) {
        json answer = renewed_answer();
        change(answer);
        return answer.dump();
    };
    const Case cases[] = {
        {"not JSON", "renewed!", kRenewalAnswerInvalidText},
        {"not a session", R"({"token":"tok-2"})", kRenewalAnswerInvalidText},
        {"trailing text", renewed_answer().dump() + " x", kRenewalAnswerInvalidText},
        {"another user", changed([](json& a) { a["user"]["id"] = "u2"; }), kRenewedBundleInvalidText},
        {"another session id", changed([](json& a) { a["session_id"] = "sid-2"; }), kRenewedBundleInvalidText},
        {"no session id", changed([](json& a) { a.erase("session_id"); }), kRenewedBundleInvalidText},
        {"current session without session id", renewed_answer().dump(), kRenewedBundleInvalidText,
         [](Session& s) { s.session_id.reset(); }},
        {"both session ids empty", changed([](json& a) { a["session_id"] = ""; }), kRenewedBundleInvalidText,
         [](Session& s) { s.session_id = ""; }},
        {"empty token", changed([](json& a) { a["token"] = ""; }), kRenewedBundleInvalidText},
        {"expires now", changed([](json& a) { a["expiresAt"] = kNow; }), kRenewedBundleInvalidText},
        {"no refresh token", changed([](json& a) { a.erase("refreshToken"); }), kRenewedBundleInvalidText},
        {"null refresh token", changed([](json& a) { a["refreshToken"] = nullptr; }), kRenewedBundleInvalidText},
        {"empty refresh token", changed([](json& a) { a["refreshToken"] = ""; }), kRenewedBundleInvalidText},
        {"no refresh expiry", changed([](json& a) { a.erase("refreshExpiresAt"); }), kRenewedBundleInvalidText},
        {"refresh expires now", changed([](json& a) { a["refreshExpiresAt"] = kNow; }), kRenewedBundleInvalidText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = a_session();
        session.expires_at = kNow + 60'000;
        c.current(session);
        service.on("POST", "/v1/auth/refresh").respond(200, c.body);

        EXPECT_EQ(renew(), RenewalOutcome::failed(c.sentence));
        ASSERT_TRUE(session.pending_renewal);
        Session expected = a_session();
        expected.expires_at = kNow + 60'000;
        c.current(expected);
        expected.pending_renewal = session.pending_renewal;
        EXPECT_EQ(session, expected);
        EXPECT_EQ(stored(), expected);
        EXPECT_FALSE(unsaved);
    }

    // A 200 whose body stops half way is a lost answer too.
    session = a_session();
    service.on("POST", "/v1/auth/refresh").respond_partially(200, R"({"user":)", 300, 20ms);
    EXPECT_EQ(renew(), RenewalOutcome::failed(kRenewalAnswerInvalidText));
    EXPECT_TRUE(session.pending_renewal);
}

TEST_F(Renewal, RenewedButUnsavedIsHeldAndSavedByTheNextCall) {
    service.on("POST", "/v1/auth/refresh").handle([&](const RecordedRequest&) {
        secrets.fail_write = true;  // the keyring locks while the request is out
        return test::FakeReply{200, renewed_answer().dump(), {}};
    });
    EXPECT_EQ(renew(), RenewalOutcome::failed(kRenewedButUnsavedText));
    EXPECT_TRUE(unsaved);
    EXPECT_EQ(session.token, "tok-2");
    EXPECT_FALSE(session.pending_renewal);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->token, "tok-1");
    EXPECT_TRUE(stored()->pending_renewal);

    secrets.fail_write = false;
    EXPECT_TRUE(renewal_due(session, unsaved, clock.unix_ms()));
    EXPECT_EQ(renew(), RenewalOutcome::current());
    EXPECT_FALSE(unsaved);
    EXPECT_EQ(stored(), session);
    EXPECT_EQ(refreshes().size(), 1u);
}

TEST_F(Renewal, RefusedRenewals) {
    const std::pair<unsigned, RenewalOutcome> cases[] = {
        {401, RenewalOutcome::sign_in_required()},
        {400, RenewalOutcome::failed(kRenewalRefusedText)},
        {403, RenewalOutcome::failed(kRenewalRefusedText)},
        {404, RenewalOutcome::failed(kRenewalRefusedText)},
        {429, RenewalOutcome::failed(kRenewalRefusedText)},
        {500, RenewalOutcome::failed(kRenewalRefusedText)},
        {503, RenewalOutcome::failed(kRenewalRefusedText)},
        {201, RenewalOutcome::failed(kRenewalRefusedText)},
        {204, RenewalOutcome::failed(kRenewalRefusedText)},
        {302, RenewalOutcome::failed(kRenewalRefusedText)},
    };
    for (const auto& [status, outcome] : cases) {
        SCOPED_TRACE(status);
        session = a_session();
        session.expires_at = kNow + 60'000;
        service.on("POST", "/v1/auth/refresh").respond(status, status == 204 ? "" : renewed_answer().dump());
        EXPECT_EQ(renew(), outcome);
        EXPECT_TRUE(session.pending_renewal);
        EXPECT_EQ(session.token, "tok-1");
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->pending_renewal, session.pending_renewal);
    }
}

TEST_F(Renewal, ConflictAdoptsOnlyANewerSavedBundleOfTheSameSession) {
    const RenewalAttempt ours{"a1b2c3d4-0000-4000-8000-00000000000a", kNow - 10'000};
    Session newer = a_session();
    newer.token = "tok-9";
    newer.refresh_token = "ref-9";
    newer.pending_renewal = RenewalAttempt{"a1b2c3d4-0000-4000-8000-00000000000b", kNow - 5'000};

    struct Case {
        const char* name;
        std::optional<Session> saved;
        std::function<void(Session&)> current = nullptr;
        bool locked = false;
        bool adopted = false;
    };
    auto with = [&](std::function<void(Session&)> change) {
        Session s = newer;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"newer bundle", newer, {}, false, true},
        {"both without session id", with([](Session& s) { s.session_id.reset(); }),
         [](Session& s) { s.session_id.reset(); }, false, true},
        {"same refresh token as sent", with([](Session& s) { s.refresh_token = "ref-1"; })},
        {"no refresh token", with([](Session& s) { s.refresh_token.reset(); })},
        {"another user", with([](Session& s) { s.user.id = "u2"; })},
        {"another session", with([](Session& s) { s.session_id = "sid-2"; })},
        {"saved session without session id", with([](Session& s) { s.session_id.reset(); })},
        {"nothing saved", std::nullopt},
        {"store cannot be read", newer, {}, true},
    };
    service.on("POST", "/v1/auth/refresh").respond(409);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets.entries.clear();
        std::filesystem::remove(store.selection_path);
        if (c.saved) save(*c.saved);
        secrets.fail_read = c.locked;
        // The attempt is already pending, so nothing is written before the request.
        session = a_session();
        session.expires_at = kNow + 60'000;
        session.pending_renewal = ours;
        if (c.current) c.current(session);
        const Session before = session;

        const RenewalOutcome outcome = renew();
        if (c.adopted) {
            EXPECT_EQ(outcome, RenewalOutcome::current());
            EXPECT_EQ(session, *c.saved);
        } else {
            EXPECT_EQ(outcome, RenewalOutcome::failed(kRenewalSupersededText));
            EXPECT_EQ(session, before);
        }
        secrets.fail_read = false;
    }
}

// --- Logout ---

class Logout : public SessionTest {
protected:
    bool logout() { return logout_session(client, origin, session); }
};

TEST_F(Logout, OnlyNoContentConfirmsTheRevocation) {
    struct Case {
        const char* name;
        std::function<void(FakeService::Script&)> answer;
        bool confirmed;
    };
    const Case cases[] = {
        {"204", [](FakeService::Script& s) { s.respond(204); }, true},
        {"200", [](FakeService::Script& s) { s.respond(200, "{}"); }, false},
        {"202", [](FakeService::Script& s) { s.respond(202); }, false},
        {"401", [](FakeService::Script& s) { s.respond(401); }, false},
        {"500", [](FakeService::Script& s) { s.respond(500); }, false},
        {"no answer", [](FakeService::Script& s) { s.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool with_refresh_token : {true, false}) {
            SCOPED_TRACE(with_refresh_token ? "with refresh token" : "without refresh token");
            session = a_session();
            if (!with_refresh_token) session.refresh_token.reset();
            auto script = service.on("POST", with_refresh_token ? "/v1/auth/logout" : "/v1/logout");
            c.answer(script);
            EXPECT_EQ(logout(), c.confirmed);
        }
    }
}

TEST_F(Logout, RefreshTokenGoesInTheBodyAndTheAccessTokenOtherwiseAsBearer) {
    service.on("POST", "/v1/auth/logout").respond(204);
    service.on("POST", "/v1/logout").respond(204);

    EXPECT_TRUE(logout());
    auto by_refresh = sent("POST", "/v1/auth/logout");
    ASSERT_EQ(by_refresh.size(), 1u);
    EXPECT_EQ(by_refresh[0].body, R"({"refreshToken":"ref-1"})");
    EXPECT_EQ(by_refresh[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(by_refresh[0].header("Authorization"));

    session.refresh_token.reset();
    EXPECT_TRUE(logout());
    auto by_token = sent("POST", "/v1/logout");
    ASSERT_EQ(by_token.size(), 1u);
    EXPECT_EQ(by_token[0].header("Authorization"), "Bearer tok-1");
    EXPECT_TRUE(by_token[0].body.empty());

    // An access token that cannot go into a header is never sent.
    session.token = "tok\n";
    EXPECT_FALSE(logout());
    EXPECT_EQ(service.requests().size(), 2u);
}

// --- The whole course ---

enum class StoreKind { Memory, System };

// The process's trace goes to a folder that outlives every test of the process.
const std::filesystem::path& trace_folder() {
    static const test::TempDir folder;
    return folder.path();
}

class SessionCourse : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (GetParam() == StoreKind::Memory) {
            secrets = std::make_unique<MemoryCredentialStore>();
        } else {
            const bool inner = std::getenv("YURN_TEST_ENV_INNER") && std::string(std::getenv("YURN_TEST_ENV_INNER")) == "1";
            if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
                if (inner) FAIL() << "no session bus inside the test environment: the Secret Service cannot be reached";
                GTEST_SKIP() << "no session bus; run inside scripts/test-env for the Secret Service";
            }
            secrets = make_system_credential_store();
            const std::string probe = "org.yurn.desktop/test-probe/" + std::to_string(::getpid());
            const bool usable = secrets->write(probe, "probe").ok() && secrets->erase(probe).ok();
            if (!usable) {
                if (inner) FAIL() << "the Secret Service of the test environment refused a write";
                GTEST_SKIP() << "no usable Secret Service";
            }
        }
        store = make_session_store(data.path(), origin.origin(), *secrets);
    }

    void TearDown() override {
        if (secrets) (void)secrets->erase(credential_target(store, "u1"));
    }

    // Every token and refresh token of a session, for the scan at the end.
    void remember(const Session& s) {
        secrets_seen.push_back(s.token);
        if (s.refresh_token) secrets_seen.push_back(*s.refresh_token);
    }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, {.clock = &clock}};
    HttpClient client = trusting(service);
    ServiceUrl origin = origin_of(service);
    test::TempDir data;
    std::unique_ptr<CredentialStore> secrets;
    SessionStore store;
    std::vector<std::string> secrets_seen;
};

TEST_P(SessionCourse, RestoreValidateRenewAdoptAndSignOut) {
    ASSERT_TRUE(start_trace(trace_folder()));
    testing::internal::CaptureStderr();

    service.add_user("u1", "Ann");
    service.add_yurn("y1", "Home", "u1");
    service.add_yurn("y2", "Friends", "u2", {"u1"});
    service.set_token_lifetimes(10min, 24h);

    // A browser sign-in gave this session; it is saved.
    const test::IssuedSession issued = service.sign_in("u1");
    auto signed_in = read_json<Session>(issued.json());
    ASSERT_TRUE(signed_in.ok());
    remember(*signed_in);
    ASSERT_TRUE(persist_session(store, *signed_in).stored);

    // Start-up: the saved login is restored and validated.
    auto loaded = load_saved_session(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    Session session = **loaded;
    EXPECT_EQ(session, *signed_in);
    bool unsaved = false;
    EXPECT_FALSE(renewal_due(session, unsaved, clock.unix_ms()));
    auto yurns = validate_session(client, origin, session, clock);
    ASSERT_TRUE(yurns.ok()) << yurns.error();
    EXPECT_EQ(*yurns, (std::vector<Yurn>{{"y1", "Home", true}, {"y2", "Friends", false}}));

    // Nine minutes on the token is due. The service renews, but its answer is lost.
    clock.advance(9min);
    ASSERT_TRUE(renewal_due(session, unsaved, clock.unix_ms()));
    service.on("POST", "/v1/auth/refresh").lose_answer().once();
    EXPECT_EQ(renew_session(client, origin, session, store, true, unsaved, clock), RenewalOutcome::failed(kRenewalUnreachableText));
    ASSERT_TRUE(session.pending_renewal);
    const std::string request_id = session.pending_renewal->request_id;
    const test::IssuedSession made = *service.current_session(issued.session_id);
    secrets_seen.push_back(made.token);
    secrets_seen.push_back(made.refresh_token);

    // The program restarts four minutes later. The attempt was saved with the session, so the
    // retry sends the same request id and the service hands over the session it made for it.
    clock.advance(4min);
    loaded = load_saved_session(store);
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    session = **loaded;
    ASSERT_TRUE(session.pending_renewal);
    EXPECT_EQ(session.pending_renewal->request_id, request_id);
    ASSERT_TRUE(renewal_due(session, unsaved, clock.unix_ms()));
    EXPECT_EQ(renew_session(client, origin, session, store, true, unsaved, clock), RenewalOutcome::current());
    remember(session);
    const auto refreshes = service.requests("POST", "/v1/auth/refresh");
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(request_id_of(refreshes[0]), request_id);
    EXPECT_EQ(request_id_of(refreshes[1]), request_id);
    EXPECT_FALSE(session.pending_renewal);
    EXPECT_EQ(session.token, service.current_session(issued.session_id)->token);
    EXPECT_EQ(load_saved_session(store)->value(), session);
    EXPECT_FALSE(unsaved);
    ASSERT_TRUE(validate_session(client, origin, session, clock).ok());

    // Two instances hold that session. The second one's renewal gets no answer; the first renews
    // and saves; the second's retry is refused as superseded and takes the saved bundle instead.
    clock.advance(8min);
    Session other = session;
    bool other_unsaved = false;
    service.on("POST", "/v1/auth/refresh").close().once();
    EXPECT_EQ(renew_session(client, origin, other, store, true, other_unsaved, clock), RenewalOutcome::failed(kRenewalUnreachableText));
    EXPECT_EQ(renew_session(client, origin, session, store, true, unsaved, clock), RenewalOutcome::current());
    remember(session);
    EXPECT_EQ(renew_session(client, origin, other, store, true, other_unsaved, clock), RenewalOutcome::current());
    EXPECT_EQ(other, session);
    EXPECT_EQ(service.requests("POST", "/v1/auth/refresh").size(), 5u);
    ASSERT_TRUE(validate_session(client, origin, other, clock).ok());

    // Sign-out: the service confirms the revocation and the saved login goes.
    EXPECT_TRUE(logout_session(client, origin, session));
    EXPECT_TRUE(service.is_revoked(issued.session_id));
    EXPECT_TRUE(erase_saved_session(store, session.user.id).ok());
    auto after = load_saved_session(store);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
    auto revoked = validate_session(client, origin, session, clock);
    ASSERT_FALSE(revoked.ok());
    EXPECT_EQ(revoked.error(), kSessionExpiredText);

    // Nothing secret went to standard error or the trace.
    const std::string err = testing::internal::GetCapturedStderr();
    trace_event("session.course.end");
    const std::string trace = test::read_file(trace_destination());
    EXPECT_NE(err.find("Yurn saved-login persistence: saved securely."), std::string::npos) << err;
    EXPECT_NE(trace.find("session.course.end"), std::string::npos);
    ASSERT_GE(secrets_seen.size(), 8u);
    for (const std::string& secret : secrets_seen) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(err.find(secret), std::string::npos) << "standard error holds a token";
        EXPECT_EQ(trace.find(secret), std::string::npos) << "the trace holds a token";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SessionCourse, testing::Values(StoreKind::Memory, StoreKind::System),
                         [](const auto& info) { return info.param == StoreKind::Memory ? "Memory" : "SecretService"; });

}  // namespace
}  // namespace yurn
