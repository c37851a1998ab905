#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "media/media_worker.hpp"

namespace yurn {
namespace {

nlohmann::json file_at(const std::string& url) { return {{"gif", {{"url", url}}}}; }

nlohmann::json entry(const std::string& slug, const nlohmann::json& title, const std::string& host = "static.klipy.com",
                     const std::string& type = "gif") {
    const std::string base = "https://" + host + "/ii/" + slug;
    return {{"slug", slug}, {"title", title}, {"type", type},
            {"file", {{"sm", file_at(base + "-sm.gif")}, {"md", file_at(base + "-md.gif")}}}};
}

std::string page(const nlohmann::json& items, bool has_next = true) {
    return nlohmann::json{{"result", true}, {"data", {{"data", items}, {"has_next", has_next}}}}.dump();
}

TEST(KlipyPage, KeepsOnlyUsableItemsAsPlainText) {
    const nlohmann::json items = {
        entry("good-1", "Happy <b>cat</b>\n"),
        entry("", "no slug"),
        entry("..", "dot dot"),
        entry("a/b", "slash"),
        entry("elsewhere", "x", "static.klipy.com.evil.example"),
        entry("ad-1", "Buy now", "static.klipy.com", "ad"),
        entry("untitled", nullptr),
        entry("long", std::string(300, 'x')),
        {{"slug", "no-files"}},
        "not an object",
    };
    Result<MediaPage> read = read_klipy_page(page(items), MediaKind::Memes);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), 3u);
    EXPECT_EQ(read->items[0].slug, "good-1");
    // Markup stays text: the picker draws it as it is, never as rich text.
    EXPECT_EQ(read->items[0].title, "Happy <b>cat</b>");
    EXPECT_EQ(read->items[0].kind, MediaKind::Memes);
    EXPECT_EQ(read->items[0].preview_url, "https://static.klipy.com/ii/good-1-sm.gif");
    EXPECT_EQ(read->items[0].media_url, "https://static.klipy.com/ii/good-1-md.gif");
    EXPECT_EQ(read->items[1].title, "Reaction");
    EXPECT_EQ(read->items[2].title, std::string(100, 'x'));
    EXPECT_TRUE(read->has_next);
}

TEST(KlipyPage, AThousandResultsAreCutToOnePage) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) items.push_back(entry("s" + std::to_string(i), "t"));
    Result<MediaPage> read = read_klipy_page(page(items, false), MediaKind::Gifs);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->items.size(), max_page_items);
    EXPECT_FALSE(read->has_next);
}

TEST(KlipyPage, AnswersOfAnotherShapeAreRefused) {
    for (const std::string& body : {std::string("[]"), std::string(R"({"data":[]})"), std::string(R"({"data":{"data":{}}})"),
                                   std::string(R"({"result":false,"data":{"data":[]}})"), std::string("{\"data\":")}) {
        EXPECT_FALSE(read_klipy_page(body, MediaKind::Gifs)) << body;
    }
}

TEST(KlipyToken, LettersDigitsDashAndUnderscoreUpTo160) {
    EXPECT_TRUE(is_valid_klipy_token("aZ09-_"));
    EXPECT_TRUE(is_valid_klipy_token(std::string(160, 'k')));
    for (const std::string& bad : {std::string(), std::string(161, 'k'), std::string("a b"), std::string(".."),
                                  std::string("a/b"), std::string("\xc3\xa9")}) {
        EXPECT_FALSE(is_valid_klipy_token(bad)) << bad;
    }
}

}  // namespace
}  // namespace yurn
