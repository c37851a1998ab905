#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/read_cases.hpp"
#include "records/presence_records.hpp"

namespace yurn {
namespace {

using K = JsonErrorKind;
using nlohmann::json;

const auto person = &test::value_outcome<Person>;
const auto presence = &test::value_outcome<YurnPresence>;
const auto participant = &test::value_outcome<Participant>;
const auto share = &test::value_outcome<Share>;
const auto metadata = &test::value_outcome<Metadata>;

const std::string a_share = R"({"share_id":"0f8fad5b-d9cb-469f-a165-70867728950e","user_id":"u","name":"N",)"
                            R"("state":"active","track_id":"TR_1","audio_track_id":null,"connection_generation":3})";

const test::ReadCase presence_cases[] = {
    {"person", R"({"name":"Ada","id":"u1","status":"active","avatar":"x"})", person, {}},
    {"person lacking name", R"({"id":"u1","status":"active"})", person, K::MissingKey, "\"name\""},
    {"person lacking id", R"({"name":"Ada","status":"active"})", person, K::MissingKey, "\"id\""},
    {"person lacking status", R"({"name":"Ada","id":"u1"})", person, K::MissingKey, "\"status\""},
    {"person id as a number", R"({"name":"Ada","id":1,"status":"away"})", person, K::WrongKind, "\"id\""},
    {"person as text", R"("Ada")", person, K::WrongKind},

    {"presence without speaking keys", R"({"count":2,"yurn_id":"y","people":[]})", presence, {}},
    {"presence speaking ids null", R"({"count":2,"yurn_id":"y","people":[],"speaking_user_ids":null})", presence, K::WrongKind, "\"speaking_user_ids\""},
    {"presence freshness null", R"({"count":2,"yurn_id":"y","people":[],"speaking_fresh_until":null})", presence, K::WrongKind, "\"speaking_fresh_until\""},
    {"presence without people", R"({"count":2,"yurn_id":"y"})", presence, K::MissingKey, "\"people\""},
    {"presence people null", R"({"count":2,"yurn_id":"y","people":null})", presence, K::WrongKind, "\"people\""},
    {"presence without count", R"({"yurn_id":"y","people":[]})", presence, K::MissingKey, "\"count\""},
    {"presence count negative", R"({"count":-1,"yurn_id":"y","people":[]})", presence, K::OutOfRange, "\"count\""},
    {"presence count with a fraction", R"({"count":2.5,"yurn_id":"y","people":[]})", presence, K::WrongKind, "\"count\""},
    {"presence count as a string", R"({"count":"2","yurn_id":"y","people":[]})", presence, K::WrongKind, "\"count\""},
    {"presence freshness negative", R"({"count":0,"yurn_id":"y","people":[],"speaking_fresh_until":-5})", presence, {}},
    {"presence freshness with a fraction", R"({"count":0,"yurn_id":"y","people":[],"speaking_fresh_until":1.5})", presence, K::WrongKind, "\"speaking_fresh_until\""},
    {"presence speaking id as a number", R"({"count":0,"yurn_id":"y","people":[],"speaking_user_ids":["a",2]})", presence, K::WrongKind, "\"speaking_user_ids\""},
    {"presence person lacking status", R"({"count":1,"yurn_id":"y","people":[{"name":"A","id":"a"}]})", presence, K::MissingKey, "\"status\""},
    {"presence yurn id as a number", R"({"count":1,"yurn_id":7,"people":[]})", presence, K::WrongKind, "\"yurn_id\""},
    {"presence array form", R"([3,"y",[["A","a","away"]]])", presence, {}},
    {"presence array form in full", R"([3,"y",[],["a"],17])", presence, {}},
    {"presence array form lacking people", R"([3,"y"])", presence, K::MissingKey, "\"people\""},
    {"presence array form with too many values", R"([3,"y",[],[],1,2])", presence, K::WrongKind, "YurnPresence"},

    {"participant without participant id", R"({"user_id":"u","name":"N","state":"connected","microphone":"muted"})", participant, {}},
    {"participant id null", R"({"user_id":"u","participant_id":null,"name":"N","state":"connected","microphone":"muted"})", participant, K::WrongKind, "\"participant_id\""},
    {"participant without microphone", R"({"user_id":"u","name":"N","state":"connected"})", participant, K::MissingKey, "\"microphone\""},
    {"participant without state", R"({"user_id":"u","name":"N","microphone":"muted"})", participant, K::MissingKey, "\"state\""},
    {"participant without user id", R"({"name":"N","state":"connected","microphone":"muted"})", participant, K::MissingKey, "\"user_id\""},
    {"participant state as a number", R"({"user_id":"u","name":"N","state":1,"microphone":"muted"})", participant, K::WrongKind, "\"state\""},
    {"participant array form", R"(["u","p","N","connected","unmuted"])", participant, {}},
    {"participant array form short", R"(["u","p","N"])", participant, K::MissingKey, "\"state\""},

    {"share", a_share, share, {}},
    {"share without track ids", R"({"share_id":"s","user_id":"u","name":"N","state":"active","connection_generation":0})", share, {}},
    {"share lacking share id", R"({"user_id":"u","name":"N","state":"active","connection_generation":0})", share, K::MissingKey, "\"share_id\""},
    {"share lacking generation", R"({"share_id":"s","user_id":"u","name":"N","state":"active"})", share, K::MissingKey, "\"connection_generation\""},
    {"share generation negative", R"({"share_id":"s","user_id":"u","name":"N","state":"active","connection_generation":-1})", share, K::OutOfRange, "\"connection_generation\""},
    {"share track id as a number", R"({"share_id":"s","user_id":"u","name":"N","state":"active","track_id":5,"connection_generation":0})", share, K::WrongKind, "\"track_id\""},
    {"share array form", R"(["s","u","N","active",null,"A",9])", share, {}},
    {"share array form lacking track ids", R"(["s","u","N","active"])", share, K::MissingKey, "\"track_id\""},

    {"metadata without share", R"({"epoch":"e","revision":1,"yurn_id":"y","status":"ready"})", metadata, {}},
    {"metadata share null", R"({"epoch":"e","revision":1,"yurn_id":"y","status":"ready","share":null})", metadata, {}},
    {"metadata with share", R"({"epoch":"e","revision":1,"yurn_id":"y","status":"ready","share":)" + a_share + "}", metadata, {}},
    {"metadata revision negative", R"({"epoch":"e","revision":-1,"yurn_id":"y","status":"ready"})", metadata, K::OutOfRange, "\"revision\""},
    {"metadata revision with a fraction", R"({"epoch":"e","revision":2.5,"yurn_id":"y","status":"ready"})", metadata, K::WrongKind, "\"revision\""},
    {"metadata lacking epoch", R"({"revision":1,"yurn_id":"y","status":"ready"})", metadata, K::MissingKey, "\"epoch\""},
    {"metadata lacking status", R"({"epoch":"e","revision":1,"yurn_id":"y"})", metadata, K::MissingKey, "\"status\""},
    {"metadata share lacking state", R"({"epoch":"e","revision":1,"yurn_id":"y","status":"ready","share":{"share_id":"s","user_id":"u","name":"N","connection_generation":0}})", metadata, K::MissingKey, "\"state\""},
    {"metadata share as text", R"({"epoch":"e","revision":1,"yurn_id":"y","status":"ready","share":"s"})", metadata, K::WrongKind, "\"share\""},
};

class PresenceReadCase : public ::testing::TestWithParam<test::ReadCase> {};

TEST_P(PresenceReadCase, FollowsTheRules) { test::expect_read_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(PresenceRecords, PresenceReadCase, ::testing::ValuesIn(presence_cases), test::CaseName());

TEST(YurnPresenceRecord, DefaultsAndArrayFormReadAlike) {
    auto object = read_json_value<YurnPresence>(json::parse(R"({"people":[{"status":"away","id":"a","name":"A"}],"yurn_id":"y","count":9})"));
    auto array = read_json_value<YurnPresence>(json::parse(R"([9,"y",[["A","a","away"]]])"));
    ASSERT_TRUE(object.ok()) << object.error().describe();
    ASSERT_TRUE(array.ok()) << array.error().describe();
    const YurnPresence expected{9, "y", {{"A", "a", "away"}}, {}, 0};
    EXPECT_EQ(*object, expected);
    EXPECT_EQ(*array, expected);

    auto full = read_json_value<YurnPresence>(json::parse(R"([0,"y",[],["s1","s2"],-5])"));
    ASSERT_TRUE(full.ok()) << full.error().describe();
    EXPECT_EQ(full->speaking_user_ids, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(full->speaking_fresh_until, -5);
}

TEST(ParticipantRecord, ParticipantIdDefaultsToEmpty) {
    auto read = read_json_value<Participant>(json::parse(R"({"microphone":"unmuted","state":"connected","name":"N","user_id":"u"})"));
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (Participant{"u", "", "N", "connected", "unmuted"}));
}

// A valid presence list, changed by one case at a time.
std::vector<YurnPresence> valid_presence() {
    return {YurnPresence{2, "y1", {{"Ada", "u1", "active"}, {"Lin", "u2", "away"}}, {"u1"}, 100},
            YurnPresence{0, "y2", {}, {}, 0}};
}

std::vector<Person> people(std::size_t n) {
    std::vector<Person> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back({"P" + std::to_string(i), "u" + std::to_string(i), "active"});
    return list;
}

std::string repeat(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

struct PresenceLimitCase {
    const char* name;
    std::function<void(std::vector<YurnPresence>&)> change;
    bool invalid;
};

const PresenceLimitCase presence_limit_cases[] = {
    {"unchanged", [](auto&) {}, false},
    {"count unrelated to people", [](auto& l) { l[0].count = 0; l[1].count = 1000; }, false},
    {"status in capitals", [](auto& l) { l[0].people[0].status = "ACTIVE"; }, true},
    {"status capitalised", [](auto& l) { l[0].people[1].status = "Away"; }, true},
    {"status empty", [](auto& l) { l[0].people[1].status = ""; }, true},
    {"status other word", [](auto& l) { l[0].people[1].status = "idle"; }, true},
    {"status with a space", [](auto& l) { l[0].people[0].status = "active "; }, true},
    {"100 people", [](auto& l) { l[1].people = people(100); }, false},
    {"101 people", [](auto& l) { l[1].people = people(101); }, true},
    {"name of 256 bytes", [](auto& l) { l[0].people[0].name = std::string(256, 'n'); }, false},
    {"name of 257 bytes", [](auto& l) { l[0].people[0].name = std::string(257, 'n'); }, true},
    {"name of 128 two-byte characters", [](auto& l) { l[0].people[0].name = repeat("\xC3\xA9", 128); }, false},
    {"name of 129 two-byte characters", [](auto& l) { l[0].people[0].name = repeat("\xC3\xA9", 129); }, true},
    {"person id of 128 bytes", [](auto& l) { l[0].people[1].id = std::string(128, 'i'); }, false},
    {"person id of 129 bytes", [](auto& l) { l[0].people[1].id = std::string(129, 'i'); }, true},
    {"yurn id of 128 bytes", [](auto& l) { l[1].yurn_id = std::string(128, 'y'); }, false},
    {"yurn id of 129 bytes", [](auto& l) { l[1].yurn_id = std::string(129, 'y'); }, true},
    {"16 speaking ids", [](auto& l) { l[1].speaking_user_ids.assign(16, "s"); }, false},
    {"17 speaking ids", [](auto& l) { l[1].speaking_user_ids.assign(17, "s"); }, true},
    {"speaking id of 128 bytes", [](auto& l) { l[0].speaking_user_ids.push_back(std::string(128, 's')); }, false},
    {"speaking id of 129 bytes", [](auto& l) { l[0].speaking_user_ids.push_back(std::string(129, 's')); }, true},
    {"200 yurns", [](auto& l) { l.resize(200, l[1]); }, false},
    {"201 yurns", [](auto& l) { l.resize(201, l[1]); }, true},
    {"only the last yurn bad", [](auto& l) { l.resize(200, l[1]); l.back().people = people(101); }, true},
    {"empty list", [](auto& l) { l.clear(); }, false},
};

void PrintTo(const PresenceLimitCase& c, std::ostream* os) { *os << c.name; }

class PresenceLimitCaseTest : public ::testing::TestWithParam<PresenceLimitCase> {};

TEST_P(PresenceLimitCaseTest, JudgesTheList) {
    std::vector<YurnPresence> list = valid_presence();
    GetParam().change(list);
    EXPECT_EQ(presence_list_invalid(list), GetParam().invalid);
}

INSTANTIATE_TEST_SUITE_P(PresenceRecords, PresenceLimitCaseTest, ::testing::ValuesIn(presence_limit_cases), test::CaseName());

TEST(UuidText, AcceptsTheStandardForms) {
    for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                             "0f8FAD5b-d9cb-469f-A165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950e",
                             "00000000-0000-0000-0000-000000000000"})
        EXPECT_TRUE(is_uuid_text(text)) << text;
    for (const char* text : {"", "s", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                             "0f8fad5bd9cb469fa16570867728950", "0f8fad5g-d9cb-469f-a165-70867728950e",
                             "0f8fad5bd-9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165_70867728950e",
                             "{0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "(0f8fad5b-d9cb-469f-a165-70867728950e)", "{0f8fad5bd9cb469fa16570867728950e}",
                             "urn:uuid:0f8fad5bd9cb469fa16570867728950e", "uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                             "urn:guid:0f8fad5b-d9cb-469f-a165-70867728950e", "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                             " 0f8fad5b-d9cb-469f-a165-70867728950e", "+f8fad5b-d9cb-469f-a165-70867728950e"})
        EXPECT_FALSE(is_uuid_text(text)) << text;
}

Share valid_share() {
    return Share{"0f8fad5b-d9cb-469f-a165-70867728950e", "u1", "Ada", "active", "TR_v", "TR_a", 4};
}

struct ShareLimitCase {
    const char* name;
    std::function<void(Share&)> change;
    bool invalid;
};

const ShareLimitCase share_limit_cases[] = {
    {"unchanged", [](Share&) {}, false},
    {"share id upper case", [](Share& s) { s.share_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, false},
    {"share id in braces", [](Share& s) { s.share_id = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }, false},
    {"share id with the urn prefix", [](Share& s) { s.share_id = "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"; }, false},
    {"share id not a uuid", [](Share& s) { s.share_id = "share-1"; }, true},
    {"share id empty", [](Share& s) { s.share_id = ""; }, true},
    {"no track ids", [](Share& s) { s.track_id.reset(); s.audio_track_id.reset(); }, false},
    {"track id of 128 bytes", [](Share& s) { s.track_id = std::string(128, 't'); }, false},
    {"track id of 129 bytes", [](Share& s) { s.track_id = std::string(129, 't'); }, true},
    {"audio track id of 129 bytes", [](Share& s) { s.audio_track_id = std::string(129, 't'); }, true},
    {"user id of 128 bytes", [](Share& s) { s.user_id = std::string(128, 'u'); }, false},
    {"user id of 129 bytes", [](Share& s) { s.user_id = std::string(129, 'u'); }, true},
    {"name of 256 bytes", [](Share& s) { s.name = std::string(256, 'n'); }, false},
    {"name of 257 bytes", [](Share& s) { s.name = std::string(257, 'n'); }, true},
    {"state unknown", [](Share& s) { s.state = "unknown"; }, false},
    {"state starting", [](Share& s) { s.state = "starting"; }, false},
    {"state stopping", [](Share& s) { s.state = "stopping"; }, false},
    {"state reconnecting", [](Share& s) { s.state = "reconnecting"; }, false},
    {"state capitalised", [](Share& s) { s.state = "Active"; }, true},
    {"state stopped", [](Share& s) { s.state = "stopped"; }, true},
    {"state empty", [](Share& s) { s.state = ""; }, true},
    {"largest generation", [](Share& s) { s.connection_generation = UINT64_MAX; }, false},
};

void PrintTo(const ShareLimitCase& c, std::ostream* os) { *os << c.name; }

class ShareLimitCaseTest : public ::testing::TestWithParam<ShareLimitCase> {};

TEST_P(ShareLimitCaseTest, JudgesTheShare) {
    Share share = valid_share();
    GetParam().change(share);
    EXPECT_EQ(share_invalid(share), GetParam().invalid);
}

INSTANTIATE_TEST_SUITE_P(PresenceRecords, ShareLimitCaseTest, ::testing::ValuesIn(share_limit_cases), test::CaseName());

TEST(RosterLimits, JudgeCountAndLengths) {
    const Participant ok{"u", std::string(1000, 'p'), "N", "connected", "unmuted"};
    EXPECT_FALSE(roster_invalid({}));
    EXPECT_FALSE(roster_invalid(std::vector<Participant>(16, ok)));
    EXPECT_TRUE(roster_invalid(std::vector<Participant>(17, ok)));

    const std::vector<std::pair<const char*, std::function<void(Participant&)>>> changes{
        {"user id of 129 bytes", [](Participant& p) { p.user_id = std::string(129, 'u'); }},
        {"name of 257 bytes", [](Participant& p) { p.name = std::string(257, 'n'); }},
        {"state of 33 bytes", [](Participant& p) { p.state = std::string(33, 's'); }},
        {"microphone of 33 bytes", [](Participant& p) { p.microphone = std::string(33, 'm'); }},
    };
    for (const auto& [name, change] : changes) {
        std::vector<Participant> roster{ok, ok};
        change(roster[1]);
        EXPECT_TRUE(roster_invalid(roster)) << name;
    }
    Participant longest{std::string(128, 'u'), "", std::string(256, 'n'), std::string(32, 's'), std::string(32, 'm')};
    EXPECT_FALSE(roster_invalid({longest}));
}

TEST(ReadPeople, ReadsOnlyAnArrayOfPersons) {
    auto read = read_people(json::parse(R"([{"name":"A","id":"a","status":"active"},["B","b","away"]])"));
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (std::vector<Person>{{"A", "a", "active"}, {"B", "b", "away"}}));
    EXPECT_TRUE(read_people(json::parse("[]")).ok());

    for (const char* text : {"null", R"({"name":"A","id":"a","status":"active"})", R"("A")", "3",
                             R"([{"name":"A","id":"a","status":"active"},{"name":"B","id":"b"}])", R"([null])"})
        EXPECT_FALSE(read_people(json::parse(text)).ok()) << text;
}

TEST(ReadShare, NullIsNoShare) {
    auto none = read_share(json(nullptr));
    ASSERT_TRUE(none.ok()) << none.error().describe();
    EXPECT_FALSE(*none);

    auto object = read_share(json::parse(a_share));
    ASSERT_TRUE(object.ok()) << object.error().describe();
    EXPECT_EQ(*object, (Share{"0f8fad5b-d9cb-469f-a165-70867728950e", "u", "N", "active", "TR_1", std::nullopt, 3}));

    auto array = read_share(json::parse(R"(["s","u","N","active",null,null,0])"));
    ASSERT_TRUE(array.ok()) << array.error().describe();
    EXPECT_EQ(*array, (Share{"s", "u", "N", "active", std::nullopt, std::nullopt, 0}));

    for (const char* text : {R"("s")", "0", "true", "{}", R"(["s"])"}) {
        auto bad = read_share(json::parse(text));
        EXPECT_FALSE(bad.ok()) << text;
    }
}

std::string metadata_text(const std::string& status, const std::string& share = "null", const std::string& yurn = "y1",
                          const std::string& epoch = "ep") {
    return R"({"epoch":")" + epoch + R"(","revision":7,"yurn_id":")" + yurn + R"(","status":")" + status + R"(","share":)" + share + "}";
}

TEST(ReadLiveMetadata, AcceptsTheExpectedYurnsRoom) {
    auto ready = read_live_metadata(json::parse(metadata_text("ready")), "y1");
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, (Metadata{"ep", 7, "y1", "ready", std::nullopt}));

    for (const char* status : {"reconciling", "unavailable"})
        EXPECT_TRUE(read_live_metadata(json::parse(metadata_text(status)), "y1")) << status;

    auto shared = read_live_metadata(json::parse(metadata_text("ready", a_share)), "y1");
    ASSERT_TRUE(shared);
    ASSERT_TRUE(shared->share);
    EXPECT_EQ(shared->share->track_id, "TR_1");

    auto array = read_live_metadata(json::parse(R"(["ep",0,"y1","ready",null])"), "y1");
    EXPECT_TRUE(array);
    EXPECT_TRUE(read_live_metadata(json::parse(metadata_text("ready", "null", "y1", std::string(128, 'e'))), "y1"));
    EXPECT_TRUE(read_live_metadata(json::parse(R"({"epoch":"e","revision":0,"yurn_id":"y1","status":"ready"})"), "y1"));
}

TEST(ReadLiveMetadata, GivesNothingForAnythingElse) {
    const std::string bad_share = R"({"share_id":"not-a-uuid","user_id":"u","name":"N","state":"active","connection_generation":0})";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"another yurn", metadata_text("ready", "null", "y2")},
        {"expected id as a prefix", metadata_text("ready", "null", "y1x")},
        {"status capitalised", metadata_text("Ready")},
        {"status unknown", metadata_text("closed")},
        {"status empty", metadata_text("")},
        {"epoch of 129 bytes", metadata_text("ready", "null", "y1", std::string(129, 'e'))},
        {"invalid share", metadata_text("ready", bad_share)},
        {"share of the wrong kind", metadata_text("ready", "[]")},
        {"revision negative", R"({"epoch":"e","revision":-1,"yurn_id":"y1","status":"ready"})"},
        {"revision with a fraction", R"({"epoch":"e","revision":2.5,"yurn_id":"y1","status":"ready"})"},
        {"lacking yurn id", R"({"epoch":"e","revision":1,"status":"ready"})"},
        {"null", "null"},
        {"text", R"("ready")"},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(read_live_metadata(json::parse(text), "y1")) << name;
}

}  // namespace
}  // namespace yurn
