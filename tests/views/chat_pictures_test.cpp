// The chat's pictures: the viewer's sizes, what a picture reference shows while it loads, fails or
// is past the thumbnail limit, and the attachment strip's line and buttons.

#include "views/chat_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/pasted_images.hpp"
#include "support/test_images.hpp"
#include "theme/elements.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "view_fixtures.hpp"

namespace yurn {
namespace {

bool shows(const ui::Element& e, const std::string& text) {
    const auto texts = ui::testing::texts_in(e);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

CachedImage picture(int w, int h) {
    const std::string png = test::pattern_file(w, h);
    return cached_image(LoadedImage{png, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
}

// Down, the picture gets the box's height (H - 64) less its padding (2 x 20), the close button's
// row (38) and the gap under it (16).
TEST(ImageViewer, FitsThePictureWithoutEnlargingIt) {
    struct Case {
        ui::Size window;
        float w, h;
        ui::Size shown;
    };
    const Case cases[] = {
        {{1120, 780}, 4000, 3000, {829.33F, 622}},
        {{1120, 780}, 1280, 853, {933.36F, 622}},
        {{1120, 780}, 200, 100, {200, 100}},
        {{1120, 780}, 3000, 400, {1016, 135.47F}},  // a wide one takes the whole width
        {{500, 480}, 4000, 3000, {396, 297}},
        {{50, 100}, 1000, 1000, {106, 106}},  // the box keeps its least size, 300 x 200
    };
    for (const Case& c : cases) {
        const ui::Size shown = viewer_picture_size(c.window, c.w, c.h);
        EXPECT_NEAR(shown.width, c.shown.width, 0.01) << c.window.width << " " << c.w;
        EXPECT_NEAR(shown.height, c.shown.height, 0.01) << c.window.width << " " << c.w;
    }
}

// Laid out over a window of each size, the whole picture lies inside the box, under the header.
TEST(ImageViewer, TheLaidOutPictureIsNotCutOff) {
    struct Case {
        ui::Size window;
        int w, h;
    };
    const Case cases[] = {{{1120, 780}, 1280, 853}, {{1120, 780}, 853, 1280}, {{500, 480}, 1600, 1200}, {{1920, 1080}, 640, 480}};
    for (const Case& c : cases) {
        AppState state = test::signed_in_state();
        state.selected_yurn = "y-1";
        state.main_window_size = c.window;
        const ImageKey key{"y-1", "img-1", true};
        state.pasted_images.viewer = key;
        state.pasted_images.cache[key] = picture(c.w, c.h);
        ui::testing::Harness h(c.window);
        h.view(padded_box(ui::space().width(ui::Length::fill()).height(ui::Length::fill()), image_viewer(state)));
        ui::testing::RecordingRenderer r;
        h.draw(r);
        ASSERT_EQ(r.images.size(), 1u);
        const ui::Rectangle shown = r.images[0].bounds;
        const ui::Size want = viewer_picture_size(c.window, static_cast<float>(c.w), static_cast<float>(c.h));
        EXPECT_NEAR(shown.width, want.width, 0.5) << c.w;
        EXPECT_NEAR(shown.height, want.height, 0.5) << c.w;
        const float box_w = std::max(c.window.width - 64, 300.0F);
        const float box_h = std::max(c.window.height - 64, 200.0F);
        const float left = (c.window.width - box_w) / 2 + 20;
        const float top = (c.window.height - box_h) / 2 + 20 + 38 + 16;
        EXPECT_GE(shown.x, left - 0.5F) << c.w;
        EXPECT_LE(shown.right(), left + box_w - 40 + 0.5F) << c.w;
        EXPECT_GE(shown.y, top - 0.5F) << c.w;
        EXPECT_LE(shown.bottom(), (c.window.height + box_h) / 2 - 20 + 0.5F) << c.w;
    }
}

TEST(ImageViewer, ShowsLoadingThenThePictureOrItsFailureAndCloses) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    const ImageKey key{"y-1", "img-1", true};
    state.pasted_images.viewer = key;
    EXPECT_TRUE(shows(image_viewer(state), "Loading image\u2026"));
    EXPECT_EQ(test::messages_emitted<msg::CloseImage>(image_viewer(state)).size(), 1u);

    state.pasted_images.cache[key] = picture(40, 30);
    EXPECT_NE(ui::testing::find_widget<ui::Image>(image_viewer(state), [](const ui::Image&) { return true; }), nullptr);

    CachedImage failed;
    failed.failure = "The image could not be loaded.";
    state.pasted_images.cache[key] = failed;
    EXPECT_TRUE(shows(image_viewer(state), "The image could not be loaded."));
}

TEST(ChatPicture, ShowsWhatTheCacheHoldsAndReportsWhenItIsSeen) {
    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    state.pasted_images.image_generation = 6;
    const ui::Element loading = chat_picture(state, "img-1");
    EXPECT_TRUE(shows(loading, "Loading image\u2026"));
    const auto opens = test::messages_emitted<msg::OpenImage>(loading);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].key, (ImageKey{"y-1", "img-1", false}));
    const auto* sensor = ui::testing::find_widget<ui::VisibilitySensor>(loading, [](const auto&) { return true; });
    ASSERT_NE(sensor, nullptr);
    ASSERT_TRUE(sensor->show_message() && sensor->hide_message());
    const auto* shown = sensor->show_message()->get<AppMessage>()->get_if<msg::ThumbnailShown>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->key, (ImageKey{"y-1", "img-1", false}));
    EXPECT_EQ(shown->generation, 6u);
    EXPECT_NE(sensor->hide_message()->get<AppMessage>()->get_if<msg::ImageHidden>(), nullptr);

    CachedImage failed;
    failed.failure = "The image is no longer available.";
    state.pasted_images.cache[ImageKey{"y-1", "img-1", false}] = failed;
    EXPECT_TRUE(shows(chat_picture(state, "img-1"), "The image is no longer available."));

    // From 128 cached thumbnails on, a missing one is fetched only when opened.
    for (int i = 0; i < static_cast<int>(kThumbnailsWantedLimit); ++i)
        state.pasted_images.cache[ImageKey{"y-1", "t" + std::to_string(i), false}] = failed;
    EXPECT_TRUE(shows(chat_picture(state, "img-2"), "Open image"));
}

TEST(PastedImageStrip, DescribesTheImageAndOffersRemovalUnlessItIsSent) {
    EXPECT_EQ(pasted_image_detail(1280, 720, 400'000), "1280 \u00d7 720 \u00b7 0.4 MiB");
    EXPECT_EQ(pasted_image_detail(300, 200, 40'000), "300 \u00d7 200 \u00b7 0.0 MiB");

    AppState state = test::signed_in_state();
    state.selected_yurn = "y-1";
    EXPECT_FALSE(pasted_image_strip(state));
    state.pasted_images.attached = AttachedImage{PreparedImage{"png", 300, 200}, std::nullopt, "img"};
    auto strip = pasted_image_strip(state);
    ASSERT_TRUE(strip);
    EXPECT_TRUE(shows(*strip, "Image ready to send"));
    EXPECT_EQ(test::messages_emitted<msg::RemoveAttachedImage>(*strip).size(), 1u);

    state.pasted_images.sending = true;
    strip = pasted_image_strip(state);
    EXPECT_TRUE(shows(*strip, "Sending\u2026"));
    EXPECT_TRUE(test::messages_emitted<msg::RemoveAttachedImage>(*strip).empty());
}

}  // namespace
}  // namespace yurn
