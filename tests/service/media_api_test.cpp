// Media requests executed against the fake service over TLS: the request each kind becomes, the
// answers made without a request, and how an answer is reduced to status and body.

#include "service/media_api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "service/auth/storage.hpp"
#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

using test::a_session;
using test::clocked;
using test::origin_of;
using test::trusting;

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kReplyId = 0x2000000000000007;

std::string renewed_answer() {
    return json{{"user", {{"id", "u1"}, {"name", "Ann"}}}, {"token", "tok-2"}, {"expiresAt", kNow + 3'600'000},
                {"refreshToken", "ref-2"}, {"refreshExpiresAt", kNow + 86'400'000}, {"session_id", "sid-1"}}
        .dump();
}

// One request of every kind (kind 1 twice: share and watch), with what it must become.
struct KindCase {
    MediaRequest request;
    std::string method;
    std::string path;  // as sent, percent-encoded
    std::optional<std::string> body;
};

// Ids that need escaping show that each goes in as one segment.
const std::string kYurn = "y 1/a";
const std::string kYurnPath = "y%201%2Fa";
const std::string kIntent = "in/1";
const std::string kIntentPath = "in%2F1";
const std::string kKey = "5f0c6c1e-7a53-4d8e-9b1a-2f3e4d5c6b7a";

std::vector<KindCase> every_kind() {
    const std::string key_body = R"({"request_id":")" + kKey + R"("})";
    return {
        {get_media_config(1), "GET", "/v1/media/config", std::nullopt},
        {create_screen_intent(2, kYurn, kKey), "POST", "/v1/yurns/" + kYurnPath + "/screen/intents",
         R"({"request_id":")" + kKey + R"(","role":"sharer"})"},
        {create_screen_intent(3, kYurn, kKey, "share-9"), "POST", "/v1/yurns/" + kYurnPath + "/screen/intents",
         R"({"request_id":")" + kKey + R"(","role":"viewer","share_id":"share-9","view_mode":"preview"})"},
        {create_screen_intent_with_audio(4, kYurn, kKey), "POST", "/v1/yurns/" + kYurnPath + "/screen/intents",
         R"({"audio":true,"request_id":")" + kKey + R"(","role":"sharer"})"},
        {get_screen_intent(5, kIntent), "GET", "/v1/screen/intents/" + kIntentPath, std::nullopt},
        {renew_screen_lease(6, kIntent, 41), "PUT", "/v1/screen/intents/" + kIntentPath + "/lease",
         R"({"sequence":41})"},
        {set_screen_publication(7, kIntent, 42), "PUT", "/v1/screen/intents/" + kIntentPath + "/publication",
         R"({"publish_allowed":true,"sequence":42})"},
        {delete_screen_intent(8, kIntent), "DELETE", "/v1/screen/intents/" + kIntentPath, std::nullopt},
        {set_screen_view(9, kIntent, 43, true), "PUT", "/v1/screen/intents/" + kIntentPath + "/view",
         R"({"mode":"full","sequence":43})"},
        {create_server_test(10, kYurn, kKey), "POST", "/v1/yurns/" + kYurnPath + "/voice-tests", key_body},
        {get_server_test(11, kIntent), "GET", "/v1/voice-tests/" + kIntentPath, std::nullopt},
        {renew_server_test_lease(12, kIntent, 44), "PUT", "/v1/voice-tests/" + kIntentPath + "/lease",
         R"({"sequence":44})"},
        {set_server_test_publication(13, kIntent, 45), "PUT", "/v1/voice-tests/" + kIntentPath + "/publication",
         R"({"publish_allowed":true,"sequence":45})"},
        {delete_server_test(14, kIntent), "DELETE", "/v1/voice-tests/" + kIntentPath, std::nullopt},
        {create_voice_intent(15, kYurn, kKey), "POST", "/v1/yurns/" + kYurnPath + "/voice/intents", key_body},
        {get_voice_intent(16, kIntent), "GET", "/v1/voice/intents/" + kIntentPath, std::nullopt},
        {renew_voice_lease(17, kIntent, 46), "PUT", "/v1/voice/intents/" + kIntentPath + "/lease",
         R"({"sequence":46})"},
        {set_voice_publication(18, kIntent, 18446744073709551615ull, true), "PUT",
         "/v1/voice/intents/" + kIntentPath + "/publication",
         R"({"publish_allowed":true,"sequence":18446744073709551615})"},
        {report_voice_activity(19, kIntent, 47, 9, true, false), "PUT",
         "/v1/voice/intents/" + kIntentPath + "/activity",
         R"({"capture_active":true,"publication_sequence":9,"sequence":47,"speaking":false})"},
        {delete_voice_intent(20, kIntent), "DELETE", "/v1/voice/intents/" + kIntentPath, std::nullopt},
    };
}

class MediaApiTest : public testing::Test {
protected:
    MediaReplied execute(const MediaRequest& request, std::uint64_t reply_id = kReplyId) {
        return execute_media_request(worker, Media{request, reply_id});
    }

    // Every kind reads its one id; the create kinds the Yurn id, the others the intent id.
    static MediaRequest with_id(MediaRequest request, const std::string& id) {
        if (!request.yurn_id.empty()) request.yurn_id = id;
        if (!request.intent_id.empty()) request.intent_id = id;
        return request;
    }

    ManualClock clock{kNow};
    FakeService service{FakeService::Tls::On, clocked(clock)};
    HttpClient client = trusting(service);
    ServiceUrl origin = origin_of(service);
    test::TempDir data;
    MemoryCredentialStore secrets;
    SessionStore store = make_session_store(data.path(), origin.origin(), secrets);
    std::optional<Session> session = a_session();
    bool renewed_unsaved = false;
    bool session_check = false;
    std::atomic<bool> sign_out_requested{false};
    WorkerSession worker{client, origin, store, session, false, renewed_unsaved, session_check, sign_out_requested, clock};
};

TEST_F(MediaApiTest, EveryKindSendsItsMethodPathAndBodyAndReturnsStatusAndBody) {
    const auto cases = every_kind();
    ASSERT_EQ(cases.size(), media_request_kind_count + 1u);
    unsigned status = 200;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.request.kind) << " " << c.path);
        // Each route answers with its own status and body, so a mixed-up reply would show.
        ++status;
        if (status == 204) status = 206;  // 204 and 205 carry no body
        const json answer{{"kind", c.request.kind}, {"id", c.request.id}};
        service.on(c.method, c.path).respond(status, answer.dump());
        const std::size_t before = service.requests().size();

        const MediaReplied reply = execute(c.request, 1000 + c.request.id);
        EXPECT_EQ(reply.reply_id, 1000 + c.request.id);
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, answer);

        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.path);
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
        if (c.body) {
            EXPECT_EQ(sent.body, *c.body);
            EXPECT_EQ(sent.header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(sent.body, "");
            EXPECT_FALSE(sent.header("Content-Type"));
        }
    }
    EXPECT_FALSE(session_check);
}

TEST_F(MediaApiTest, FlagsAreSentAsTheyAre) {
    struct Case {
        MediaRequest request;
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {set_screen_view(1, "i", 3, false), "/v1/screen/intents/i/view", R"({"mode":"preview","sequence":3})"},
        {set_voice_publication(2, "i", 4, false), "/v1/voice/intents/i/publication",
         R"({"publish_allowed":false,"sequence":4})"},
        {report_voice_activity(3, "i", 5, 6, false, true), "/v1/voice/intents/i/activity",
         R"({"capture_active":false,"publication_sequence":6,"sequence":5,"speaking":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        service.on("PUT", c.path).respond(200, "{}");
        EXPECT_EQ(execute(c.request).status, 200);
        const auto sent = service.requests("PUT", c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
    }
}

TEST_F(MediaApiTest, FieldsOtherKindsUseAreNotSent) {
    // A screen or test publication always allows publishing, whatever the request holds.
    MediaRequest screen = set_screen_publication(1, "i", 3);
    screen.publish_allowed = false;
    screen.full = true;
    screen.share_id = "s";
    service.on("PUT", "/v1/screen/intents/i/publication").respond(200, "{}");
    EXPECT_EQ(execute(screen).status, 200);
    EXPECT_EQ(service.requests().back().body, R"({"publish_allowed":true,"sequence":3})");

    MediaRequest test = set_server_test_publication(2, "t", 4);
    test.publish_allowed = false;
    service.on("PUT", "/v1/voice-tests/t/publication").respond(200, "{}");
    EXPECT_EQ(execute(test).status, 200);
    EXPECT_EQ(service.requests().back().body, R"({"publish_allowed":true,"sequence":4})");

    MediaRequest create = create_voice_intent(3, "y", "k");
    create.share_id = "s";
    create.sequence = 9;
    service.on("POST", "/v1/yurns/y/voice/intents").respond(201, "{}");
    EXPECT_EQ(execute(create).status, 201);
    EXPECT_EQ(service.requests().back().body, R"({"request_id":"k"})");
}

TEST_F(MediaApiTest, SignedOutAnswersEveryKind401WithoutARequest) {
    session.reset();
    for (const KindCase& c : every_kind()) {
        SCOPED_TRACE(int(c.request.kind));
        const MediaReplied reply = execute(c.request, c.request.id);
        EXPECT_EQ(reply, (MediaReplied{c.request.id, 401, nullptr}));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(MediaApiTest, SignOutFlagAnswers401BeforeAnyRenewalOrRequest) {
    // Due for renewal, so anything but the flag first would send a refresh.
    session->expires_at = kNow + 1'000;
    sign_out_requested = true;
    for (const KindCase& c : every_kind()) {
        SCOPED_TRACE(int(c.request.kind));
        session_check = false;
        EXPECT_EQ(execute(c.request), (MediaReplied{kReplyId, 401, nullptr}));
        EXPECT_TRUE(session_check);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(session->token, "tok-1");
    EXPECT_FALSE(session->pending_renewal);

    // Also with a refused id: the flag comes first.
    EXPECT_EQ(execute(get_voice_intent(1, "..")).status, 401);
}

TEST_F(MediaApiTest, IdsThatCannotBeOneSegmentAreRefusedLocallyWith400) {
    // Due for renewal as well: a refused request renews nothing.
    session->expires_at = kNow + 1'000;
    for (const KindCase& c : every_kind()) {
        if (c.request.kind == 0) continue;  // reads no id
        for (const std::string bad : {"", ".", ".."}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(c.request.kind) << " id '" << bad << "'");
            EXPECT_EQ(execute(with_id(c.request, bad)), (MediaReplied{kReplyId, 400, nullptr}));
        }
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(session_check);

    // Dots inside an id are just characters.
    session = a_session();
    service.on("GET", "/v1/voice/intents/...").respond(200, "{}");
    EXPECT_EQ(execute(get_voice_intent(1, "...")).status, 200);
}

TEST_F(MediaApiTest, UnknownKindIsRefusedLocally) {
    for (std::uint8_t kind : {std::uint8_t{19}, std::uint8_t{255}}) {
        MediaRequest request = get_media_config(1);
        request.kind = kind;
        EXPECT_FALSE(media_request_kind(request));
        EXPECT_EQ(execute(request), (MediaReplied{kReplyId, 400, nullptr}));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(MediaApiTest, AnswerBodiesUpToTheLimitAreParsedAsAnyJsonValue) {
    // A JSON string padded with spaces to exactly the limit, and one byte more.
    std::string exact = R"({"a":"x"})";
    exact.append(kMediaAnswerBodyLimit - exact.size(), ' ');
    ASSERT_EQ(exact.size(), 65'536u);
    const std::string over = exact + " ";

    struct Case {
        std::string body;
        json expected;
    };
    const Case cases[] = {
        {exact, json{{"a", "x"}}},
        {over, nullptr},
        {"", nullptr},
        {"not json", nullptr},
        {R"({"a":1} {"b":2})", nullptr},
        {"{\"a\":\"\xff\"}", nullptr},  // not UTF-8
        {"7", 7},
        {R"("text")", "text"},
        {"[1,2]", json::array({1, 2})},
        {"null", nullptr},
        {std::string(127, '[') + std::string(127, ']'), json::parse(std::string(127, '[') + std::string(127, ']'))},
        {std::string(128, '[') + std::string(128, ']'), nullptr},
        {R"({"a":"[[[[)" + std::string(200, '[') + R"("})", json{{"a", "[[[[" + std::string(200, '[')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 30) + " (" + std::to_string(c.body.size()) + " bytes)");
        service.on("GET", "/v1/media/config").respond(200, c.body);
        const MediaReplied reply = execute(get_media_config(1));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.expected);
    }
}

TEST_F(MediaApiTest, AnyStatusIsDeliveredAsItCame) {
    struct Case {
        unsigned status;
        std::string body;
        json expected;
    };
    const Case cases[] = {
        {204, "", nullptr},
        {302, R"({"moved":true})", json{{"moved", true}}},
        {404, R"({"error":"gone"})", json{{"error", "gone"}}},
        {409, "conflict", nullptr},
        {503, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A redirect is handed back, not followed.
        service.on("DELETE", "/v1/voice/intents/i").respond(c.status, c.body, {{"Location", service.url("v1/me")}});
        const MediaReplied reply = execute(delete_voice_intent(1, "i"));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.expected);
    }
    EXPECT_TRUE(service.requests("GET", "/v1/me").empty());
    EXPECT_FALSE(session_check);
}

TEST_F(MediaApiTest, Answer401SetsTheSessionCheckAndIsStillDelivered) {
    service.on("GET", "/v1/voice/intents/i").respond(401, R"({"error":"unauthorized"})");
    const MediaReplied reply = execute(get_voice_intent(1, "i"));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, (json{{"error", "unauthorized"}}));
    EXPECT_TRUE(session_check);
}

TEST_F(MediaApiTest, NoAnswerIsStatusZeroAndACutBodyKeepsItsStatus) {
    service.on("PUT", "/v1/voice/intents/i/lease").close();
    EXPECT_EQ(execute(renew_voice_lease(1, "i", 2)), (MediaReplied{kReplyId, 0, nullptr}));

    service.on("PUT", "/v1/voice/intents/i/lease").respond_partially(200, R"({"lease":)", 64, 50ms);
    EXPECT_EQ(execute(renew_voice_lease(1, "i", 2)), (MediaReplied{kReplyId, 200, nullptr}));
    EXPECT_FALSE(session_check);
}

TEST_F(MediaApiTest, ServiceThatNeverAnswersGivesStatusZeroAfterTheTimeOut) {
    HttpClient quick = trusting(service, 300ms);
    WorkerSession impatient{quick, origin, store, session, false, renewed_unsaved, session_check, sign_out_requested, clock};
    service.on("POST", "/v1/yurns/y/voice/intents").hold();
    EXPECT_EQ(execute_media_request(impatient, Media{create_voice_intent(1, "y", "k"), 5}),
              (MediaReplied{5, 0, nullptr}));
}

class MediaRenewalTest : public MediaApiTest {
protected:
    void SetUp() override {
        service.on("POST", "/v1/auth/refresh").respond(200, renewed_answer());
        service.on("GET", "/v1/voice/intents/i").respond(200, "{}");
    }
    std::vector<RecordedRequest> refreshes() const { return service.requests("POST", "/v1/auth/refresh"); }
    std::vector<RecordedRequest> media() const { return service.requests("GET", "/v1/voice/intents/i"); }
};

TEST_F(MediaRenewalTest, SessionExpiringWithinTheWindowIsRenewedFirst) {
    session->expires_at = kNow + 119'000;
    EXPECT_EQ(execute(get_voice_intent(1, "i")).status, 200);
    ASSERT_EQ(refreshes().size(), 1u);
    ASSERT_EQ(media().size(), 1u);
    EXPECT_EQ(media()[0].header("Authorization"), "Bearer tok-2");
    EXPECT_EQ(session->token, "tok-2");
    EXPECT_FALSE(session_check);
}

TEST_F(MediaRenewalTest, SessionExpiringLaterIsUsedAsItIs) {
    session->expires_at = kNow + 121'000;
    EXPECT_EQ(execute(get_voice_intent(1, "i")).status, 200);
    EXPECT_TRUE(refreshes().empty());
    ASSERT_EQ(media().size(), 1u);
    EXPECT_EQ(media()[0].header("Authorization"), "Bearer tok-1");
}

TEST_F(MediaRenewalTest, PendingAttemptOrUnsavedRenewalRenewsEvenAFreshSession) {
    session->pending_renewal = RenewalAttempt{"0f0e0d0c-0b0a-4908-8706-050403020100", kNow - 1'000};
    EXPECT_EQ(execute(get_voice_intent(1, "i")).status, 200);
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(json::parse(refreshes()[0].body).at("request_id"), "0f0e0d0c-0b0a-4908-8706-050403020100");
    EXPECT_EQ(media().back().header("Authorization"), "Bearer tok-2");
}

TEST_F(MediaRenewalTest, FailedRenewalAnswers401WithoutTheRequest) {
    struct Case {
        const char* name;
        unsigned refresh_status;  // 0: the refresh gets no answer
    };
    for (const Case c : {Case{"refused", 401}, Case{"unreachable", 0}, Case{"server error", 500}}) {
        SCOPED_TRACE(c.name);
        session = a_session();
        session->expires_at = kNow + 10'000;
        session_check = false;
        if (c.refresh_status == 0)
            service.on("POST", "/v1/auth/refresh").close();
        else
            service.on("POST", "/v1/auth/refresh").respond(c.refresh_status);
        EXPECT_EQ(execute(get_voice_intent(1, "i")), (MediaReplied{kReplyId, 401, nullptr}));
        EXPECT_TRUE(session_check);
    }
    EXPECT_TRUE(media().empty());
}

TEST_F(MediaRenewalTest, SessionWithoutRefreshTokenNearExpiryAnswers401) {
    session->expires_at = kNow + 60'000;
    session->refresh_token.reset();
    EXPECT_EQ(execute(get_voice_intent(1, "i")), (MediaReplied{kReplyId, 401, nullptr}));
    EXPECT_TRUE(session_check);
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace yurn
