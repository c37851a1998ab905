#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/json.hpp"
#include "records/sample_record.hpp"

namespace yurn::test {
namespace {

// Records shaped like the settings file, for the indented form.
struct AudioSetup {
    std::optional<std::string> input_id;
    std::optional<std::string> output_id;
    std::string name;
    std::string mic;
    std::string output;
    std::uint64_t icon = 0;
    bool operator==(const AudioSetup&) const = default;
};
const json::RecordSchema& json_record(const AudioSetup*) {
    static const json::RecordSchema schema{"AudioSetup", {
        json::optional<&AudioSetup::input_id>("input_id"),
        json::optional<&AudioSetup::output_id>("output_id"),
        json::required<&AudioSetup::name>("name"),
        json::required<&AudioSetup::mic>("mic"),
        json::required<&AudioSetup::output>("output"),
        json::required<&AudioSetup::icon>("icon"),
    }};
    return schema;
}

struct Profile {
    std::vector<AudioSetup> presets;
    std::uint64_t selected = 0;
    bool os_default = false;
    bool operator==(const Profile&) const = default;
};
const json::RecordSchema& json_record(const Profile*) {
    static const json::RecordSchema schema{"Profile", {
        json::required<&Profile::presets>("presets"),
        json::required<&Profile::selected>("selected"),
        json::required<&Profile::os_default>("os_default"),
    }};
    return schema;
}

struct Entry {
    std::string who;
    std::string body;
    std::string stamp;
    bool operator==(const Entry&) const = default;
};
const json::RecordSchema& json_record(const Entry*) {
    static const json::RecordSchema schema{"Entry", {
        json::required<&Entry::who>("who"),
        json::required<&Entry::body>("body"),
        json::required<&Entry::stamp>("stamp"),
    }};
    return schema;
}

struct Settings {
    std::map<std::string, std::string> last_yurns;
    bool os_default = false;
    std::vector<AudioSetup> presets;
    std::uint64_t selected = 0;
    std::vector<std::vector<Entry>> chats;
    std::map<std::string, Profile> audio_profiles;
    std::optional<std::string> audio_owner;
    bool legacy_audio_claimed = false;
    bool operator==(const Settings&) const = default;
};
const json::RecordSchema& json_record(const Settings*) {
    static const json::RecordSchema schema{"Settings", {
        json::defaulted<&Settings::last_yurns>("last_yurns"),
        json::defaulted<&Settings::os_default>("os_default"),
        json::required<&Settings::presets>("presets"),
        json::required<&Settings::selected>("selected"),
        json::required<&Settings::chats>("chats"),
        json::defaulted<&Settings::audio_profiles>("audio_profiles"),
        json::optional<&Settings::audio_owner>("audio_owner"),
        json::defaulted<&Settings::legacy_audio_claimed>("legacy_audio_claimed"),
    }};
    return schema;
}

Settings fresh_settings() {
    Settings s;
    s.os_default = true;
    s.chats.resize(3);
    return s;
}

Sample full_sample() {
    Sample s = sample("t");
    s.note = "n";
    s.cursor = 18446744073709551615u;
    s.inner = Inner{"i", 2};
    s.flag = true;
    s.u64 = 1;
    s.i64 = -9223372036854775807 - 1;
    s.u32 = 4294967295u;
    s.f32 = 0.1f;
    s.colour = Colour::Blue;
    s.path = "/a/\u00e9";
    s.list = {{"x", 0}, {"y", 4}};
    s.map = {{"b", 2}, {"a", 1}};
    s.lists = {{}, {"p"}};
    return s;
}

std::string written(const Result<std::string>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::string();
}

TEST(WriteJson, CompactFormInDeclarationOrder) {
    EXPECT_EQ(written(write_json(full_sample())),
              R"({"text":"t","note":"n","cursor":18446744073709551615,"inner":{"name":"i","count":2},"flag":true,)"
              R"("u64":1,"i64":-9223372036854775808,"u32":4294967295,"f32":0.1,"colour":"Blue","path":"/a/é",)"
              R"("list":[{"name":"x","count":0},{"name":"y","count":4}],"map":{"a":1,"b":2},"lists":[[],["p"]]})");
}

TEST(WriteJson, AbsentOptionalIsNullUnlessLeftOut) {
    // "note" and "inner" stay as null; "cursor" is declared to be left out when absent.
    EXPECT_EQ(written(write_json(sample(""))),
              R"({"text":"","note":null,"inner":null,"flag":false,"u64":0,"i64":-5,"u32":0,"f32":0,"colour":"Green",)"
              R"("path":"","list":[],"map":{},"lists":[]})");
}

TEST(WriteJson, EscapesExactlyTheNeededCharacters) {
    Sample s = sample("\"\\/\b\t\n\f\r\x01\x1f\x7f \u00e9\U0001F600");
    const std::string out = written(write_json(s));
    EXPECT_EQ(out.substr(0, out.find(",\"note\"")), R"({"text":"\"\\/\b\t\n\f\r\u0001\u001f)" "\x7f \u00e9\U0001F600\"");
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(WriteJson, RoundTripsEveryKind) {
    const Sample s = full_sample();
    for (const std::string& bytes : {written(write_json(s)), written(write_json_pretty(s))}) {
        auto back = read_json<Sample>(bytes);
        ASSERT_TRUE(back.ok()) << back.error().describe() << "\n" << bytes;
        EXPECT_EQ(*back, s);
    }
    // The float text is the shortest that reads back as the same float, also for awkward values.
    for (float f : {1e-45f, 3.4028235e38f, 16777217.0f, 0.3f, -0.0f}) {
        Sample t = sample("f");
        t.f32 = f;
        auto back = read_json<Sample>(written(write_json(t)));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->f32, f);
    }
}

TEST(WriteJson, RoundTripsThroughAParsedValue) {
    const Sample s = full_sample();
    auto back = read_json_value<Sample>(nlohmann::json::parse(written(write_json(s))));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, s);
}

TEST(WriteJson, PathThatIsNotUtf8Fails) {
    for (const char* bad : {"/tmp/\xff", "/tmp/\xc3", "/tmp/\xed\xa0\x80", "/tmp/\xc0\xaf"}) {
        Sample s = sample("a");
        s.path = bad;
        EXPECT_FALSE(write_json(s).ok()) << bad;
        EXPECT_FALSE(write_json_pretty(s).ok()) << bad;
    }
    // Texts other than paths are written as they are.
    EXPECT_TRUE(write_json(sample("\xff")).ok());
}

TEST(WriteJson, FloatThatIsNotFiniteFails) {
    Sample s = sample("a");
    s.f32 = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(write_json(s).ok());
}

TEST(WriteJsonPretty, FreshSettingsFile) {
    EXPECT_EQ(written(write_json_pretty(fresh_settings())),
              "{\n"
              "  \"last_yurns\": {},\n"
              "  \"os_default\": true,\n"
              "  \"presets\": [],\n"
              "  \"selected\": 0,\n"
              "  \"chats\": [\n"
              "    [],\n"
              "    [],\n"
              "    []\n"
              "  ],\n"
              "  \"audio_profiles\": {},\n"
              "  \"audio_owner\": null,\n"
              "  \"legacy_audio_claimed\": false\n"
              "}");
}

TEST(WriteJsonPretty, NestedRecordsMapsAndLists) {
    Settings s = fresh_settings();
    s.presets = {AudioSetup{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0}};
    s.audio_profiles["acct"] = Profile{{}, 2, true};
    s.chats[1] = {Entry{"you", "hi", "2024-01-01T00:00:00Z"}};
    s.last_yurns["o|u"] = "y";
    s.audio_owner = "acct";
    EXPECT_EQ(written(write_json_pretty(s)),
              "{\n"
              "  \"last_yurns\": {\n"
              "    \"o|u\": \"y\"\n"
              "  },\n"
              "  \"os_default\": true,\n"
              "  \"presets\": [\n"
              "    {\n"
              "      \"input_id\": null,\n"
              "      \"output_id\": null,\n"
              "      \"name\": \"Desk\",\n"
              "      \"mic\": \"Table microphone\",\n"
              "      \"output\": \"Headphones\",\n"
              "      \"icon\": 0\n"
              "    }\n"
              "  ],\n"
              "  \"selected\": 0,\n"
              "  \"chats\": [\n"
              "    [],\n"
              "    [\n"
              "      {\n"
              "        \"who\": \"you\",\n"
              "        \"body\": \"hi\",\n"
              "        \"stamp\": \"2024-01-01T00:00:00Z\"\n"
              "      }\n"
              "    ],\n"
              "    []\n"
              "  ],\n"
              "  \"audio_profiles\": {\n"
              "    \"acct\": {\n"
              "      \"presets\": [],\n"
              "      \"selected\": 2,\n"
              "      \"os_default\": true\n"
              "    }\n"
              "  },\n"
              "  \"audio_owner\": \"acct\",\n"
              "  \"legacy_audio_claimed\": false\n"
              "}");
    auto back = read_json<Settings>(written(write_json_pretty(s)));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, s);
}

TEST(WriteJsonPretty, MinimalSettingsReadWithTheKeyDefaults) {
    auto read = read_json<Settings>(R"({"presets": [], "selected": 0, "chats": []})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, Settings{});
}

TEST(WriteJsonMap, KeysInByteOrder) {
    const std::map<std::string, JsonScalar> members{
        {"b", std::string("x\"y")}, {"a", std::int64_t{-3}}, {"B", true}, {"\u00e9", nullptr}, {"c", std::uint64_t{18446744073709551615u}},
        {"_", false}};
    EXPECT_EQ(write_json_map(members), R"({"B":true,"_":false,"a":-3,"b":"x\"y","c":18446744073709551615,"é":null})");
    EXPECT_EQ(write_json_map({}), "{}");
}

}  // namespace
}  // namespace yurn::test
