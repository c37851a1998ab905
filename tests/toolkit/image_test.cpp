// Picture handles, fitting, the image widget's layout and its painting.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.hpp"
#include "toolkit/image.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

ImageHandle solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    auto handle = ImageHandle::from_rgba(w, h, std::move(pixels));
    EXPECT_TRUE(handle.ok());
    return std::move(handle).value();
}

struct FitCase {
    const char* name;
    ContentFit fit;
    Size image;
    Size bounds;
    Size expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, GivesTheDrawnSize) {
    const FitCase& c = GetParam();
    const Size s = fit_content(c.fit, c.image, c.bounds);
    EXPECT_FLOAT_EQ(s.width, c.expected.width);
    EXPECT_FLOAT_EQ(s.height, c.expected.height);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Modes, Fit,
    ::testing::Values(FitCase{"contain_wide_picture", ContentFit::Contain, {1920, 1080}, {960, 720}, {960, 540}},
                      FitCase{"contain_enlarges", ContentFit::Contain, {640, 360}, {960, 720}, {960, 540}},
                      FitCase{"cover_overflows", ContentFit::Cover, {200, 100}, {100, 100}, {200, 100}},
                      FitCase{"fill_stretches", ContentFit::Fill, {200, 100}, {50, 70}, {50, 70}},
                      FitCase{"scale_down_keeps_small_pictures", ContentFit::ScaleDown, {40, 20}, {100, 100}, {40, 20}},
                      FitCase{"scale_down_shrinks_large_ones", ContentFit::ScaleDown, {400, 200}, {100, 100}, {100, 50}},
                      FitCase{"none_keeps_its_size", ContentFit::None, {400, 200}, {100, 100}, {400, 200}},
                      FitCase{"empty_picture_has_no_size", ContentFit::Contain, {0, 100}, {100, 100}, {0, 0}},
                      FitCase{"nan_picture_has_no_size", ContentFit::Cover, {kNan, 10}, {100, 100}, {0, 0}},
                      FitCase{"zero_bounds", ContentFit::Contain, {10, 10}, {0, 0}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageHandle, RgbaDataMustMatchItsSizeAndStayWithinTheLimits) {
    EXPECT_FALSE(ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(15)).ok());
    EXPECT_FALSE(ImageHandle::from_rgba(kMaxImageSide + 1, 1, {}).ok());
    EXPECT_FALSE(ImageHandle::from_rgba(kMaxImageSide, kMaxImageSide, {}).ok());
    EXPECT_TRUE(ImageHandle::from_rgba(0, 0, {}).ok());
}

TEST(ImageHandle, CopiesAreEqualAndEqualPixelsAreNot) {
    const ImageHandle a = solid(1, 1, {1, 2, 3, 4});
    const ImageHandle copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_FALSE(solid(1, 1, {1, 2, 3, 4}) == a);
}

TEST(ImageHandle, EncodedBytesAreSizedFromTheHeader) {
    EXPECT_FALSE(ImageHandle::from_bytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}).ok());

    TextEngine text;
    ImageRenderer painter({7, 3}, 1, text, Color::from_rgb8(0, 200, 0));
    test::TempDir dir;
    const std::string path = dir.path() / "green.png";
    ASSERT_TRUE(painter.save_png(path).ok());
    const std::string file = test::read_file(path);
    auto handle = ImageHandle::from_bytes(std::vector<std::uint8_t>(file.begin(), file.end()));
    ASSERT_TRUE(handle.ok()) << handle.error();
    EXPECT_EQ(handle->kind(), ImageHandle::Kind::Encoded);
    EXPECT_EQ(handle->size(), (Size{7, 3}));

    ImageRenderer target({7, 3}, 1, text);
    int calls = 0;
    target.load_image(*handle, [&](bool loaded) {
        ++calls;
        EXPECT_TRUE(loaded);
    });
    EXPECT_EQ(calls, 1);
    target.draw_image(*handle, {0, 0, 7, 3}, 1, {});
    EXPECT_EQ(target.finish().at(3, 1), (std::array<std::uint8_t, 4>{0, 200, 0, 255}));
}

TEST(ImageHandle, TruncatedFileFailsToLoad) {
    TextEngine text;
    ImageRenderer painter({40, 40}, 1, text, Color::from_rgb8(10, 20, 30));
    test::TempDir dir;
    const std::string path = dir.path() / "cut.png";
    ASSERT_TRUE(painter.save_png(path).ok());
    std::string file = test::read_file(path);
    file.resize(file.size() / 2);
    auto handle = ImageHandle::from_bytes(std::vector<std::uint8_t>(file.begin(), file.end()));
    ASSERT_TRUE(handle.ok()) << "the header is intact";
    ImageRenderer target({40, 40}, 1, text);
    bool result = true;
    target.load_image(*handle, [&](bool loaded) { result = loaded; });
    EXPECT_FALSE(result);
}

// The same opaque picture of distinct colours as straight RGBA and as the renderer's own words
// 0xffRRGGBB, odd-sized so that a wrong row length or channel order shows.
struct SamePicture {
    ImageHandle rgba;
    ImageHandle words;
};

SamePicture same_picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    auto words = std::make_shared<std::vector<std::uint8_t>>();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto r = static_cast<std::uint8_t>(20 + 33 * x);
            const auto g = static_cast<std::uint8_t>(240 - 45 * y);
            const auto b = static_cast<std::uint8_t>((x * 71 + y * 29) % 256);
            rgba.insert(rgba.end(), {r, g, b, 255});
            const std::uint32_t word = 0xff000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
            words->insert(words->end(), bytes, bytes + 4);
        }
    auto a = ImageHandle::from_rgba(w, h, std::move(rgba));
    auto b = ImageHandle::from_xrgb32(w, h, std::move(words));
    EXPECT_TRUE(a.ok() && b.ok());
    return {std::move(a).value(), std::move(b).value()};
}

TEST(ImageHandle, OpaqueWordsMustMatchTheirSizeAndAreSharedNotCopied) {
    EXPECT_FALSE(ImageHandle::from_xrgb32(2, 2, nullptr).ok());
    EXPECT_FALSE(ImageHandle::from_xrgb32(2, 2, std::make_shared<const std::vector<std::uint8_t>>(15)).ok());
    EXPECT_FALSE(ImageHandle::from_xrgb32(kMaxImageSide + 1, 1, std::make_shared<const std::vector<std::uint8_t>>()).ok());
    const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(3 * 2 * 4, 0xff);
    const auto handle = ImageHandle::from_xrgb32(3, 2, pixels);
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(handle->kind(), ImageHandle::Kind::Xrgb32);
    EXPECT_EQ(handle->bytes().data(), pixels->data());
}

// Both forms paint the same pixels: at their own size, enlarged and reduced with smoothing, moved,
// and at half opacity with rounded corners. The opaque frame's box is moved to whole device pixels
// (no edge to blend), so in a box with fractional edges it paints as the RGBA picture in the
// rounded box.
TEST(ImageRenderer, OpaqueWordsPaintAsTheSameRgbaPicture) {
    struct Case {
        const char* name;
        Rectangle box;
        Rectangle rgba_box;
        float opacity;
        float radius;
        float scale;
    };
    const Case cases[] = {
        {"own size", {0, 0, 7, 5}, {0, 0, 7, 5}, 1, 0, 1},
        {"enlarged", {0, 0, 23, 17}, {0, 0, 23, 17}, 1, 0, 1},
        {"reduced", {0, 0, 4, 3}, {0, 0, 4, 3}, 1, 0, 1},
        {"moved", {3, 5, 14, 10}, {3, 5, 14, 10}, 1, 0, 1},
        {"fractional edges", {0.4F, 2.857F, 19.3F, 14.286F}, {0, 3, 20, 14}, 1, 0, 1},
        {"fractional at twice the density", {0.3F, 2.6F, 19.3F, 14.2F}, {0.5F, 2.5F, 19, 14.5F}, 1, 0, 2},
        {"half opacity, round", {1, 1, 19, 13}, {1, 1, 19, 13}, 0.5F, 5, 1},
    };
    const SamePicture picture = same_picture(7, 5);
    TextEngine text;
    for (const Case& c : cases) {
        auto paint = [&](const ImageHandle& handle, const Rectangle& box) {
            ImageRenderer renderer({22, 20}, c.scale, text, Color::from_rgb8(10, 90, 170));
            renderer.draw_image(handle, box, c.opacity, Radius(c.radius));
            return renderer.finish();
        };
        const RgbaImage want = paint(picture.rgba, c.rgba_box);
        const RgbaImage got = paint(picture.words, c.box);
        ASSERT_EQ(got.pixels.size(), want.pixels.size()) << c.name;
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x) EXPECT_EQ(got.at(x, y), want.at(x, y)) << c.name << " at " << x << "," << y;
    }
}

struct ImageLayoutCase {
    const char* name;
    Length width;
    Length height;
    ContentFit fit;
    Rectangle expected;
};

void PrintTo(const ImageLayoutCase& c, std::ostream* os) { *os << c.name; }

class ImageLayout : public ::testing::TestWithParam<ImageLayoutCase> {};

TEST_P(ImageLayout, SizesTheWidget) {
    const ImageLayoutCase& c = GetParam();
    testing::Harness h({300, 300});
    h.view(image(solid(200, 100, {0, 0, 0, 255})).width(c.width).height(c.height).fit(c.fit));
    EXPECT_EQ(h.bounds(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ImageLayout,
    ::testing::Values(ImageLayoutCase{"shrink_is_the_natural_size", Length::shrink(), Length::shrink(), ContentFit::Contain, {0, 0, 200, 100}},
                      ImageLayoutCase{"fixed_width_shrinks_the_height", Length(100), Length::shrink(), ContentFit::Contain, {0, 0, 100, 50}},
                      ImageLayoutCase{"fill_takes_the_space", Length::fill(), Length::fill(), ContentFit::Contain, {0, 0, 300, 300}},
                      ImageLayoutCase{"fixed_width_past_the_window_keeps_it_and_never_enlarges_a_shrinking_height", Length(600), Length::shrink(), ContentFit::Contain, {0, 0, 600, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageWidget, DrawsCentredAndClipsWhatCovers) {
    testing::Harness h({100, 100});
    const ImageHandle picture = solid(200, 100, {0, 0, 0, 255});
    h.view(image(picture).width(100).height(100).opacity(0.5F).radius(8));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_EQ(r.images[0].id, picture.id());
    EXPECT_EQ(r.images[0].bounds, (Rectangle{0, 25, 100, 50}));
    EXPECT_FLOAT_EQ(r.images[0].opacity, 0.5F);
    EXPECT_EQ(r.max_clip_depth, 0);

    h.view(image(picture).width(100).height(100).fit(ContentFit::Cover));
    r = testing::RecordingRenderer();
    h.draw(r);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_EQ(r.images[0].bounds, (Rectangle{-50, 0, 200, 100}));
    EXPECT_EQ(r.max_clip_depth, 1);
    EXPECT_TRUE(r.clips.empty());
}

TEST(ImageWidget, PaintsPixelsAtItsOpacityWithRoundedCorners) {
    TextEngine text;
    testing::Harness h({20, 20}, &text);
    h.view(image(solid(2, 2, {255, 0, 0, 255})).width(Length::fill()).height(Length::fill()).fit(ContentFit::Fill).opacity(0.5F).radius(8));
    const RgbaImage out = h.render(text, 1, Color::white());
    const auto centre = out.at(10, 10);
    EXPECT_NEAR(centre[0], 255, 2);
    EXPECT_NEAR(centre[1], 128, 3);
    EXPECT_EQ(out.at(0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << "the corner is cut away";
}

}  // namespace
}  // namespace yurn::ui
