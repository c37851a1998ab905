#include "util/unicode.hpp"

#include <gtest/gtest.h>

namespace yurn {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Unicode, Utf8Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"h\xC3\xA9llo", true},
        {"\xF0\x9F\x98\x80", true},       // U+1F600, four bytes
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF, the last scalar value
        {"\xC3", false},                  // cut short
        {"\xC0\xAF", false},              // overlong "/"
        {"\xED\xA0\x80", false},          // surrogate U+D800
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"ok\xFF", false},
        {"\x80", false},                  // stray continuation byte
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Unicode, Counts) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t scalars, utf16, graphemes;
    };
    const Case cases[] = {
        {"empty", "", 0, 0, 0},
        {"ascii", "abc", 3, 3, 3},
        {"precomposed e acute", "\xC3\xA9", 1, 1, 1},
        {"e + combining acute", "e\xCC\x81", 2, 2, 1},
        {"emoji outside the BMP", "\xF0\x9F\x98\x80", 1, 2, 1},
        {"family joined by ZWJ", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 5, 8, 1},
        {"flag of two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2, 4, 1},
        {"CR LF is one cluster", "\r\n", 2, 2, 1},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 3, 3, 1},
        {"lone bad byte counts once", "a\xFF" "b", 3, 3, 3},
        {"cut-short sequence counts once", "\xE2\x82", 1, 1, 1},
        {"overlong pair counts per byte", "\xC0\xAF", 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(scalar_count(c.text), c.scalars);
        EXPECT_EQ(utf16_length(c.text), c.utf16);
        EXPECT_EQ(grapheme_count(c.text), c.graphemes);
    }
}

TEST(Unicode, TruncateChars) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    const Case cases[] = {
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},  // the 4-byte character stays whole
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"", 4, ""},
        {"e\xCC\x81z", 1, "e"},  // scalar values, not clusters
        {"a\xFF" "bc", 2, "a" + kFffd},
        {"a\xFF" "b", 9, "a" + kFffd + "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(Unicode, TrimUnicodeWhitespace) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\r\v\fx", "x"},
        {"\xE3\x80\x80\xC2\xA0x\xE2\x80\xA8\xC2\x85", "x"},  // ideographic space, NBSP / LS, NEL
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},            // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
        {"inner  \xE3\x80\x80 kept", "inner  \xE3\x80\x80 kept"},
        {" \xFF ", kFffd},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.expected) << c.text;
}

TEST(Unicode, ToUpperFull) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"stra\xC3\x9F" "e", "STRASSE"},
        {"\xEF\xAC\x81", "FI"},                    // the "fi" ligature expands
        {"istanbul", "ISTANBUL"},                   // no locale-specific dotted I
        {"\xC5\x89", "\xCA\xBCN"},                  // n preceded by apostrophe
        {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},
        {"", ""},
        {"abc\xFF", "ABC" + kFffd},
    };
    for (const Case& c : cases) EXPECT_EQ(to_upper_full(c.text), c.expected) << c.text;
}

TEST(Unicode, ToLowerFull) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"MyYURNTool", "myyurntool"},
        {"\xC3\x89MILE", "\xC3\xA9mile"},                    // É
        {"ISTANBUL", "istanbul"},                                // no locale-specific dotless i
        {"\xCE\x91\xCE\x92\xCE\x93", "\xCE\xB1\xCE\xB2\xCE\xB3"},
        {"", ""},
        {"ABC\xFF", "abc" + kFffd},
    };
    for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace yurn
