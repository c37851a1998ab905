#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "records/read_cases.hpp"
#include "records/account_records.hpp"

namespace yurn {
namespace {

using K = JsonErrorKind;

const std::string user = R"("user":{"id":"u1","name":"Ada"})";
const std::string session_tail = R"("token":"t","expiresAt":1700000000000)";
const std::string minimal_session = "{" + user + "," + session_tail + "}";

const auto session = &test::bytes_outcome<Session>;
const auto start = &test::bytes_outcome<Start>;
const auto user_record = &test::bytes_outcome<User>;

const test::ReadCase account_cases[] = {
    {"session minimal", minimal_session, session, {}},
    {"session lacking user", "{" + session_tail + "}", session, K::MissingKey, "\"user\""},
    {"session lacking token", "{" + user + R"(,"expiresAt":1})", session, K::MissingKey, "\"token\""},
    {"session lacking expiresAt", "{" + user + R"(,"token":"t"})", session, K::MissingKey, "\"expiresAt\""},
    {"session key in another case", "{" + user + R"(,"token":"t","expiresat":1})", session, K::MissingKey, "\"expiresAt\""},
    {"user lacking id", R"({"user":{"name":"Ada"},)" + session_tail + "}", session, K::MissingKey, "\"id\""},
    {"user lacking name", R"({"user":{"id":"u1"},)" + session_tail + "}", session, K::MissingKey, "\"name\""},
    {"user id as a number", R"({"user":{"id":5,"name":"Ada"},)" + session_tail + "}", session, K::WrongKind, "\"id\""},
    {"user as null", R"({"user":null,)" + session_tail + "}", session, K::WrongKind, "\"user\""},
    {"token as a number", "{" + user + R"(,"token":7,"expiresAt":1})", session, K::WrongKind, "\"token\""},
    {"expiresAt as a string", "{" + user + R"(,"token":"t","expiresAt":"1700000000000"})", session, K::WrongKind, "\"expiresAt\""},
    {"expiresAt with a fraction", "{" + user + R"(,"token":"t","expiresAt":1.5})", session, K::WrongKind, "\"expiresAt\""},
    {"expiresAt with an exponent", "{" + user + R"(,"token":"t","expiresAt":1e12})", session, K::WrongKind, "\"expiresAt\""},
    {"expiresAt beyond 64 bits", "{" + user + R"(,"token":"t","expiresAt":9223372036854775808})", session, K::OutOfRange, "\"expiresAt\""},
    {"expiresAt smallest", "{" + user + R"(,"token":"t","expiresAt":-9223372036854775808})", session, {}},
    {"token twice", "{" + user + R"(,"token":"t","token":"u","expiresAt":1})", session, K::DuplicateKey, "\"token\""},
    {"user twice", "{" + user + "," + user + "," + session_tail + "}", session, K::DuplicateKey, "\"user\""},
    {"unknown keys skipped", "{" + user + R"(,"scope":["a"],)" + session_tail + R"(,"scope":{"x":null}})", session, {}},
    {"refresh token null", "{" + user + "," + session_tail + R"(,"refreshToken":null})", session, {}},
    {"refresh token as a flag", "{" + user + "," + session_tail + R"(,"refreshToken":false})", session, K::WrongKind, "\"refreshToken\""},
    {"refreshExpiresAt null", "{" + user + "," + session_tail + R"(,"refreshExpiresAt":null})", session, {}},
    {"refreshExpiresAt as a string", "{" + user + "," + session_tail + R"(,"refreshExpiresAt":"5"})", session, K::WrongKind, "\"refreshExpiresAt\""},
    {"session id as a number", "{" + user + "," + session_tail + R"(,"session_id":12})", session, K::WrongKind, "\"session_id\""},
    {"pending renewal null", "{" + user + "," + session_tail + R"(,"pending_renewal":null})", session, {}},
    {"pending renewal lacking request id", "{" + user + "," + session_tail + R"(,"pending_renewal":{"started_at":1}})", session, K::MissingKey, "\"request_id\""},
    {"pending renewal lacking started_at", "{" + user + "," + session_tail + R"(,"pending_renewal":{"request_id":"r"}})", session, K::MissingKey, "\"started_at\""},
    {"pending renewal started_at as a string", "{" + user + "," + session_tail + R"(,"pending_renewal":{"request_id":"r","started_at":"1"}})", session, K::WrongKind, "\"started_at\""},
    {"pending renewal as text", "{" + user + "," + session_tail + R"(,"pending_renewal":"r"})", session, K::WrongKind, "\"pending_renewal\""},
    {"whitespace around", " \r\n\t" + minimal_session + "\n ", session, {}},
    {"second value after", minimal_session + "{}", session, K::TrailingCharacters},
    {"cut off", minimal_session.substr(0, minimal_session.size() - 1), session, K::EndOfInput},
    {"session as a string", R"("token")", session, K::WrongKind},
    {"session array form", R"([["u1","Ada"],"t",1,null,null,null,null])", session, {}},
    {"session array form lacking pending renewal", R"([["u1","Ada"],"t",1,null,null,null])", session, K::MissingKey, "\"pending_renewal\""},
    {"session array form with too many values", R"([["u1","Ada"],"t",1,null,null,null,null,1])", session, K::WrongKind, "Session"},

    {"user with an extra key", R"({"id":"u1","name":"Ada","avatar_url":"https://a/x.png"})", user_record, {}},
    {"user lacking name alone", R"({"id":"u1"})", user_record, K::MissingKey, "\"name\""},
    {"user name in another case", R"({"id":"u1","Name":"Ada"})", user_record, K::MissingKey, "\"name\""},

    {"start", R"({"flow_id":"f","browser_url":"https://s/b","expiresAt":5,"poll":2})", start, {}},
    {"start lacking flow id", R"({"browser_url":"https://s/b","expiresAt":5})", start, K::MissingKey, "\"flow_id\""},
    {"start lacking browser url", R"({"flow_id":"f","expiresAt":5})", start, K::MissingKey, "\"browser_url\""},
    {"start lacking expiresAt", R"({"flow_id":"f","browser_url":"u"})", start, K::MissingKey, "\"expiresAt\""},
    {"start expiresAt as a string", R"({"flow_id":"f","browser_url":"u","expiresAt":"5"})", start, K::WrongKind, "\"expiresAt\""},
    {"start flow id twice", R"({"flow_id":"f","flow_id":"g","browser_url":"u","expiresAt":5})", start, K::DuplicateKey, "\"flow_id\""},
};

class AccountReadCase : public ::testing::TestWithParam<test::ReadCase> {};

TEST_P(AccountReadCase, FollowsTheRules) { test::expect_read_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(AccountRecords, AccountReadCase, ::testing::ValuesIn(account_cases), test::CaseName());

Session full_session() {
    Session s;
    s.user = {"u-1", "Ada Lovelace"};
    s.token = "acc.tok";
    s.expires_at = 1700000000000;
    s.refresh_token = "ref.tok";
    s.refresh_expires_at = 1702592000000;
    s.session_id = "sess-9";
    return s;
}

TEST(SessionWriter, WithoutRenewalEndsWithTheSessionId) {
    const std::string written = write_session(full_session());
    EXPECT_EQ(written, R"({"user":{"id":"u-1","name":"Ada Lovelace"},"token":"acc.tok","expiresAt":1700000000000,)"
                       R"("refreshToken":"ref.tok","refreshExpiresAt":1702592000000,"session_id":"sess-9"})");
    auto back = read_json<Session>(written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, full_session());
}

TEST(SessionWriter, PendingRenewalIsTheSeventhKey) {
    Session s = full_session();
    s.pending_renewal = RenewalAttempt{"6f1c2a4e-93b1-4d7a-8c55-0e2f7b9d1a33", 1700000100000};
    const std::string written = write_session(s);
    EXPECT_EQ(written, R"({"user":{"id":"u-1","name":"Ada Lovelace"},"token":"acc.tok","expiresAt":1700000000000,)"
                       R"("refreshToken":"ref.tok","refreshExpiresAt":1702592000000,"session_id":"sess-9",)"
                       R"("pending_renewal":{"request_id":"6f1c2a4e-93b1-4d7a-8c55-0e2f7b9d1a33","started_at":1700000100000}})");
    auto back = read_json<Session>(written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, s);
}

TEST(SessionWriter, AbsentValuesAreNullAndStayAbsent) {
    Session s;
    s.user = {"u", "n"};
    s.token = "t";
    s.expires_at = -5;
    const std::string expected = R"({"user":{"id":"u","name":"n"},"token":"t","expiresAt":-5,)"
                                 R"("refreshToken":null,"refreshExpiresAt":null,"session_id":null})";
    EXPECT_EQ(write_session(s), expected);

    // Null, a missing key and the written form all read as the same session, and write back alike.
    for (const std::string& text : {expected, std::string(R"({"user":{"id":"u","name":"n"},"token":"t","expiresAt":-5})"),
                                    std::string(R"({"pending_renewal":null,"session_id":null,"expiresAt":-5,"token":"t",)"
                                                R"("refreshExpiresAt":null,"user":{"name":"n","id":"u"},"refreshToken":null})")}) {
        auto back = read_json<Session>(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().describe();
        EXPECT_EQ(*back, s) << text;
        EXPECT_EQ(write_session(*back), expected);
    }
}

TEST(SessionWriter, TextsAreEscapedAndKeptWhole) {
    Session s;
    s.user = {"id\"\\", "Zoë \xF0\x9F\x8E\xA7\x7F"};
    s.token = "a\tb\nc\x01";
    s.expires_at = 0;
    s.session_id = "";
    const std::string written = write_session(s);
    EXPECT_EQ(written, "{\"user\":{\"id\":\"id\\\"\\\\\",\"name\":\"Zo\xC3\xAB \xF0\x9F\x8E\xA7\x7F\"},"
                       "\"token\":\"a\\tb\\nc\\u0001\",\"expiresAt\":0,\"refreshToken\":null,\"refreshExpiresAt\":null,"
                       "\"session_id\":\"\"}");
    auto back = read_json<Session>(written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, s);
}

TEST(SessionReader, ParsedAnswerReadsLikeItsBytes) {
    const std::string body = R"({"user":{"id":"u","name":"n","avatar":null},"token":"t","expiresAt":9,)"
                             R"("refreshToken":"r","refreshExpiresAt":10,"session_id":"s","issued":[1,2]})";
    auto from_bytes = read_json<Session>(body);
    auto from_value = read_json_value<Session>(nlohmann::json::parse(body));
    ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().describe();
    ASSERT_TRUE(from_value.ok()) << from_value.error().describe();
    EXPECT_EQ(*from_bytes, *from_value);
    EXPECT_EQ(from_bytes->refresh_token, "r");
    EXPECT_EQ(from_bytes->refresh_expires_at, 10);
    EXPECT_EQ(from_bytes->session_id, "s");
    EXPECT_FALSE(from_bytes->pending_renewal);
}

TEST(StartRecord, ReadsItsThreeKeys) {
    auto read = read_json<Start>(R"({"expiresAt":1700000600000,"browser_url":"https://yurn.test/signin?f=1","flow_id":"flow-7"})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (Start{"flow-7", "https://yurn.test/signin?f=1", 1700000600000}));
}

TEST(RenewalAttemptRecord, NewAttemptHasAFreshVersion4Id) {
    const RenewalAttempt a = new_renewal_attempt(1234);
    const RenewalAttempt b = new_renewal_attempt(1234);
    EXPECT_EQ(a.started_at, 1234);
    EXPECT_NE(a.request_id, b.request_id);
    ASSERT_EQ(a.request_id.size(), 36u);
    for (std::size_t i = 0; i < a.request_id.size(); ++i) {
        const char c = a.request_id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c, '-') << i;
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a.request_id;
    }
    EXPECT_EQ(a.request_id[14], '4');
    EXPECT_NE(std::string("89ab").find(a.request_id[19]), std::string::npos) << a.request_id;
}

}  // namespace
}  // namespace yurn
