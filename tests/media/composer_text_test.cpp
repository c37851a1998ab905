#include "media/composer_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yurn {
namespace {

struct InsertCase {
    const char* name;
    std::string text;
    std::size_t start;
    std::size_t end;
    std::string insert;
    InsertedText expected;
};

class InsertAtSelection : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertAtSelection, ReplacesTheGraphemeRangeWithTheFilteredText) {
    const InsertCase& c = GetParam();
    EXPECT_EQ(insert_at_selection(c.text, c.start, c.end, c.insert), c.expected);
}

// "👍🏽" is one grapheme of two scalar values; "é" written as e + U+0301 is one grapheme too.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertAtSelection,
    testing::Values(InsertCase{"caret", "hello", 5, 5, " you", {"hello you", 9}},
                    InsertCase{"replace_selection", "hello world", 6, 11, "there", {"hello there", 11}},
                    InsertCase{"past_the_end", "abc", 10, 20, "d", {"abcd", 4}},
                    InsertCase{"end_before_start", "abcd", 3, 1, "X", {"abcXd", 4}},
                    InsertCase{"lines_and_tabs_joined", "", 0, 0, "a\tb\r\nc\x7f\xc2\x85" "d", {"abcd", 4}},
                    InsertCase{"graphemes_not_bytes", "\U0001F44D\U0001F3FDe\u0301x", 1, 2, "Y",
                               {"\U0001F44D\U0001F3FDYx", 2}},
                    InsertCase{"emoji_insert_counts_one", "ab", 1, 1, "\U0001F44D\U0001F3FD",
                               {"a\U0001F44D\U0001F3FDb", 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageWithSelectedMedia, TrimsAndAddsThePickedUrl) {
    const std::optional<MediaItem> gif = MediaItem{"cat", "Cat", MediaKind::Gifs, "p", "https://static.klipy.com/cat.gif"};
    EXPECT_EQ(message_with_selected_media("  hi \n", std::nullopt), "hi");
    EXPECT_EQ(message_with_selected_media("  hi ", gif), "hi\nhttps://static.klipy.com/cat.gif");
    EXPECT_EQ(message_with_selected_media(" \t ", gif), "https://static.klipy.com/cat.gif");
}

TEST(RecordSentMedia, MovesTheSentItemToTheFrontOnce) {
    std::optional<MediaItem> gif = MediaItem{"cat", "Cat", MediaKind::Gifs, "p", "https://static.klipy.com/cat.gif"};
    std::vector<Reference> recent{{"dog", MediaKind::Gifs}, {"cat", MediaKind::Gifs}, {"owl", MediaKind::Memes}};
    EXPECT_FALSE(record_sent_media("no gif here", gif, recent, 24));
    EXPECT_TRUE(gif.has_value());
    EXPECT_TRUE(record_sent_media("hi\nhttps://static.klipy.com/cat.gif", gif, recent, 2));
    EXPECT_FALSE(gif.has_value());
    EXPECT_EQ(recent, (std::vector<Reference>{{"cat", MediaKind::Gifs}, {"dog", MediaKind::Gifs}}));
}

}  // namespace
}  // namespace yurn
