#include "media/link_preview.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/link_preview_routes.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

class LinkPreviewTest : public ::testing::Test {
public:
    LinkPreviewTest() {
        test::serve_link_previews(service);
        endpoints.youtube_oembed = service.url(test::fake_youtube_oembed_path.substr(1));
        endpoints.spotify_oembed = service.url(test::fake_spotify_oembed_path.substr(1));
        endpoints.steam_app_details = service.url(test::fake_steam_app_details_path.substr(1));
    }

    std::optional<LinkPreview> fetch(std::string_view key) {
        HttpClientOptions options;
        options.trusted_ca_file = service.ca_file();
        Result<HttpClient> client = HttpClient::make(options);
        EXPECT_TRUE(client);
        return fetch_link_preview(*client, endpoints, key);
    }

    // An oEmbed answer for the YouTube video of the tests.
    void youtube_answers(nlohmann::json answer) {
        service.on("GET", std::string(test::fake_youtube_oembed_path)).respond(200, answer.dump());
    }

    std::size_t thumbnail_requests() const {
        return service.requests("GET", test::fake_thumbnail_path).size();
    }

    FakeService service{FakeService::Tls::On};
    LinkPreviewEndpoints endpoints;
};

struct GoodCase {
    std::string key;
    std::string title;
    std::string author;
    std::string open_url;
};

class LinkPreviewTargetTest : public LinkPreviewTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(LinkPreviewTargetTest, EachTargetGivesTitleAuthorThumbnailAndOpenUrl) {
    const std::optional<LinkPreview> preview = fetch(GetParam().key);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->title, GetParam().title);
    EXPECT_EQ(preview->author_name, GetParam().author);
    EXPECT_EQ(preview->open_url, GetParam().open_url);
    EXPECT_EQ(preview->thumbnail, test::fake_thumbnail_png());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkPreviewTargetTest,
    ::testing::Values(GoodCase{"dQw4w9WgXcQ", "Video dQw4w9WgXcQ", "Channel dQw4w9WgXcQ",
                               "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
                      GoodCase{"spotify:4uLU6hMCjMI75M1A2tKUQC", "Song 4uLU6hMCjMI75M1A2tKUQC",
                               "Artist 4uLU6hMCjMI75M1A2tKUQC", "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"},
                      GoodCase{"steam:620", "Game 620", "Studio 620", "https://store.steampowered.com/app/620"}));

TEST_F(LinkPreviewTest, MarkupInATitleStaysPlainText) {
    youtube_answers({{"title", "<b>Hi</b> &amp; <script>alert(1)</script>\n\t"},
                     {"author_name", "A\x1b[31mB"}});
    const std::optional<LinkPreview> preview = fetch("dQw4w9WgXcQ");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->title, "<b>Hi</b> &amp; <script>alert(1)</script>");
    EXPECT_EQ(preview->author_name, "A [31mB");
    EXPECT_TRUE(preview->thumbnail.empty());
}

TEST_F(LinkPreviewTest, AThumbnailOnlyComesOverHttps) {
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(service.port()) + std::string(test::fake_thumbnail_path),
                                  std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
                                  service.url("fake/thumbnail.png?a b")}) {
        youtube_answers({{"title", "T"}, {"author_name", "A"}, {"thumbnail_url", url}});
        const std::optional<LinkPreview> preview = fetch("dQw4w9WgXcQ");
        ASSERT_TRUE(preview) << url;
        EXPECT_EQ(preview->title, "T") << url;
        EXPECT_TRUE(preview->thumbnail.empty()) << url;
    }
    EXPECT_EQ(thumbnail_requests(), 0u);
}

TEST_F(LinkPreviewTest, AThumbnailThatIsNoPictureIsLeftOut) {
    service.on("GET", std::string(test::fake_thumbnail_path)).respond(200, "<html>not a picture</html>");
    const std::optional<LinkPreview> preview = fetch("steam:620");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->title, "Game 620");
    EXPECT_TRUE(preview->thumbnail.empty());
}

struct BadAnswer {
    const char* name;
    unsigned status;
    std::string body;
};

class LinkPreviewBadAnswerTest : public LinkPreviewTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(LinkPreviewBadAnswerTest, GivesNoPreview) {
    service.on("GET", std::string(test::fake_youtube_oembed_path)).respond(GetParam().status, GetParam().body);
    EXPECT_EQ(fetch("dQw4w9WgXcQ"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LinkPreviewBadAnswerTest,
    ::testing::Values(BadAnswer{"TwentyMegabytes", 200, R"({"title":")" + std::string(20 << 20, 'a') + R"("})"},
                      BadAnswer{"NotFound", 404, R"({"title":"T"})"},
                      BadAnswer{"NotJson", 200, "<html><title>T</title></html>"},
                      BadAnswer{"NotAnObject", 200, R"(["T"])"},
                      BadAnswer{"DeeplyNested", 200, std::string(100'000, '[') + std::string(100'000, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkPreviewTest, AnAnswerCutOffGivesNoPreview) {
    service.on("GET", std::string(test::fake_youtube_oembed_path))
        .respond_partially(200, R"({"title":"Half)", 4000, 50ms);
    EXPECT_EQ(fetch("dQw4w9WgXcQ"), std::nullopt);
}

TEST_F(LinkPreviewTest, SteamWithoutSuccessGivesNoPreview) {
    service.on("GET", std::string(test::fake_steam_app_details_path)).respond(200, R"({"620":{"success":false}})");
    EXPECT_EQ(fetch("steam:620"), std::nullopt);
}

TEST_F(LinkPreviewTest, NoNetworkGivesNoPreview) {
    endpoints.youtube_oembed = "https://127.0.0.1:1/oembed";
    EXPECT_EQ(fetch("dQw4w9WgXcQ"), std::nullopt);
}

TEST_F(LinkPreviewTest, AKeyOfNoTargetIsNeverSent) {
    for (const char* key : {"", "short", "steam:", "steam:12a", "spotify:tooShort", "../../../etc", "dQw4w9WgXc?"}) {
        EXPECT_EQ(fetch(key), std::nullopt) << key;
        EXPECT_EQ(link_preview_open_url(key), std::nullopt) << key;
    }
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace yurn
