#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/read_cases.hpp"
#include "records/yurn_records.hpp"

namespace yurn {
namespace {

using K = JsonErrorKind;

const auto yurns = &test::bytes_outcome<Yurns>;
const auto joined = &test::bytes_outcome<Joined>;
const auto invitation = &test::bytes_outcome<Invitation>;
const auto codes = &test::bytes_outcome<Codes>;
const auto share_code = &test::bytes_outcome<ShareCode>;
const auto bans = &test::bytes_outcome<Bans>;
const auto members = &test::bytes_outcome<Members>;

const std::string invite = R"({"id":"i1","code":"JOIN-1","expiresAt":5,"yurn_id":"y1"})";

const test::ReadCase yurn_cases[] = {
    {"yurns", R"({"yurns":[{"id":"a","name":"A"},{"id":"b","name":"B","owner":true,"colour":3}]})", yurns, {}},
    {"yurns empty", R"({"yurns":[]})", yurns, {}},
    {"yurns missing", R"({})", yurns, K::MissingKey, "\"yurns\""},
    {"yurns null", R"({"yurns":null})", yurns, K::WrongKind, "\"yurns\""},
    {"yurns as an object", R"({"yurns":{"id":"a","name":"A"}})", yurns, K::WrongKind, "\"yurns\""},
    {"yurns twice", R"({"yurns":[],"yurns":[]})", yurns, K::DuplicateKey, "\"yurns\""},
    {"yurn id as a number", R"({"yurns":[{"id":5,"name":"A"}]})", yurns, K::WrongKind, "\"id\""},
    {"one bad yurn fails the list", R"({"yurns":[{"id":"a","name":"A"},{"id":"b"}]})", yurns, K::MissingKey, "\"name\""},
    {"yurn owner null", R"({"yurns":[{"id":"a","name":"A","owner":null}]})", yurns, K::WrongKind, "\"owner\""},
    {"yurn owner as text", R"({"yurns":[{"id":"a","name":"A","owner":"true"}]})", yurns, K::WrongKind, "\"owner\""},
    {"yurn array form", R"({"yurns":[["a","A"],["b","B",true]]})", yurns, {}},
    {"yurns trailing bytes", R"({"yurns":[]},)", yurns, K::TrailingCharacters},

    {"joined", R"({"yurn":{"id":"a","name":"A","owner":false}})", joined, {}},
    {"joined lacking name", R"({"yurn":{"id":"a"}})", joined, K::MissingKey, "\"name\""},
    {"joined lacking yurn", R"({"id":"a","name":"A"})", joined, K::MissingKey, "\"yurn\""},
    {"joined yurn null", R"({"yurn":null})", joined, K::WrongKind, "\"yurn\""},

    {"invitation", invite, invitation, {}},
    {"invitation expiry null", R"({"id":"i","code":"c","expiresAt":null,"yurn_id":"y"})", invitation, {}},
    {"invitation without expiry", R"({"id":"i","code":"c","yurn_id":"y"})", invitation, {}},
    {"invitation expiry as a string", R"({"id":"i","code":"c","expiresAt":"5","yurn_id":"y"})", invitation, K::WrongKind, "\"expiresAt\""},
    {"invitation expiry with a fraction", R"({"id":"i","code":"c","expiresAt":5.5,"yurn_id":"y"})", invitation, K::WrongKind, "\"expiresAt\""},
    {"invitation lacking id", R"({"code":"c","yurn_id":"y"})", invitation, K::MissingKey, "\"id\""},
    {"invitation lacking code", R"({"id":"i","yurn_id":"y"})", invitation, K::MissingKey, "\"code\""},
    {"invitation lacking yurn id", R"({"id":"i","code":"c"})", invitation, K::MissingKey, "\"yurn_id\""},
    {"invitation code twice", R"({"id":"i","code":"c","code":"d","yurn_id":"y"})", invitation, K::DuplicateKey, "\"code\""},
    {"invitation array form", R"(["i","c",null,"y"])", invitation, {}},
    {"invitation array form lacking expiry", R"(["i","c"])", invitation, K::MissingKey, "\"expiresAt\""},

    {"codes", R"({"invitations":[{"id":"c1","expiresAt":7,"active":true},{"id":"c2","active":false}]})", codes, {}},
    {"codes empty", R"({"invitations":[]})", codes, {}},
    {"codes missing", R"({"codes":[]})", codes, K::MissingKey, "\"invitations\""},
    {"code without active", R"({"invitations":[{"id":"c1","expiresAt":7}]})", codes, K::MissingKey, "\"active\""},
    {"code active null", R"({"invitations":[{"id":"c1","active":null}]})", codes, K::WrongKind, "\"active\""},
    {"code active as a number", R"({"invitations":[{"id":"c1","active":1}]})", codes, K::WrongKind, "\"active\""},

    {"share code", R"({"current_id":"i1","invitation":)" + invite + "}", share_code, {}},
    {"share code with neither key", R"({})", share_code, {}},
    {"share code both null", R"({"current_id":null,"invitation":null})", share_code, {}},
    {"share code invitation lacking code", R"({"invitation":{"id":"i","yurn_id":"y"}})", share_code, K::MissingKey, "\"code\""},
    {"share code current id as a number", R"({"current_id":1})", share_code, K::WrongKind, "\"current_id\""},

    {"bans", R"({"bans":[{"id":"p","name":"P","since":1}]})", bans, {}},
    {"bans empty", R"({"bans":[]})", bans, {}},
    {"bans missing", R"({"banned":[]})", bans, K::MissingKey, "\"bans\""},
    {"banned lacking name", R"({"bans":[{"id":"p"}]})", bans, K::MissingKey, "\"name\""},
    {"banned name null", R"({"bans":[{"id":"p","name":null}]})", bans, K::WrongKind, "\"name\""},

    {"members", R"({"members":[{"id":"m","name":"M","owner":true},{"id":"n","name":"N"}]})", members, {}},
    {"members empty", R"({"members":[]})", members, {}},
    {"members missing", R"({})", members, K::MissingKey, "\"members\""},
    {"member owner null", R"({"members":[{"id":"m","name":"M","owner":null}]})", members, K::WrongKind, "\"owner\""},
    {"member lacking id", R"({"members":[{"name":"M"}]})", members, K::MissingKey, "\"id\""},
};

class YurnReadCase : public ::testing::TestWithParam<test::ReadCase> {};

TEST_P(YurnReadCase, FollowsTheRules) { test::expect_read_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(YurnRecords, YurnReadCase, ::testing::ValuesIn(yurn_cases), test::CaseName());

TEST(YurnRecord, OwnerDefaultsToFalse) {
    auto read = read_json<Yurns>(R"({"yurns":[{"id":"a","name":"A"},{"name":"B","owner":true,"id":"b"}]})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->yurns, (std::vector<Yurn>{{"a", "A", false}, {"b", "B", true}}));
}

TEST(InvitationRecord, ExpiryIsOptional) {
    auto with = read_json<Invitation>(invite);
    ASSERT_TRUE(with.ok()) << with.error().describe();
    EXPECT_EQ(*with, (Invitation{"i1", "JOIN-1", 5, "y1"}));
    for (const char* text : {R"({"id":"i","code":"c","expiresAt":null,"yurn_id":"y"})", R"({"id":"i","code":"c","yurn_id":"y"})"}) {
        auto without = read_json<Invitation>(text);
        ASSERT_TRUE(without.ok()) << without.error().describe();
        EXPECT_EQ(*without, (Invitation{"i", "c", std::nullopt, "y"})) << text;
    }
}

TEST(ShareCodeRecord, NeitherKeyMeansNoShareCode) {
    auto none = read_json<ShareCode>(R"({"unrelated":1})");
    ASSERT_TRUE(none.ok()) << none.error().describe();
    EXPECT_EQ(*none, ShareCode{});

    auto some = read_json<ShareCode>(R"({"invitation":)" + invite + R"(,"current_id":"i1"})");
    ASSERT_TRUE(some.ok()) << some.error().describe();
    EXPECT_EQ(some->current_id, "i1");
    EXPECT_EQ(some->invitation, (Invitation{"i1", "JOIN-1", 5, "y1"}));
}

TEST(CodesRecord, ReadsEachCode) {
    auto read = read_json<Codes>(R"({"invitations":[{"id":"c1","expiresAt":-7,"active":true},{"active":false,"id":"c2"}]})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->invitations, (std::vector<CodeMetadata>{{"c1", -7, true}, {"c2", std::nullopt, false}}));
}

TEST(MemberRecord, WritesAndReadsBackItsThreeKeys) {
    const std::vector<Member> list{{"m-1", "Grace \"G\"", true}, {"m-2", "Lin", false}};
    auto written = write_json(Members{list});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, R"({"members":[{"id":"m-1","name":"Grace \"G\"","owner":true},{"id":"m-2","name":"Lin","owner":false}]})");
    auto back = read_json<Members>(*written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(back->members, list);
}

TEST(MemberRecord, RosterListReadsFromAParsedValue) {
    const auto event = nlohmann::json::parse(R"({"type":"roster","members":[{"id":"a","name":"A"},["b","B",true]]})");
    auto roster = read_json_list<Member>(event.at("members"));
    ASSERT_TRUE(roster.ok()) << roster.error().describe();
    EXPECT_EQ(*roster, (std::vector<Member>{{"a", "A", false}, {"b", "B", true}}));

    EXPECT_FALSE(read_json_list<Member>(nlohmann::json::parse(R"([{"id":"a","name":"A"},{"id":"b"}])")).ok());
    EXPECT_FALSE(read_json_list<Member>(nlohmann::json::parse(R"({"id":"a","name":"A"})")).ok());
}

TEST(FindYurn, GivesTheFirstMatchByExactId) {
    const std::vector<Yurn> list{{"a", "First", false}, {"b", "Bee", true}, {"a", "Second", true}};
    const Yurn* found = find_yurn(list, "a");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &list[0]);
    EXPECT_EQ(find_yurn(list, "b"), &list[1]);
    for (const char* missing : {"A", "", "a ", "ab"}) {
        EXPECT_EQ(find_yurn(list, missing), nullptr) << missing;
        EXPECT_FALSE(has_yurn(list, missing)) << missing;
    }
    EXPECT_TRUE(has_yurn(list, "b"));
    const std::vector<Yurn> none;
    EXPECT_EQ(find_yurn(none, "a"), nullptr);
}

}  // namespace
}  // namespace yurn
