#include "media/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace yurn {
namespace {

struct WordCase {
    const char* word;
    std::optional<std::string> url;  // absent: not a link
    std::string host = {};
    std::optional<std::string> key = std::nullopt;
};

class DetectLink : public testing::TestWithParam<WordCase> {};

TEST_P(DetectLink, FindsOnlyHttpLinksWithAHost) {
    const WordCase& c = GetParam();
    const std::optional<DetectedLink> link = detect_link(c.word);
    ASSERT_EQ(link.has_value(), c.url.has_value()) << c.word;
    if (!link) return;
    EXPECT_EQ(link->url, *c.url);
    EXPECT_EQ(link->host, c.host);
    EXPECT_EQ(link_preview_key(*link), c.key);
    EXPECT_EQ(std::string(c.word).substr(link->start, link->end - link->start).size(), link->end - link->start);
}

INSTANTIATE_TEST_SUITE_P(
    Words, DetectLink,
    testing::Values(
        WordCase{"https://example.com/a?b=c", "https://example.com/a?b=c", "example.com"},
        WordCase{"HTTP://Example.COM:8080/x", "http://Example.COM:8080/x", "example.com"},
        WordCase{"(https://example.com/page).", "https://example.com/page", "example.com"},
        WordCase{"www.example.org", "https://www.example.org", "www.example.org"},
        WordCase{"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3", "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3",
                 "www.youtube.com", "dQw4w9WgXcQ"},
        WordCase{"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ", "youtu.be", "dQw4w9WgXcQ"},
        WordCase{"https://youtu.be/short", "https://youtu.be/short", "youtu.be"},
        WordCase{"https://store.steampowered.com/app/620/Portal_2/", "https://store.steampowered.com/app/620/Portal_2/",
                 "store.steampowered.com", "steam:620"},
        WordCase{"https://open.spotify.com/intl-de/track/4uLU6hMCjMI75M1A2tKUQC",
                 "https://open.spotify.com/intl-de/track/4uLU6hMCjMI75M1A2tKUQC", "open.spotify.com",
                 "spotify:4uLU6hMCjMI75M1A2tKUQC"},
        // Not links: other schemes, no host, a user name that hides the real host, odd ports.
        WordCase{"javascript:alert(1)", std::nullopt}, WordCase{"file:///etc/passwd", std::nullopt},
        WordCase{"https://", std::nullopt}, WordCase{"https:///path", std::nullopt},
        WordCase{"https://trusted.com@evil.example/", std::nullopt}, WordCase{"https://host..com", std::nullopt},
        WordCase{"https://example.com:99999", std::nullopt}, WordCase{"https://exa_mple.com", std::nullopt},
        WordCase{"ftp://example.com", std::nullopt}, WordCase{"example.com", std::nullopt},
        WordCase{"https://example.com/\"onclick", std::nullopt}));

TEST(FindLinks, DistinctLinksInTextOrderWithTextOffsets) {
    const std::string text = "see https://a.example/x and\u00a0www.b.example, then https://a.example/x again";
    const std::vector<DetectedLink> links = find_links(text);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].url, "https://a.example/x");
    EXPECT_EQ(text.substr(links[0].start, links[0].end - links[0].start), "https://a.example/x");
    EXPECT_EQ(links[1].url, "https://www.b.example");
    EXPECT_EQ(text.substr(links[1].start, links[1].end - links[1].start), "www.b.example");
}

TEST(FindLinks, StopsAtSixLinks) {
    std::string text;
    for (int i = 0; i < 9; ++i) text += "https://h" + std::to_string(i) + ".example\n";
    const std::vector<DetectedLink> links = find_links(text);
    ASSERT_EQ(links.size(), max_links_per_text);
    EXPECT_EQ(links.back().host, "h5.example");
}

TEST(FindLinks, RefusesOverlongLinks) {
    EXPECT_TRUE(find_links("https://example.com/" + std::string(2100, 'a')).empty());
}

TEST(KlipyMediaUrl, OnlyHttpsOnTheExactHost) {
    EXPECT_TRUE(is_klipy_media_url("https://static.klipy.com/ii/abc.gif"));
    EXPECT_FALSE(is_klipy_media_url("http://static.klipy.com/ii/abc.gif"));
    EXPECT_FALSE(is_klipy_media_url("https://static.klipy.com:444/a.gif"));
    EXPECT_FALSE(is_klipy_media_url("https://user@static.klipy.com/a.gif"));
    EXPECT_FALSE(is_klipy_media_url("https://static.klipy.com.evil.example/a.gif"));
    EXPECT_FALSE(is_klipy_media_url("https://static.klipy.com/" + std::string(2100, 'a')));
}

TEST(ImageReference, AcceptsAVersionFourUuidOnly) {
    EXPECT_EQ(parse_yurn_image_reference("  yurn-image:0F8FAD5B-D9CB-469F-A165-70867728950E \r"),
              "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_FALSE(parse_yurn_image_reference("yurn-image:0f8fad5b-d9cb-369f-a165-70867728950e"));  // version 3
    EXPECT_FALSE(parse_yurn_image_reference("yurn-image:0f8fad5b-d9cb-469f-c165-70867728950e"));  // variant
    EXPECT_FALSE(parse_yurn_image_reference("yurn-image:../../etc/passwd-0000-0000-000000000000"));
    EXPECT_FALSE(parse_yurn_image_reference("see yurn-image:0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(parse_yurn_image_reference("yurn-image:"));
}

}  // namespace
}  // namespace yurn
