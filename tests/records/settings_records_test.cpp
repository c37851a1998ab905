#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/settings_records.hpp"

namespace yurn {
namespace {

using K = JsonErrorKind;

// What a fresh settings record holds (the settings file builds the same one).
Saved fresh() {
    Saved s;
    s.os_default = true;
    s.chats.resize(3);
    return s;
}

constexpr const char* fresh_text = R"({
  "last_yurns": {},
  "os_default": true,
  "presets": [],
  "selected": 0,
  "chats": [
    [],
    [],
    []
  ],
  "audio_profiles": {},
  "audio_owner": null,
  "legacy_audio_claimed": false
})";

Saved rich() {
    Saved s;
    s.last_yurns = {{"https://yurn.example|u-1", "y-9"}};
    s.os_default = false;
    s.presets = {
        Preset{"mic-1", "spk-2", "Studio", "USB mic", "Monitors", 2},
        Preset{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0},
    };
    s.selected = 1;
    s.chats = {
        {Chat{"you", "Gr\u00fc\u00dfe \U0001F44B \"quoted\"\n", "2024-05-01T10:00:00Z"}},
        {},
        {Chat{"\u00c5sa", "tab\there \x01", "2024-05-02T11:30:00+02:00"}},
    };
    s.audio_profiles = {{"acct-a", AudioProfile{{}, 0, true}}};
    s.audio_owner = "acct-b";
    s.legacy_audio_claimed = true;
    return s;
}

// Non-ASCII is written as it is, control characters escaped; an empty list stays on its key's line.
constexpr const char* rich_text = R"({
  "last_yurns": {
    "https://yurn.example|u-1": "y-9"
  },
  "os_default": false,
  "presets": [
    {
      "input_id": "mic-1",
      "output_id": "spk-2",
      "name": "Studio",
      "mic": "USB mic",
      "output": "Monitors",
      "icon": 2
    },
    {
      "input_id": null,
      "output_id": null,
      "name": "Desk",
      "mic": "Table microphone",
      "output": "Headphones",
      "icon": 0
    }
  ],
  "selected": 1,
  "chats": [
    [
      {
        "who": "you",
        "body": "Grüße 👋 \"quoted\"\n",
        "stamp": "2024-05-01T10:00:00Z"
      }
    ],
    [],
    [
      {
        "who": "Åsa",
        "body": "tab\there \u0001",
        "stamp": "2024-05-02T11:30:00+02:00"
      }
    ]
  ],
  "audio_profiles": {
    "acct-a": {
      "presets": [],
      "selected": 0,
      "os_default": true
    }
  },
  "audio_owner": "acct-b",
  "legacy_audio_claimed": true
})";

std::string pretty(const Saved& s) {
    auto out = write_json_pretty(s);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::string();
}

TEST(SettingsRecords, FreshRecordIsTheFourteenLines) {
    EXPECT_EQ(pretty(fresh()), fresh_text);
    auto back = read_json<Saved>(fresh_text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, fresh());
}

TEST(SettingsRecords, FullRecordWritesItsExactLayoutAndReadsBack) {
    EXPECT_EQ(pretty(rich()), rich_text);
    auto back = read_json<Saved>(rich_text);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, rich());
}

TEST(SettingsRecords, ReadsWhatTheFileMayHold) {
    struct Case {
        const char* name;
        std::string input;
        Saved expected;
    };
    Saved minimal;  // every defaulted key missing: os_default false, unlike a fresh record
    Saved icon7 = minimal;
    icon7.presets = {Preset{std::nullopt, std::nullopt, "n", "m", "o", 7}};
    Saved one_chat = minimal;
    one_chat.chats = {{Chat{"you", "hi", "2024-01-01T00:00:00Z"}}};
    Saved big = minimal;
    big.selected = 18446744073709551615u;
    Saved array_form = fresh();

    const Case cases[] = {
        {"only required keys", R"({"presets":[],"selected":0,"chats":[]})", minimal},
        {"keys in any order, whitespace around", " \t\r\n{\"chats\":[],\"selected\":0,\"presets\":[]}\n ", minimal},
        {"owner null", R"({"presets":[],"selected":0,"chats":[],"audio_owner":null})", minimal},
        {"icon beyond the three choices",
         R"({"presets":[{"name":"n","mic":"m","output":"o","icon":7}],"selected":0,"chats":[]})", icon7},
        {"device keys null", R"({"presets":[{"input_id":null,"output_id":null,"name":"n","mic":"m","output":"o","icon":7}],)"
                             R"("selected":0,"chats":[]})", icon7},
        {"one chat list with one entry",
         R"({"presets":[],"selected":0,"chats":[[{"who":"you","body":"hi","stamp":"2024-01-01T00:00:00Z"}]]})", one_chat},
        {"largest selection", R"({"presets":[],"selected":18446744073709551615,"chats":[]})", big},
        {"misspelt key is unknown, not a clash",
         R"({"presets":[],"selected":0,"chats":[],"Selected":"x","OS_default":null})", minimal},
        // The engine takes a record as an array of its values in declaration order.
        {"array form", R"([{},true,[],0,[[],[],[]],{},null,false])", array_form},
    };
    for (const Case& c : cases) {
        auto read = read_json<Saved>(c.input);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().describe();
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

TEST(SettingsRecords, MalformedFilesFailWhole) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<K> kind;  // nullopt: any failure
        std::string named = {};
    };
    const auto with_presets = [](const std::string& p) { return R"({"presets":[)" + p + R"(],"selected":0,"chats":[]})"; };
    const auto with_chat = [](const std::string& c) { return R"({"presets":[],"selected":0,"chats":[[)" + c + "]]}"; };
    const auto with_profile = [](const std::string& p) {
        return R"({"presets":[],"selected":0,"chats":[],"audio_profiles":{"a":)" + p + "}}";
    };
    const auto with = [](const std::string& extra) { return R"({"presets":[],"selected":0,"chats":[],)" + extra + "}"; };
    const auto selected = [](const std::string& v) { return R"({"presets":[],"selected":)" + v + R"(,"chats":[]})"; };
    const auto icon = [&](const std::string& v) { return with_presets(R"({"name":"n","mic":"m","output":"o","icon":)" + v + "}"); };

    const Case cases[] = {
        {"no presets", R"({"selected":0,"chats":[]})", K::MissingKey, R"("presets")"},
        {"no selected", R"({"presets":[],"chats":[]})", K::MissingKey, R"("selected")"},
        {"no chats", R"({"presets":[],"selected":0})", K::MissingKey, R"("chats")"},
        {"presets differs in case", R"({"Presets":[],"selected":0,"chats":[]})", K::MissingKey, R"("presets")"},
        {"preset without name", with_presets(R"({"mic":"m","output":"o","icon":0})"), K::MissingKey, R"("name")"},
        {"preset without mic", with_presets(R"({"name":"n","output":"o","icon":0})"), K::MissingKey, R"("mic")"},
        {"preset without output", with_presets(R"({"name":"n","mic":"m","icon":0})"), K::MissingKey, R"("output")"},
        {"preset without icon", with_presets(R"({"name":"n","mic":"m","output":"o"})"), K::MissingKey, R"("icon")"},
        {"profile without presets", with_profile(R"({"selected":0,"os_default":true})"), K::MissingKey, R"("presets")"},
        {"profile without selected", with_profile(R"({"presets":[],"os_default":true})"), K::MissingKey, R"("selected")"},
        {"profile without os_default", with_profile(R"({"presets":[],"selected":0})"), K::MissingKey, R"("os_default")"},
        {"chat without who", with_chat(R"({"body":"b","stamp":"s"})"), K::MissingKey, R"("who")"},
        {"chat without body", with_chat(R"({"who":"w","stamp":"s"})"), K::MissingKey, R"("body")"},
        {"chat without stamp", with_chat(R"({"who":"w","body":"b"})"), K::MissingKey, R"("stamp")"},
        {"selected negative", selected("-1"), K::OutOfRange},
        {"selected fractional", selected("1.5"), K::WrongKind},
        {"selected with exponent", selected("1e3"), K::WrongKind},
        {"selected as text", selected(R"("0")"), K::WrongKind},
        {"selected beyond 64 bits", selected("18446744073709551616"), K::OutOfRange},
        {"icon negative", icon("-1"), K::OutOfRange},
        {"icon fractional", icon("1.5"), K::WrongKind},
        {"icon as text", icon(R"("1")"), K::WrongKind},
        {"os_default null", with(R"("os_default":null)"), K::WrongKind},
        {"os_default as text", with(R"("os_default":"true")"), K::WrongKind},
        {"os_default as number", with(R"("os_default":1)"), K::WrongKind},
        {"legacy_audio_claimed null", with(R"("legacy_audio_claimed":null)"), K::WrongKind},
        {"last_yurns null", with(R"("last_yurns":null)"), K::WrongKind},
        {"audio_profiles null", with(R"("audio_profiles":null)"), K::WrongKind},
        {"selected null", selected("null"), K::WrongKind},
        {"presets null", R"({"presets":null,"selected":0,"chats":[]})", K::WrongKind},
        {"chats null", R"({"presets":[],"selected":0,"chats":null})", K::WrongKind},
        {"chats element an object", R"({"presets":[],"selected":0,"chats":[{}]})", K::WrongKind},
        {"chats element a number", R"({"presets":[],"selected":0,"chats":[[],1]})", K::WrongKind},
        {"chats a flat list of entries", R"({"presets":[],"selected":0,"chats":[{"who":"w","body":"b","stamp":"s"}]})",
         K::WrongKind},
        {"last_yurns value a number", with(R"("last_yurns":{"k":1})"), K::WrongKind},
        {"last_yurns an array", with(R"("last_yurns":[])"), K::WrongKind},
        {"audio_owner a number", with(R"("audio_owner":5)"), K::WrongKind},
        {"input_id a number", with_presets(R"({"input_id":5,"name":"n","mic":"m","output":"o","icon":0})"), K::WrongKind},
        {"chat body a number", with_chat(R"({"who":"w","body":5,"stamp":"s"})"), K::WrongKind},
        {"selected twice", R"({"presets":[],"selected":0,"chats":[],"selected":0})", K::DuplicateKey, R"("selected")"},
        {"preset name twice", with_presets(R"({"name":"n","mic":"m","output":"o","icon":0,"name":"n"})"), K::DuplicateKey,
         R"("name")"},
        {"chat who twice", with_chat(R"({"who":"w","body":"b","stamp":"s","who":"w"})"), K::DuplicateKey, R"("who")"},
        {"profile selected twice", with_profile(R"({"presets":[],"selected":0,"os_default":true,"selected":1})"),
         K::DuplicateKey, R"("selected")"},
        {"second value after the record", R"({"presets":[],"selected":0,"chats":[]} {})", K::TrailingCharacters},
        {"stray byte after the record", R"({"presets":[],"selected":0,"chats":[]}x)", std::nullopt},
        {"cut-off null", with(R"("audio_owner":nul)"), K::Syntax},
        {"cut off inside", R"({"presets":[],"selected":0,"chats":[)", std::nullopt},
        {"empty", "", K::EndOfInput},
        {"only whitespace", " \n\t ", K::EndOfInput},
        {"a number", "5", K::WrongKind},
        {"null", "null", K::WrongKind},
        {"array form too short", R"([{},true])", K::MissingKey, R"("presets")"},
        {"chat as a short array", with_chat(R"(["w","b"])"), K::MissingKey, R"("stamp")"},
        {"text not UTF-8", with_chat("{\"who\":\"w\",\"body\":\"\xff\",\"stamp\":\"s\"}"), std::nullopt},
        {"preset an array of the wrong kinds", with_presets(R"([null,null,1,"m","o",0])"), K::WrongKind},
    };
    for (const Case& c : cases) {
        auto read = read_json<Saved>(c.input);
        ASSERT_FALSE(read.ok()) << c.name;
        if (c.kind) {
            EXPECT_EQ(read.error().kind, *c.kind) << c.name << ": " << read.error().describe();
        }
        if (!c.named.empty()) {
            EXPECT_NE(read.error().message.find(c.named), std::string::npos) << c.name << ": " << read.error().message;
        }
    }
}

TEST(SettingsRecords, UnknownKeysAnywhereAreSkippedAndGoneAfterWriting) {
    const std::string input = R"({"zz_top":{"deep":[1,{"x":null}]},"presets":[{"name":"Desk","mic":"Table microphone",)"
                              R"("zz_preset":[true],"output":"Headphones","icon":0,"zz_preset":"twice"}],"selected":0,)"
                              R"("chats":[[{"who":"you","zz_chat":-1.5e9,"body":"b","stamp":"s"}],[],[]],)"
                              R"("audio_profiles":{"p":{"presets":[],"zz_profile":"\u00e9","selected":0,"os_default":false}},)"
                              R"("os_default":true})";
    auto read = read_json<Saved>(input);
    ASSERT_TRUE(read.ok()) << read.error().describe();

    Saved expected = fresh();
    expected.presets = {Preset{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0}};
    expected.chats[0] = {Chat{"you", "b", "s"}};
    expected.audio_profiles = {{"p", AudioProfile{{}, 0, false}}};
    EXPECT_EQ(*read, expected);

    const std::string written = pretty(*read);
    EXPECT_EQ(written.find("zz_"), std::string::npos) << written;
    EXPECT_EQ(written, pretty(expected));
}

TEST(SettingsRecords, LaterOfTwoEqualMapKeysIsKept) {
    auto read = read_json<Saved>(R"({"presets":[],"selected":0,"chats":[],)"
                                 R"("last_yurns":{"o|u":"first","other":"x","o|u":"second"},)"
                                 R"("audio_profiles":{"a":{"presets":[],"selected":0,"os_default":true},)"
                                 R"("a":{"presets":[],"selected":3,"os_default":false}}})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->last_yurns, (std::map<std::string, std::string>{{"o|u", "second"}, {"other", "x"}}));
    EXPECT_EQ(read->audio_profiles, (std::map<std::string, AudioProfile>{{"a", AudioProfile{{}, 3, false}}}));
}

TEST(SettingsRecords, PresetWithoutDeviceKeysIsWrittenBackWithNull) {
    auto read = read_json<Saved>(R"({"presets":[{"name":"Desk","mic":"Table microphone","output":"Headphones","icon":0}],)"
                                 R"("selected":0,"chats":[]})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    ASSERT_EQ(read->presets.size(), 1u);
    EXPECT_FALSE(read->presets[0].input_id);
    EXPECT_FALSE(read->presets[0].output_id);
    EXPECT_NE(pretty(*read).find(R"(
  "presets": [
    {
      "input_id": null,
      "output_id": null,
      "name": "Desk",
      "mic": "Table microphone",
      "output": "Headphones",
      "icon": 0
    }
  ],
)"),
              std::string::npos)
        << pretty(*read);
}

TEST(SettingsRecords, SamplePresetsAreExactlyTheThreeBuiltIns) {
    const Preset desk{std::nullopt, std::nullopt, "Desk", "Table microphone", "Headphones", 0};
    const Preset headset{std::nullopt, std::nullopt, "Bluetooth headset", "Bluetooth microphone", "Bluetooth headphones", 1};
    const Preset speakers{std::nullopt, std::nullopt, "Speakers", "Table microphone", "Desk speakers", 2};
    const auto changed = [](Preset p, auto change) {
        change(p);
        return p;
    };
    const struct {
        const char* name;
        Preset preset;
        bool sample;
    } cases[] = {
        {"desk", desk, true},
        {"headset", headset, true},
        {"speakers", speakers, true},
        {"desk with an input device", changed(desk, [](Preset& p) { p.input_id = "mic"; }), false},
        {"speakers with an output device", changed(speakers, [](Preset& p) { p.output_id = "out"; }), false},
        {"desk with an empty input key", changed(desk, [](Preset& p) { p.input_id = ""; }), false},
        {"desk with the headset's icon", changed(desk, [](Preset& p) { p.icon = 1; }), false},
        {"desk renamed by case", changed(desk, [](Preset& p) { p.name = "desk"; }), false},
        {"headset with another mic label", changed(headset, [](Preset& p) { p.mic = "Table microphone"; }), false},
        {"speakers with the desk's output", changed(speakers, [](Preset& p) { p.output = "Headphones"; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sample_preset(c.preset), c.sample) << c.name;
}

}  // namespace
}  // namespace yurn
