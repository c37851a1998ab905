#include "util/debug_print.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace yurn {
namespace {

using V = DebugValue;

TEST(DebugQuote, Escapes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"'single'", R"("'single'")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},                     // Cc
        {"\xC2\x85", R"("\u{85}")"},                                     // NEL, Cc
        {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},                        // zero-width space, Cf
        {"\xEF\xBB\xBF", R"("\u{feff}")"},                               // BOM, Cf
        {"\xC2\xA0|\xE3\x80\x80", R"("\u{a0}|\u{3000}")"},               // Zs other than space
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},           // Zl, Zp
        {"\xEE\x80\x80", R"("\u{e000}")"},                               // Co
        {"\xCD\xB8", R"("\u{378}")"},                                    // Cn
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},                          // language tag, Cf
        {"h\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81 \xE4\xB8\xAD", "\"h\xC3\xA9 \xF0\x9F\x98\x80 e\xCC\x81 \xE4\xB8\xAD\""},
        {"bad\xFF!", "\"bad\xEF\xBF\xBD!\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_quote(c.text), c.expected) << c.expected;
}

TEST(DebugFloat, Double) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5, "1.5"},
        {-2.0, "-2.0"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e-5, "1.5e-5"},
        {-1e-7, "-1e-7"},
        {1.25e20, "1.25e20"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_float(c.value), c.expected);
}

TEST(DebugFloat, FloatUsesItsOwnShortestForm) {
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {0.1f, "0.1"},
        {0.0f, "0.0"},
        {-0.5f, "-0.5"},
        {16777216.0f, "16777216.0"},
        {1e16f, "1e16"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {1e-45f, "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_float(c.value), c.expected);
    EXPECT_EQ(debug_single(V::f32(0.1f)), "0.1");
    EXPECT_EQ(debug_single(V::f64(0.1f)), "0.10000000149011612");
}

TEST(DebugSingle, Forms) {
    struct Case {
        const char* label;
        V value;
        const char* expected;
    };
    const Case cases[] = {
        {"unit", V::unit(), "()"},
        {"text", V::text("x\"y"), R"("x\"y")"},
        {"flags", V::list({V::flag(true), V::flag(false)}), "[true, false]"},
        {"signed", V::i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"unsigned", V::u64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"empty list", V::list({}), "[]"},
        {"list", V::list({V::i64(1), V::i64(2)}), "[1, 2]"},
        {"empty record", V::record("Name", {}), "Name"},
        {"record", V::record("Name", {{"a", V::i64(1)}, {"b", V::text("x")}}), R"(Name { a: 1, b: "x" })"},
        {"nested", V::record("Outer", {{"inner", V::record("Inner", {{"list", V::list({V::record("E", {})})}})}}),
         "Outer { inner: Inner { list: [E] } }"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_single(c.value), c.expected) << c.label;
}

TEST(DebugResult, SingleLine) {
    EXPECT_EQ(debug_result_single(true, V::unit()), "Ok(())");
    EXPECT_EQ(debug_result_single(false, V::text("No output device")), R"(Err("No output device"))");
    EXPECT_EQ(debug_result_single(true, V::record("P", {{"x", V::f32(1)}})), "Ok(P { x: 1.0 })");
}

TEST(DebugResult, MultiLine) {
    struct Case {
        const char* label;
        bool ok;
        V value;
        const char* expected;
    };
    const Case cases[] = {
        {"unit", true, V::unit(), "Ok(\n    (),\n)"},
        {"error text", false, V::text("boom"), "Err(\n    \"boom\",\n)"},
        {"empty list", true, V::list({}), "Ok(\n    [],\n)"},
        {"empty record", true, V::record("Empty", {}), "Ok(\n    Empty,\n)"},
        {"list", true, V::list({V::i64(1), V::text("two")}), "Ok(\n    [\n        1,\n        \"two\",\n    ],\n)"},
        {"list of lists", true, V::list({V::list({V::i64(1)}), V::list({})}),
         "Ok(\n    [\n        [\n            1,\n        ],\n        [],\n    ],\n)"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_result_multi(c.ok, c.value), c.expected) << c.label;
}

TEST(DebugResult, MultiLineNestedRecord) {
    const V choice = V::record("Choice", {{"id", V::text("a")}, {"name", V::text("Mic \"1\"")}});
    const V snapshot = V::record("Snapshot", {
                                                 {"inputs", V::list({choice})},
                                                 {"outputs", V::list({})},
                                                 {"level", V::f32(0.0f)},
                                                 {"testing_mic", V::flag(false)},
                                             });
    EXPECT_EQ(debug_result_multi(true, snapshot),
              "Ok(\n"
              "    Snapshot {\n"
              "        inputs: [\n"
              "            Choice {\n"
              "                id: \"a\",\n"
              "                name: \"Mic \\\"1\\\"\",\n"
              "            },\n"
              "        ],\n"
              "        outputs: [],\n"
              "        level: 0.0,\n"
              "        testing_mic: false,\n"
              "    },\n"
              ")");
}

TEST(DebugMulti, IndentAppliesToFollowingLines) {
    const V record = V::record("R", {{"a", V::i64(1)}});
    EXPECT_EQ(debug_multi(record), "R {\n    a: 1,\n}");
    EXPECT_EQ(debug_multi(record, 2), "R {\n      a: 1,\n  }");
    EXPECT_EQ(debug_multi(V::text("t")), "\"t\"");
}

}  // namespace
}  // namespace yurn
