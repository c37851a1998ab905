// The pictures road: a picture on the clipboard is pasted into the composer, sent with a caption,
// comes back as a thumbnail in the history, opens in the viewer and is copied back to the
// clipboard with the same pixels. The program runs whole on the fake platform against the fake
// service over TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "service/http_client.hpp"
#include "support/app_driver.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/test_images.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using test::AppDriver;
using test::FakeService;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct ImagesRoad : ::testing::Test {
    FakeService service{FakeService::Tls::On};
    test::TempDir home;
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();

    void SetUp() override {
        service.add_user("u1", "Ann");
        service.add_yurn("ya", "Ann's den", "u1");
        service.add_message("ya", "u1", "Pictures go here");
    }

    BootEnvironment environment() {
        HttpClientOptions options;
        options.trusted_ca_file = service.ca_file();
        BootEnvironment env;
        env.data_folder = DataFolder{home.path(), ""};
        env.origin_text = service.origin();
        env.api_worker.credentials = credentials;
        env.api_worker.client_options = options;
        env.api_worker.open_browser = [options, origin = service.origin()](std::string_view url) -> Status {
            auto made = HttpClient::make(options);
            if (!made.ok()) return fail(made.error());
            HttpClient client = std::move(made).value();
            HttpRequest visit;
            visit.url = std::string(url);
            const std::optional<std::string> action = test::sign_in_page_action(client.send(visit).body, "Ann");
            if (!action) return fail("the sign-in page offers no Ann");
            HttpRequest choose;
            choose.method = "POST";
            choose.url = origin + *action;
            if (client.send(choose).status != 200) return fail("continuing as Ann was refused");
            return {};
        };
        return env;
    }

    std::string texts(AppDriver& app) {
        std::string out;
        for (const std::string& t : app.texts()) out += "[" + t + "] ";
        return out;
    }
};

TEST_F(ImagesRoad, PasteSendSeeOpenAndCopyThePictureBack) {
    AppDriver app{environment()};
    ASSERT_TRUE(app.wait_until([&] { return app.find_text("Continue with Google").has_value(); })) << texts(app);
    ASSERT_TRUE(app.click_text("Continue with Google"));
    ASSERT_TRUE(app.wait_until([&] { return app.shows_rich_text("Pictures go here"); })) << texts(app);

    const std::string png = test::pattern_file(kWidth, kHeight);
    app.platform().clipboard_picture = std::vector<std::uint8_t>(png.begin(), png.end());
    std::optional<ui::Rectangle> input;
    ASSERT_TRUE(app.wait_until([&] { return (input = app.find_text("Message, link, paste or drop an image\u2026")).has_value(); }));
    app.click_at({input->x + 8, input->y + input->height / 2});
    app.type_text("look at this");
    app.press_key(ui::NamedKey::None, "v", ui::Modifiers{.control = true});
    ASSERT_TRUE(app.wait_until([&] { return app.shows("Image ready to send"); })) << texts(app);
    EXPECT_TRUE(app.shows("64 \u00d7 48 \u00b7 0.0 MiB"));

    app.press_key(ui::NamedKey::Enter);
    ASSERT_TRUE(app.wait_until([&] { return app.shows_rich_text("look at this") && !app.shows("Image ready to send"); }))
        << texts(app);
    const auto messages = service.messages("ya");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].body.rfind("look at this\nyurn-image:", 0), 0u) << messages[1].body;
    // The thumbnail is fetched once it comes into view.
    ASSERT_TRUE(app.wait_until([&] { return !app.shows("Loading image\u2026"); })) << texts(app);

    // The picture lies under the caption's bubble (10 of padding, then 8 of spacing); a bubble
    // paints its text a word at a time.
    const std::optional<ui::Rectangle> caption = app.find_text("look ");
    ASSERT_TRUE(caption);
    const ui::Point on_picture{caption->x + 10, caption->y + caption->height + 10 + 8 + 10};
    app.click_at(on_picture);
    ASSERT_TRUE(app.wait_until([&] { return app.find_tooltip("Close image").has_value() && !app.shows("Loading image\u2026"); }))
        << texts(app);
    ASSERT_TRUE(app.click_tooltip("Close image"));
    ASSERT_TRUE(app.wait_until([&] { return !app.find_tooltip("Close image"); }));

    app.right_click_at(on_picture);
    ASSERT_TRUE(app.wait_until([&] { return app.find_text("Copy image").has_value(); })) << texts(app);
    ASSERT_TRUE(app.click_text("Copy image"));
    ASSERT_TRUE(app.wait_until([&] { return app.platform().clipboard_image.has_value(); }));

    const ui::RgbaImage& copied = *app.platform().clipboard_image;
    ASSERT_EQ(copied.width, kWidth);
    ASSERT_EQ(copied.height, kHeight);
    for (int y = 0; y < kHeight; y += 7) {
        for (int x = 0; x < kWidth; x += 5) {
            const std::uint32_t want = test::pattern_pixel(x, y, kWidth, kHeight);
            const auto got = copied.at(x, y);
            EXPECT_EQ(got[0], (want >> 16) & 0xff) << x << "," << y;
            EXPECT_EQ(got[1], (want >> 8) & 0xff) << x << "," << y;
            EXPECT_EQ(got[2], want & 0xff) << x << "," << y;
            EXPECT_EQ(got[3], 0xff) << x << "," << y;
        }
    }
    app.request_close();
    ASSERT_TRUE(app.wait_until([&] { return app.exited(); }, 10s));
}

}  // namespace
}  // namespace yurn
