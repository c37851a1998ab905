// The image threads' transfers against the fake service over TLS: an image message posted with its
// client message id and caption, thumbnails and full images fetched, and every answer that must
// not become a picture (too large, cut off, not a PNG, a header that claims too much).

#include "media/image_transfer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "service/service_fixtures.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/test_images.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

constexpr const char* kImageId = "3f0c3a5e-8d3b-4d7a-9a47-0e6f1c2b9d10";

TEST(ReadPngSize, ReadsTheHeaderAndRefusesWhatIsNoPng) {
    const std::string good = test::png_claiming(300, 200);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<PngSize> size;
    };
    std::string wrong_chunk = good;
    wrong_chunk[12] = 'X';
    std::string zero_width = test::png_claiming(0, 5);
    const Case cases[] = {
        {"header", good, PngSize{300, 200}},
        {"real file", test::pattern_file(7, 3), PngSize{7, 3}},
        {"huge claim", test::png_claiming(100'000, 100'000), PngSize{100'000, 100'000}},
        {"cut header", good.substr(0, 20), std::nullopt},
        {"text", "hello, this is not a picture at all", std::nullopt},
        {"first chunk not IHDR", wrong_chunk, std::nullopt},
        {"zero width", zero_width, std::nullopt},
        {"JPEG", test::pattern_file(4, 4, "JPEG"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_png_size(c.bytes), c.size) << c.name;
}

class ImageTransferTest : public ::testing::Test {
protected:
    ImageTransferTest() : client_(test::trusting(service_)), origin_(test::origin_of(service_)) {
        service_.add_user("u1", "Ann");
        service_.add_yurn("y1", "Den", "u1");
        token_ = service_.sign_in("u1").token;
    }

    ImageJobResult run(ImageJob job) { return image_service_request(client_, origin_, {token_, std::move(job)}); }

    ImageJobResult send(std::string caption, std::string png, std::string id = kImageId) {
        return run(ImageJob{ImageSend{std::move(id), PreparedImage{std::move(png), 64, 48}, "y1", std::move(caption), 9}});
    }

    ImageJobResult load(std::string image_id, bool full) {
        return run(ImageJob{ImageLoad{{"y1", std::move(image_id), full}, 5}});
    }

    static std::optional<std::string> failure_of(const ImageJobResult& result) {
        if (const auto* sent = std::get_if<ImageSent>(&result.outcome)) return sent->failure;
        if (const auto* failed = std::get_if<ImageLoadFailed>(&result.outcome)) return failed->failure;
        return std::nullopt;
    }

    FakeService service_;
    HttpClient client_;
    ServiceUrl origin_;
    std::string token_;
};

TEST_F(ImageTransferTest, PostsTheImageMessageOnceForItsClientMessageId) {
    const std::string png = test::pattern_file(64, 48);
    EXPECT_EQ(send("look at this", png), (ImageJobResult{ImageSent{kImageId, std::nullopt, 9}}));
    // The same attachment sent again (its answer was lost, say) makes no second message.
    EXPECT_EQ(send("look at this", png), (ImageJobResult{ImageSent{kImageId, std::nullopt, 9}}));

    const auto messages = service_.messages("y1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].client_message_id, kImageId);
    const std::string prefix = "look at this\nyurn-image:";
    ASSERT_EQ(messages[0].body.substr(0, prefix.size()), prefix);
    const std::string stored_id = messages[0].body.substr(prefix.size());
    EXPECT_EQ(service_.image("y1", stored_id, true), png);

    const auto posts = service_.requests("POST", "/v1/yurns/y1/images");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + token_);
}

TEST_F(ImageTransferTest, FetchesTheThumbnailAndTheFullImage) {
    const std::string png = test::pattern_file(1040, 500);
    const std::string id = service_.add_image("y1", "u1", png);

    const ImageJobResult full = load(id, true);
    const auto* loaded = std::get_if<ImageLoaded>(&full.outcome);
    ASSERT_NE(loaded, nullptr) << failure_of(full).value_or("?");
    EXPECT_EQ(loaded->image, (LoadedImage{png, 1040, 500}));
    EXPECT_EQ(loaded->key, (ImageKey{"y1", id, true}));
    EXPECT_EQ(loaded->generation, 5u);

    const ImageJobResult thumbnail = load(id, false);
    loaded = std::get_if<ImageLoaded>(&thumbnail.outcome);
    ASSERT_NE(loaded, nullptr) << failure_of(thumbnail).value_or("?");
    EXPECT_EQ(loaded->image.width, 520u);
    EXPECT_EQ(loaded->image.height, 250u);

    const auto gets = service_.requests("GET", "/v1/yurns/y1/images/" + id);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].target.substr(gets[0].target.find('?')), "?size=full");
    EXPECT_EQ(gets[1].target.substr(gets[1].target.find('?')), "?size=thumbnail");
    EXPECT_EQ(gets[1].header("Authorization"), "Bearer " + token_);
}

TEST_F(ImageTransferTest, RepacksAThumbnailStoredWithoutCompressionAndKeepsTheFullImageAsItIs) {
    // Within the thumbnail's box, so the service serves the stored bytes as the thumbnail too.
    const std::string stored = test::stored_png(300, 200);
    const std::string id = service_.add_image("y1", "u1", stored);

    const ImageJobResult full = load(id, true);
    const auto* loaded = std::get_if<ImageLoaded>(&full.outcome);
    ASSERT_NE(loaded, nullptr) << failure_of(full).value_or("?");
    EXPECT_EQ(loaded->image, (LoadedImage{stored, 300, 200}));

    const ImageJobResult thumbnail = load(id, false);
    loaded = std::get_if<ImageLoaded>(&thumbnail.outcome);
    ASSERT_NE(loaded, nullptr) << failure_of(thumbnail).value_or("?");
    EXPECT_EQ(loaded->image.width, 300u);
    EXPECT_EQ(loaded->image.height, 200u);
    EXPECT_LT(loaded->image.png.size(), stored.size() / 4);
    EXPECT_EQ(read_png_size(loaded->image.png), (PngSize{300, 200}));
    EXPECT_EQ(test::decode_picture(loaded->image.png).pixels, test::decode_picture(stored).pixels);

    // A thumbnail that is compressed already comes as it is.
    const std::string packed = test::pattern_file(300, 200);
    EXPECT_EQ(compact_thumbnail(packed, PngSize{300, 200}), packed);
}

TEST_F(ImageTransferTest, RefusesDownloadsThatAreNoUsablePicture) {
    const std::string path = std::string("/v1/yurns/y1/images/") + kImageId;
    const std::string png = test::pattern_file(8, 8);
    struct Case {
        const char* name;
        std::function<void(FakeService::Script&)> script;
        std::string_view failure;
    };
    const Case cases[] = {
        {"6 MiB",
         [&](auto& s) { s.respond(200, png + std::string(6u << 20, '\0'), {{"Content-Type", "image/png"}}); },
         kImageLoadTooLargeText},
        {"cut off", [&](auto& s) { s.respond_partially(200, png.substr(0, 20), png.size(), 200ms); }, kImageLoadFailedText},
        {"closed", [](auto& s) { s.close(); }, kImageLoadFailedText},
        {"text renamed", [](auto& s) { s.respond(200, "just some text", {{"Content-Type", "image/png"}}); }, kImageNotPngText},
        {"SVG", [](auto& s) { s.respond(200, "<svg xmlns='http://www.w3.org/2000/svg'/>"); }, kImageNotPngText},
        {"claims 100000 a side", [](auto& s) { s.respond(200, test::png_claiming(100'000, 100'000, 64)); }, kImageTooWideText},
        {"gone", [](auto& s) { s.respond(404, R"({"error":"No such image."})"); }, kImageMissingText},
        {"signed out", [](auto& s) { s.respond(401, R"({"error":"Sign in again."})"); }, kImageAccessUnavailableText},
        {"service fault", [](auto& s) { s.respond(500); }, kImageLoadFailedText},
    };
    for (const Case& c : cases) {
        auto script = service_.on("GET", path);
        c.script(script);
        const ImageJobResult result = load(kImageId, true);
        EXPECT_EQ(result, (ImageJobResult{ImageLoadFailed{{"y1", kImageId, true}, 5, std::string(c.failure)}})) << c.name;
    }
}

TEST_F(ImageTransferTest, TellsHowASendEndedWhenItsAnswerIsMissingOrRefused) {
    const std::string png = test::pattern_file(16, 16);
    struct Case {
        const char* name;
        std::function<void(FakeService::Script&)> script;
        std::optional<std::string_view> failure;
    };
    const Case cases[] = {
        // The status said it was posted; the rest of the answer is not needed.
        {"accepted, body cut off", [](auto& s) { s.respond_partially(201, "{\"image", 200, 200ms); }, std::nullopt},
        {"lost answer", [](auto& s) { s.lose_answer(); }, kImageSendFailedText},
        {"too large", [](auto& s) { s.respond(413, R"({"error":"An image has at most 5 MiB."})"); }, kImageSendTooLargeText},
        {"refused", [](auto& s) { s.respond(400, R"({"error":"no"})"); }, kImageSendRefusedText},
        {"signed out", [](auto& s) { s.respond(401); }, kSignInAgainBeforeSendingImageText},
        {"service fault", [](auto& s) { s.respond(503); }, kImageSendFailedText},
    };
    for (const Case& c : cases) {
        auto script = service_.on("POST", "/v1/yurns/y1/images");
        c.script(script);
        std::optional<std::string> expected;
        if (c.failure) expected = std::string(*c.failure);
        EXPECT_EQ(send("", png), (ImageJobResult{ImageSent{kImageId, expected, 9}})) << c.name;
    }
    // Over the limit nothing goes out at all.
    const std::size_t before = service_.requests().size();
    EXPECT_EQ(failure_of(send("", std::string(kChatImageByteLimit + 1, 'x'))), std::string(kImageSendTooLargeText));
    EXPECT_EQ(service_.requests().size(), before);
}

}  // namespace
}  // namespace yurn
