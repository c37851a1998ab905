#include <gtest/gtest.h>

#include <string>

#include "records/theme_records.hpp"

namespace yurn {
namespace {

TEST(ThemeFile, ReadsNameAndBothMapsInByteOrder) {
    auto read = read_theme_file(R"(
        {
          "svg": {"#829fba": "icon.blue", "#123456": "text.muted"},
          "name": "Night",
          "colors": {"text.muted": [1, 0, 0, 1], "avatar.10": [0.1, 0.25, -0.5, 1e-1], "Z": [0,0,0,0]}
        }
    )");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->name, "Night");
    const ThemeColors expected_colors{
        {"Z", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"avatar.10", {0.1f, 0.25f, -0.5f, 0.1f}},  // each channel the nearest float
        {"text.muted", {1.0f, 0.0f, 0.0f, 1.0f}},   // integers taken as floats
    };
    EXPECT_EQ(read->colors, expected_colors);
    const ThemeSvgMap expected_svg{{"#123456", "text.muted"}, {"#829fba", "icon.blue"}};
    EXPECT_EQ(read->svg, expected_svg);
    EXPECT_EQ(read->colors.begin()->first, "Z");  // byte order, not file order
}

TEST(ThemeFile, EveryKeyMayBeLeftOut) {
    for (const char* in : {"{}", R"({"colors":{},"svg":{}})", R"( {"name":""} )"}) {
        auto read = read_theme_file(in);
        ASSERT_TRUE(read.ok()) << in << ": " << read.error().describe();
        EXPECT_EQ(*read, ThemeFile{}) << in;
    }
}

TEST(ThemeFile, LaterOfTwoEqualEntriesWins) {
    auto read = read_theme_file(
        R"({"colors":{"a":[0,0,0,0],"b":[1,1,1,1],"a":[0.5,0.5,0.5,0.5]},"svg":{"#000000":"a","#000000":"b"}})");
    ASSERT_TRUE(read.ok()) << read.error().describe();
    EXPECT_EQ(read->colors.at("a"), (ThemeChannels{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(read->colors.size(), 2u);
    EXPECT_EQ(read->svg.at("#000000"), "b");
}

TEST(ThemeFile, MalformedDocumentsFail) {
    struct Case {
        const char* input;
        JsonErrorKind kind;
    };
    const Case cases[] = {
        {R"({"colors":{"a":[1,0,0]}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":[1,0,0,1,1]}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":[]}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":{"r":1,"g":0,"b":0,"a":1}}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":"#ff0000ff"}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":[1,0,"0",1]}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":[1,0,null,1]}})", JsonErrorKind::WrongKind},
        {R"({"colors":{"a":[[1],0,0,1]}})", JsonErrorKind::WrongKind},
        {R"({"colors":[[1,0,0,1]]})", JsonErrorKind::WrongKind},
        {R"({"colors":null})", JsonErrorKind::WrongKind},
        {R"({"svg":{"#829fba":5}})", JsonErrorKind::WrongKind},
        {R"({"svg":{"#829fba":null}})", JsonErrorKind::WrongKind},
        {R"({"svg":["#829fba"]})", JsonErrorKind::WrongKind},
        {R"({"name":7})", JsonErrorKind::WrongKind},
        {R"({"name":null})", JsonErrorKind::WrongKind},
        {R"({"name":"a","version":1})", JsonErrorKind::UnknownKey},
        {R"({"Colors":{}})", JsonErrorKind::UnknownKey},
        {R"({"colors":{},"colors":{}})", JsonErrorKind::DuplicateKey},
        {R"({"name":"a"} {"name":"b"})", JsonErrorKind::TrailingCharacters},
        {R"({"name":"a"}x)", JsonErrorKind::TrailingCharacters},
        {R"({"name":"a")", JsonErrorKind::EndOfInput},
        {R"( ["a", {}, {}] )", JsonErrorKind::WrongKind},  // a document is an object, never the array form
        {R"("theme")", JsonErrorKind::WrongKind},
        {"", JsonErrorKind::EndOfInput},
    };
    for (const Case& c : cases) {
        auto read = read_theme_file(c.input);
        ASSERT_FALSE(read.ok()) << c.input;
        EXPECT_EQ(read.error().kind, c.kind) << c.input << " -> " << read.error().describe();
    }
}

TEST(ThemeFile, ShortOrLongColourNamesItsToken) {
    auto three = read_theme_file(R"({"colors":{"ok":[0,0,0,0],"text.muted":[1,0,0]}})");
    ASSERT_FALSE(three.ok());
    EXPECT_NE(three.error().message.find(R"("text.muted" has 3 values)"), std::string::npos) << three.error().message;
    auto five = read_theme_colors(R"({"x":[1,1,1,1,1]})");
    ASSERT_FALSE(five.ok());
    EXPECT_NE(five.error().message.find("more than 4"), std::string::npos) << five.error().message;
}

TEST(ThemeFile, RefusedArrayFormSaysWhere) {
    auto read = read_theme_file("\n  [\"a\"]");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().line, 2u);
    EXPECT_EQ(read.error().column, 3u);
}

TEST(ThemeMaps, ReadAlone) {
    auto colors = read_theme_colors(R"({"b":[0,0,0,1],"a":[1,1,1,0.5]})");
    ASSERT_TRUE(colors.ok()) << colors.error().describe();
    EXPECT_EQ(*colors, (ThemeColors{{"a", {1, 1, 1, 0.5f}}, {"b", {0, 0, 0, 1}}}));
    EXPECT_TRUE(read_theme_colors("{}").ok());
    EXPECT_FALSE(read_theme_colors(R"({"a":[1,1,1]})").ok());
    EXPECT_FALSE(read_theme_colors(R"([[1,1,1,1]])").ok());

    auto svg = read_theme_svg(R"({"#ffffff":"text","#000000":"surface.deep"})");
    ASSERT_TRUE(svg.ok()) << svg.error().describe();
    EXPECT_EQ(*svg, (ThemeSvgMap{{"#000000", "surface.deep"}, {"#ffffff", "text"}}));
    EXPECT_TRUE(read_theme_svg("{}").ok());
    EXPECT_EQ(read_theme_svg(R"({"#ffffff":1})").error().kind, JsonErrorKind::WrongKind);
}

}  // namespace
}  // namespace yurn
