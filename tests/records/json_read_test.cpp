#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/json.hpp"
#include "records/media_records.hpp"
#include "records/sample_record.hpp"
#include "records/update_records.hpp"

namespace yurn::test {
namespace {

enum class As { Sample, Inners, Envelope, Release, Ticket, References };

// Which readers a case goes through: parsed values hold each key once, so duplicate keys and
// anything the parser itself refuses are for the bytes reader alone.
enum class Via { Both, BytesOnly };

struct Case {
    const char* name;
    std::string input;
    As as;
    std::optional<JsonErrorKind> failure;  // nullopt: reads
    std::string named = {};                // a key or text the failure names, quoted
    Via via = Via::Both;
};

std::string nested(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

template <class R>
std::optional<JsonError> outcome(const Result<R, JsonError>& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
}

std::optional<JsonError> read_bytes_as(As as, const std::string& input) {
    switch (as) {
    case As::Sample: return outcome(read_json<Sample>(input));
    case As::Inners: return outcome(read_json_list<Inner>(input));
    case As::Envelope: return outcome(read_json<Envelope>(input));
    case As::Release: return outcome(read_json<Release>(input));
    case As::Ticket: return outcome(read_json<Ticket>(input));
    case As::References: return outcome(read_json_list<Reference>(input));
    }
    return std::nullopt;
}

std::optional<JsonError> read_value_as(As as, const nlohmann::json& value) {
    switch (as) {
    case As::Sample: return outcome(read_json_value<Sample>(value));
    case As::Inners: return outcome(read_json_list<Inner>(value));
    case As::Envelope: return outcome(read_json_value<Envelope>(value));
    case As::Release: return outcome(read_json_value<Release>(value));
    case As::Ticket: return outcome(read_json_value<Ticket>(value));
    case As::References: return outcome(read_json_list<Reference>(value));
    }
    return std::nullopt;
}

using K = JsonErrorKind;

const std::string env = R"("envelope":{"payload":"cA==","signature":"cw=="})";

const Case cases[] = {
    // Whole-buffer rules.
    {"minimal", R"({"text":"a"})", As::Sample, {}},
    {"whitespace around", " \t\r\n{\"text\":\"a\"} \n\t\r", As::Sample, {}},
    {"second value after", R"({"text":"a"} {})", As::Sample, K::TrailingCharacters, {}, Via::BytesOnly},
    {"character after", R"({"text":"a"}x)", As::Sample, K::TrailingCharacters, {}, Via::BytesOnly},
    {"NUL byte after", std::string("{\"text\":\"a\"}\0", 13), As::Sample, K::TrailingCharacters, {}, Via::BytesOnly},
    {"NUL byte and text after", std::string("{\"text\":\"a\"} \0{}", 16), As::Sample, K::TrailingCharacters, {}, Via::BytesOnly},
    {"NUL byte inside a text", std::string("{\"text\":\"a\0\"}", 14), As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"empty input", "", As::Sample, K::EndOfInput, {}, Via::BytesOnly},
    {"only whitespace", " \n ", As::Sample, K::EndOfInput, {}, Via::BytesOnly},
    {"cut off after a value", R"({"text":"a")", As::Sample, K::EndOfInput, {}, Via::BytesOnly},
    {"cut off inside a string", R"({"text":"a)", As::Sample, K::EndOfInput, {}, Via::BytesOnly},
    {"byte order mark", "\xEF\xBB\xBF{\"text\":\"a\"}", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"trailing comma", R"({"text":"a",})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"single quotes", R"({"text":'a'})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"cut-off null", R"({"text":"a","note":nul})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"misspelt null", R"({"text":"a","note":nulx})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"null cut off by the end", R"({"text":"a","note":nul)", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"lone surrogate escape", R"({"text":"\ud800"})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"raw byte that is not UTF-8", "{\"text\":\"\xFF\"}", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"raw control character", "{\"text\":\"a\nb\"}", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"top level string", R"("text")", As::Sample, K::WrongKind},
    {"top level number", "5", As::Sample, K::WrongKind},
    {"top level null", "null", As::Sample, K::WrongKind},
    {"list given an object", R"({"name":"a"})", As::Inners, K::WrongKind},

    // Keys.
    {"unknown key skipped with its value", R"({"zz":{"x":[1,{"y":null}],"w":"v"},"text":"a"})", As::Sample, {}},
    {"unknown key twice", R"({"zz":1,"text":"a","zz":[2]})", As::Sample, {}, {}, Via::BytesOnly},
    {"declared key twice", R"({"text":"a","text":"b"})", As::Sample, K::DuplicateKey, "\"text\"", Via::BytesOnly},
    {"optional key twice, both null", R"({"text":"a","note":null,"note":null})", As::Sample, K::DuplicateKey, "\"note\"", Via::BytesOnly},
    {"key differing in case is unknown", R"({"Text":"a"})", As::Sample, K::MissingKey, "\"text\""},
    {"missing required key", R"({"note":"n"})", As::Sample, K::MissingKey, "\"text\""},
    {"first missing key in declaration order", R"({"version":"1"})", As::Release, K::MissingKey, "\"url\""},
    {"refused unknown key", R"({"payload":"cA==","signature":"cw==","version":"1"})", As::Envelope, K::UnknownKey, "\"version\""},
    {"refused unknown key lists the accepted", R"({"payload":"p","sig":"s"})", As::Envelope, K::UnknownKey, "\"payload\", \"signature\""},
    {"envelope lacking its signature", R"({"payload":"p"})", As::Envelope, K::MissingKey, "\"signature\""},
    {"nested envelope refuses too", "{" + env.substr(0, env.size() - 1) + R"(,"x":1},"payload":"a","executable":"b","parent":1})", As::Ticket, K::UnknownKey, "\"x\""},
    {"ticket", "{" + env + R"(,"payload":"/a/setup.exe","executable":"/a/yurn","parent":4294967295})", As::Ticket, {}},
    {"ticket parent beyond 32 bits", "{" + env + R"(,"payload":"a","executable":"b","parent":4294967296})", As::Ticket, K::OutOfRange, "\"parent\""},
    {"ticket payload as a number", "{" + env + R"(,"payload":1,"executable":"b","parent":1})", As::Ticket, K::WrongKind, "\"payload\""},

    // Texts and classes.
    {"required text as a number", R"({"text":5})", As::Sample, K::WrongKind, "\"text\""},
    {"required text as null", R"({"text":null})", As::Sample, K::WrongKind, "\"text\""},
    {"optional null", R"({"text":"a","note":null})", As::Sample, {}},
    {"optional as a flag", R"({"text":"a","note":true})", As::Sample, K::WrongKind, "\"note\""},
    {"defaulted flag null", R"({"text":"a","flag":null})", As::Sample, K::WrongKind, "\"flag\""},
    {"defaulted flag as text", R"({"text":"a","flag":"true"})", As::Sample, K::WrongKind, "\"flag\""},
    {"defaulted flag as a number", R"({"text":"a","flag":1})", As::Sample, K::WrongKind, "\"flag\""},
    {"path as a number", R"({"text":"a","path":5})", As::Sample, K::WrongKind, "\"path\""},

    // Integers.
    {"u64 zero", R"({"text":"a","u64":0})", As::Sample, {}},
    {"u64 largest", R"({"text":"a","u64":18446744073709551615})", As::Sample, {}},
    {"u64 one beyond", R"({"text":"a","u64":18446744073709551616})", As::Sample, K::OutOfRange, "\"u64\""},
    {"u64 far beyond", R"({"text":"a","u64":123456789012345678901234567890})", As::Sample, K::OutOfRange, "\"u64\""},
    {"u64 negative", R"({"text":"a","u64":-1})", As::Sample, K::OutOfRange, "\"u64\""},
    {"u64 with fraction", R"({"text":"a","u64":1.0})", As::Sample, K::WrongKind, "\"u64\""},
    {"u64 with exponent", R"({"text":"a","u64":1e3})", As::Sample, K::WrongKind, "\"u64\""},
    {"u64 as digits in a string", R"({"text":"a","u64":"5"})", As::Sample, K::WrongKind, "\"u64\""},
    {"u64 beyond the double range", R"({"text":"a","u64":1e400})", As::Sample, K::OutOfRange, {}, Via::BytesOnly},
    // Unknown keys are skipped whatever their value, numbers beyond the double range included.
    {"beyond the double range in an unknown key", R"({"zz":-1e400,"text":"a"})", As::Sample, {}, {}, Via::BytesOnly},
    {"long integer in a skipped value", R"({"text":"a","zz":[{"y":1)" + std::string(400, '0') + "}]}", As::Sample, {}, {}, Via::BytesOnly},
    {"beyond the double range once skipped, then read", R"({"zz":1e400,"text":"a","u64":2E+400})", As::Sample, K::OutOfRange, "2E+400 for \"u64\"", Via::BytesOnly},
    {"beyond the double range once skipped, then in a list", R"({"zz":1e400,"text":"a","lists":[["p"],[1e999]]})", As::Sample, K::OutOfRange, "1e999", Via::BytesOnly},
    {"skipped overflow then a broken number", R"({"zz":1e400,"text":"a","u64":1e})", As::Sample, K::Syntax, {}, Via::BytesOnly},
    {"skipped overflow in a text stays text", R"({"zz":1e400,"text":"1e400"})", As::Sample, {}, {}, Via::BytesOnly},
    {"i64 smallest", R"({"text":"a","i64":-9223372036854775808})", As::Sample, {}},
    {"i64 largest", R"({"text":"a","i64":9223372036854775807})", As::Sample, {}},
    {"i64 one beyond", R"({"text":"a","i64":9223372036854775808})", As::Sample, K::OutOfRange, "\"i64\""},
    {"i64 one below", R"({"text":"a","i64":-9223372036854775809})", As::Sample, K::OutOfRange, "\"i64\""},
    {"i64 with fraction", R"({"text":"a","i64":-1.5})", As::Sample, K::WrongKind, "\"i64\""},
    {"u32 largest", R"({"text":"a","u32":4294967295})", As::Sample, {}},
    {"u32 one beyond", R"({"text":"a","u32":4294967296})", As::Sample, K::OutOfRange, "\"u32\""},
    {"u32 negative", R"({"text":"a","u32":-1})", As::Sample, K::OutOfRange, "\"u32\""},
    {"size of a release negative", R"({"version":"1","url":"u","size":-1,"sha256":"h"})", As::Release, K::OutOfRange, "\"size\""},

    // Floats.
    {"f32 fraction", R"({"text":"a","f32":0.25})", As::Sample, {}},
    {"f32 integer", R"({"text":"a","f32":-7})", As::Sample, {}},
    {"f32 largest integer", R"({"text":"a","f32":18446744073709551615})", As::Sample, {}},
    {"f32 tiny", R"({"text":"a","f32":1e-60})", As::Sample, {}},
    {"f32 beyond float range", R"({"text":"a","f32":1e39})", As::Sample, K::OutOfRange, "\"f32\""},
    {"f32 as text", R"({"text":"a","f32":"1"})", As::Sample, K::WrongKind, "\"f32\""},

    // Variant names.
    {"variant", R"({"text":"a","colour":"Blue"})", As::Sample, {}},
    {"variant in lower case", R"({"text":"a","colour":"blue"})", As::Sample, K::UnknownVariant, "\"blue\""},
    {"variant failure lists the names", R"({"text":"a","colour":"Pink"})", As::Sample, K::UnknownVariant, "\"Red\", \"Green\", \"Blue\""},
    {"variant as an object", R"({"text":"a","colour":{"Blue":null}})", As::Sample, {}},
    {"variant object with a value", R"({"text":"a","colour":{"Blue":1}})", As::Sample, K::WrongKind, "\"colour\""},
    {"variant object empty", R"({"text":"a","colour":{}})", As::Sample, K::WrongKind, "Colour"},
    {"variant object with two keys", R"({"text":"a","colour":{"Blue":null,"Red":null}})", As::Sample, K::WrongKind, "Colour"},
    {"variant object naming no variant", R"({"text":"a","colour":{"blue":null}})", As::Sample, K::UnknownVariant, "\"blue\""},
    {"variant as a number", R"({"text":"a","colour":0})", As::Sample, K::WrongKind, "\"colour\""},
    {"media kind in lower case", R"([{"slug":"a","kind":"gifs"}])", As::References, K::UnknownVariant, "\"gifs\""},
    {"media kinds", R"([{"slug":"a","kind":"Gifs"},{"slug":"a","kind":"Memes"}])", As::References, {}},

    // Lists, maps and nested records.
    {"list of records", R"({"text":"a","list":[{"name":"x"},{"name":"y","count":2,"extra":[]}]})", As::Sample, {}},
    {"one bad element fails the list", R"({"text":"a","list":[{"name":"x"},{"count":1}]})", As::Sample, K::MissingKey, "\"name\""},
    {"list of null", R"({"text":"a","list":null})", As::Sample, K::WrongKind, "\"list\""},
    {"list element of the wrong kind", R"({"text":"a","lists":[["x"],[1]]})", As::Sample, K::WrongKind, "\"lists\""},
    {"top level list with a bad element", R"([{"slug":"a","kind":"Gifs"},{"slug":"b"}])", As::References, K::MissingKey, "\"kind\""},
    {"empty top level list", "[]", As::Inners, {}},
    {"map", R"({"text":"a","map":{"k":1,"":2,"K":3}})", As::Sample, {}},
    {"map keeps the later of equal keys", R"({"text":"a","map":{"k":1,"k":2}})", As::Sample, {}, {}, Via::BytesOnly},
    {"map value of the wrong kind", R"({"text":"a","map":{"k":"1"}})", As::Sample, K::WrongKind, "\"map\""},
    {"map given an array", R"({"text":"a","map":[]})", As::Sample, K::WrongKind, "\"map\""},
    {"nested record", R"({"text":"a","inner":{"name":"n"}})", As::Sample, {}},
    {"nested record lacking a key", R"({"text":"a","inner":{}})", As::Sample, K::MissingKey, "\"name\""},
    {"nested record as text", R"({"text":"a","inner":"n"})", As::Sample, K::WrongKind, "\"inner\""},

    // The array form of a record.
    {"array form", R"(["a",null,null,null])", As::Sample, {}},
    {"array form with a nested array form", R"(["a","n",1,["y"],false,1,2,3,4.5,"Blue","/p",[["x",1]],{}])", As::Sample, {}},
    {"array form lacking an optional value", R"(["a"])", As::Sample, K::MissingKey, "\"note\""},
    {"array form lacking a later optional value", R"(["a",null,null])", As::Sample, K::MissingKey, "\"inner\""},
    {"array form lacking a required value", "[[]]", As::Inners, K::MissingKey, "\"name\""},
    {"array form with too many values", R"([["n",1,2]])", As::Inners, K::WrongKind, "Inner"},
    {"array form elements", R"([["n"],["m",3]])", As::Inners, {}},

    // Nesting: 127 levels read, 128 fail, also inside skipped values.
    {"127 levels in a skipped value", R"({"text":"a","zz":)" + nested(126) + "}", As::Sample, {}},
    {"128 levels in a skipped value", R"({"text":"a","zz":)" + nested(127) + "}", As::Sample, K::TooDeep},
    {"127 levels in a list element", R"([{"name":"n","zz":)" + nested(125) + "}]", As::Inners, {}},
    {"128 levels in a list element", R"([{"name":"n","zz":)" + nested(126) + "}]", As::Inners, K::TooDeep},
};

class ReadCase : public ::testing::TestWithParam<Case> {};

TEST_P(ReadCase, FollowsTheRules) {
    const Case& c = GetParam();
    const std::optional<JsonError> from_bytes = read_bytes_as(c.as, c.input);
    std::vector<std::pair<const char*, std::optional<JsonError>>> results{{"bytes", from_bytes}};
    if (c.via == Via::Both) {
        nlohmann::json value = nlohmann::json::parse(c.input, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(value.is_discarded()) << "the case needs to parse: " << c.input;
        results.emplace_back("value", read_value_as(c.as, value));
    }
    for (const auto& [via, error] : results) {
        SCOPED_TRACE(via);
        if (!c.failure) {
            EXPECT_FALSE(error) << error->describe();
            continue;
        }
        ASSERT_TRUE(error) << "read although it should fail";
        EXPECT_EQ(error->kind, *c.failure) << error->describe();
        EXPECT_NE(error->message.find(c.named), std::string::npos) << error->describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ReadCase, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The values behind some of the cases above.
TEST(ReadJson, AppliesDefaultsAndAbsence) {
    auto read = read_json<Sample>(R"({"text":"a","zz":{"text":"b"}})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, sample("a"));

    auto with_null = read_json<Sample>(R"({"note":null,"text":"a","inner":null,"cursor":null})");
    ASSERT_TRUE(with_null.ok());
    EXPECT_EQ(*with_null, sample("a"));
}

TEST(ReadJson, ReadsEveryKind) {
    auto read = read_json<Sample>(R"({
        "text": "\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00é", "note": "n", "flag": true,
        "u64": 18446744073709551615, "i64": -9223372036854775808, "u32": 4294967295, "f32": 0.1,
        "colour": "Blue", "path": "/tmp/a b", "list": [{"name": "x", "count": 3}], "map": {"k": 1, "k": 2, "j": 0},
        "inner": {"name": "i"}, "lists": [[], ["p", "q"]], "cursor": 9})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    Sample want;
    want.text = "\"\\/\b\f\n\r\t\u00e9\U0001F600\u00e9";
    want.note = "n";
    want.flag = true;
    want.u64 = 18446744073709551615u;
    want.i64 = INT64_MIN;
    want.u32 = 4294967295u;
    want.f32 = 0.1f;
    want.colour = Colour::Blue;
    want.path = "/tmp/a b";
    want.list = {{"x", 3}};
    want.map = {{"j", 0}, {"k", 2}};
    want.inner = Inner{"i", 0};
    want.lists = {{}, {"p", "q"}};
    want.cursor = 9;
    EXPECT_EQ(*read, want);
}

TEST(ReadJson, ReadsTheArrayForm) {
    auto read = read_json<Sample>(R"(["a","n",7,["i",6],true,1,-2,3,0.5,{"Blue":null},"/p",[["x"],["y",4]],{"k":5}])");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    Sample want = sample("a");
    want.note = "n";
    want.flag = true;
    want.u64 = 1;
    want.i64 = -2;
    want.u32 = 3;
    want.f32 = 0.5f;
    want.colour = Colour::Blue;
    want.path = "/p";
    want.list = {{"x", 0}, {"y", 4}};
    want.map = {{"k", 5}};
    want.inner = Inner{"i", 6};
    want.cursor = 7;
    EXPECT_EQ(*read, want);
}

TEST(ReadJson, NarrowsFloatsFromTheirText) {
    // One rounding from the text: through a double first this literal would round the other way.
    auto halfway = read_json<Sample>(R"({"text":"a","f32":1.00000005960464477539062500000000001})");
    ASSERT_TRUE(halfway.ok());
    EXPECT_EQ(halfway->f32, 1.00000011920928955078125f);
}

TEST(ReadJson, ReadingFailsWithoutTouchingTheCallersValue) {
    Sample held = sample("kept");
    auto read = read_json<Sample>(R"({"text":"new","u64":-1})");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(held, sample("kept"));
}

struct Position {
    const char* input;
    std::size_t line;
    std::size_t column;
};

class ErrorPosition : public ::testing::TestWithParam<Position> {};

TEST_P(ErrorPosition, SaysWhereReadingStopped) {
    const Position& p = GetParam();
    auto read = read_json<Sample>(p.input);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().line, p.line) << read.error().describe();
    EXPECT_EQ(read.error().column, p.column) << read.error().describe();
    EXPECT_NE(read.error().describe().find("line " + std::to_string(p.line) + ", column " + std::to_string(p.column)),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Records, ErrorPosition,
                         ::testing::Values(Position{R"({"text":5})", 1, 9},                        // the number
                                           Position{"{\"text\":\"a\",\"u64\":-1", 1, 20},          // a number at the very end
                                           Position{"{\n  \"text\": \"a\",\n  \"text\": \"b\"\n}", 3, 8},  // the repeated key
                                           Position{"{\n\"text\": nulx}", 2, 12},                  // the byte that broke the literal
                                           Position{R"({"text":"a")", 1, 12},                      // just past the end
                                           Position{"{\"text\":\"a\"}\n x", 2, 2},                 // the trailing character
                                           Position{"{\"note\":\"n\"\n}", 2, 1}));                 // the brace that closed too early

TEST(ReadJson, ANulByteAfterTheRecordIsWhereReadingStopped) {
    auto read = read_json<Sample>(std::string("{\"text\":\"a\"}\n \0x", 16));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, JsonErrorKind::TrailingCharacters);
    EXPECT_EQ(read.error().line, 2u);
    EXPECT_EQ(read.error().column, 2u);
}

TEST(ReadJson, KeepsTheValuesAroundASkippedOverflow) {
    auto read = read_json<Sample>(R"({"u64":7,"zz":[1e400,"x"],"text":"a","note":"1e400"})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    Sample want = sample("a");
    want.u64 = 7;
    want.note = "1e400";
    EXPECT_EQ(*read, want);
}

// The reader lexes well-formed input itself and leaves the rest to nlohmann's parser: on every
// lexical edge the two must give the same record or the same failure, position included.
TEST(ReadJson, ItsOwnLexerAndTheParserAgreeOnEveryLexicalEdge) {
    const auto text = [](std::string value) { return "{\"text\":" + value + "}"; };
    const auto field = [](const char* key, std::string value) { return std::string("{\"text\":\"a\",\"") + key + "\":" + value + "}"; };
    const std::vector<std::string> inputs = {
        // strings: escapes, surrogates, UTF-8 as the parser checks it
        text(R"("\"\\\/\b\f\n\r\t")"), text(R"("\u0041\u00e9\u20AC\uD83D\uDE00")"), text(R"("\uD83D")"),
        text(R"("\uDE00")"), text(R"("\uD83D\u0041")"), text(R"("\uD83Dx")"), text(R"("\u12")"), text(R"("\u12G4")"),
        text(R"("\x")"), text("\"a\tb\""), text("\"a\x7f" "b\""), text("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""),
        text("\"\xC0\x80\""), text("\"\xC1\xBF\""), text("\"\xE0\x80\xAF\""), text("\"\xED\xA0\x80\""),
        text("\"\xF4\x90\x80\x80\""), text("\"\xF5\x80\x80\x80\""), text("\"\xC3\""), text("\"\x80\""),
        text("\"\xE2\x82\""), text("\"long run of plain text without anything special in it\""), text("\"open"),
        text("\"a\\"), std::string("{\"text\":\"a\0b\"}", 14),
        // numbers, as unsigned, signed, float and skipped values
        field("u64", "18446744073709551615"), field("u64", "18446744073709551616"), field("u64", "-0"),
        field("i64", "-9223372036854775808"), field("i64", "-9223372036854775809"), field("i64", "-0"),
        field("u32", "4294967296"), field("f32", "1e-400"), field("f32", "1e400"), field("f32", "-1.5E+3"),
        field("f32", "3.4028235677973366e38"), field("f32", "0.1"), field("u64", "1.0"), field("u64", "1e2"),
        field("u64", "01"), field("u64", "1."), field("u64", ".5"), field("u64", "-"), field("u64", "+1"),
        field("u64", "1e"), field("u64", "1e+"), field("u64", "0x10"), field("u64", "1 2"), field("zz", "1e400"),
        field("zz", "-1e400"), field("zz", "[1,2.5,-3,1e-9]"),
        // structure, literals and what surrounds the value
        field("flag", "true"), field("flag", "fals"), field("flag", "nul"), field("note", "null"), field("zz", "{}"),
        field("zz", "[]"), field("zz", "[1,]"), field("zz", "{\"a\":1,}"), field("zz", "{\"a\" 1}"), field("zz", "{1:2}"),
        "{\"text\":\"a\",}", "{\"text\":\"a\"", "{\"text\":\"a\"}]", " \t\r\n{\"text\" : \"a\"} \n", "{\"text\":\"a\"}\f",
        std::string("{\"text\":\"a\"}\0", 13), "\xEF\xBB\xBF{\"text\":\"a\"}", "", " ", "[]", "null",
        field("zz", std::string(126, '[') + std::string(126, ']')), field("zz", std::string(127, '[') + std::string(127, ']')),
        field("map", R"({"a\u0062":1,"ab":2})"), field("colour", R"("Gr\u0065en")"), field("list", R"([{"name":"x","count":2}])"),
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        Sample quick;
        Sample parsed;
        const auto a = json::detail::read_bytes(input, &quick, json::type_of<Sample>());
        const auto b = json::detail::read_bytes_by_parser(input, &parsed, json::type_of<Sample>());
        ASSERT_EQ(a.has_value(), b.has_value()) << (a ? a->describe() : b->describe());
        if (a) {
            EXPECT_EQ(a->describe(), b->describe());
            EXPECT_EQ(a->kind, b->kind);
        } else {
            EXPECT_EQ(quick, parsed);
        }
    }
}

TEST(ParseBounded, ParsesAtMostTheReadersNestingAndOnlyWholeText) {
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {nested(json::kNestingLimit), true},
        {nested(json::kNestingLimit + 1), false},
        {R"({"a":")" + std::string(500, '[') + R"("})", true},  // brackets in a text do not nest
        {R"({"a":{"b":)" + nested(json::kNestingLimit - 1) + "}}", false},
        {"[1] [2]", false},
        {std::string("[1]\0[", 5), false},
        {"[1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!json::parse_bounded(c.text).is_discarded(), c.parses) << c.text.substr(0, 40);
    EXPECT_EQ(json::parse_bounded(R"({"a":[1,"b"]})"), nlohmann::json::parse(R"({"a":[1,"b"]})"));
}

TEST(ReadJsonValue, ReadsAMemberOfAParsedEvent) {
    const auto event = nlohmann::json::parse(R"({"type":"x","data":{"slug":"s","kind":"Memes","more":[1]}})");
    auto read = read_json_value<Reference>(event.at("data"));
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(*read, (Reference{"s", MediaKind::Memes}));
}

TEST(ReadJsonValue, GivesNoPosition) {
    auto read = read_json_value<Sample>(nlohmann::json::parse(R"({"text":"a","u64":-1})"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().line, 0u);
    EXPECT_EQ(read.error().column, 0u);
    EXPECT_EQ(read.error().describe(), read.error().message);
}

TEST(ReadJsonValue, JudgesNumbersBuiltInCode) {
    // Values made in code rather than parsed: a positive signed integer and a float that is whole.
    nlohmann::json value = {{"text", "a"}, {"u64", 5}, {"f32", 2}};
    auto read = read_json_value<Sample>(value);
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->u64, 5u);
    EXPECT_EQ(read->f32, 2.0f);

    value["u64"] = 5.0;
    EXPECT_EQ(read_json_value<Sample>(value).error().kind, JsonErrorKind::WrongKind);
    value["u64"] = 1e30;
    EXPECT_EQ(read_json_value<Sample>(value).error().kind, JsonErrorKind::OutOfRange);
    value["u64"] = nlohmann::json::binary({1, 2});
    EXPECT_EQ(read_json_value<Sample>(value).error().kind, JsonErrorKind::WrongKind);
}

}  // namespace
}  // namespace yurn::test
