// Painting through QPainter into an image, checked pixel by pixel.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

const Color kRed = Color::from_rgb8(220, 20, 20);
const Color kBlue = Color::from_rgb8(20, 20, 220);
const Color kWhite = Color::white();

bool near(Pixel p, Color c, int tolerance = 3) {
    auto ch = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return std::abs(p[0] - ch(c.r)) <= tolerance && std::abs(p[1] - ch(c.g)) <= tolerance &&
           std::abs(p[2] - ch(c.b)) <= tolerance && std::abs(p[3] - ch(c.a)) <= tolerance;
}

class Render : public ::testing::Test {
protected:
    RgbaImage render(Element root, Size size, float scale = 1) {
        testing::Harness h(size, &engine);
        h.view(std::move(root));
        return h.render(engine, scale, kWhite);
    }
    TextEngine engine;
};

Element rounded_box(ContainerStyle style) {
    return container(container(space()).width(40).height(40).style(std::move(style))).padding(10);
}

TEST_F(Render, FilledRoundedContainer) {
    ContainerStyle style;
    style.background = kRed;
    style.border.radius = 12;
    for (float scale : {1.0F, 2.0F}) {
        const RgbaImage img = render(rounded_box(style), {60, 60}, scale);
        ASSERT_EQ(img.width, static_cast<int>(60 * scale));
        auto at = [&](float x, float y) { return img.at(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
        EXPECT_TRUE(near(at(30, 30), kRed)) << "centre at scale " << scale;
        EXPECT_TRUE(near(at(30, 10.5F), kRed)) << "middle of the top edge";
        EXPECT_TRUE(near(at(10.5F, 10.5F), kWhite)) << "the corner is cut away";
        EXPECT_TRUE(near(at(49.5F, 49.5F), kWhite)) << "the opposite corner too";
        EXPECT_TRUE(near(at(5, 30), kWhite)) << "outside";
    }
}

TEST_F(Render, PerCornerRadiiAndBorderInside) {
    ContainerStyle style;
    style.background = kRed;
    style.border = Border{kBlue, 3, Radius{0, 15, 0, 15}};
    const RgbaImage img = render(rounded_box(style), {60, 60});
    EXPECT_TRUE(near(img.at(10, 10), kBlue)) << "square top-left corner, border colour";
    EXPECT_TRUE(near(img.at(49, 10), kWhite)) << "round top-right corner";
    EXPECT_TRUE(near(img.at(11, 30), kBlue)) << "left border";
    EXPECT_TRUE(near(img.at(14, 30), kRed)) << "just inside the border";
}

TEST_F(Render, GradientRunsLeftToRightAtAQuarterTurn) {
    ContainerStyle style;
    style.background = LinearGradient(std::numbers::pi_v<float> / 2).add_stop(0, kRed).add_stop(1, kBlue);
    const RgbaImage img = render(rounded_box(style), {60, 60});
    const Pixel left = img.at(10, 30);
    const Pixel right = img.at(49, 30);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 40);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 40);
    EXPECT_EQ(img.at(30, 12), img.at(30, 48)) << "no change from top to bottom";
}

TEST_F(Render, GradientAtZeroRunsBottomToTop) {
    ContainerStyle style;
    style.background = LinearGradient(0).add_stop(0, kRed).add_stop(1, kBlue);
    const RgbaImage img = render(rounded_box(style), {60, 60});
    EXPECT_GT(img.at(30, 49)[0], 200);
    EXPECT_GT(img.at(30, 10)[2], 200);
}

TEST_F(Render, BlurredShadowReachesOutsideTheBox) {
    ContainerStyle style;
    style.background = kRed;
    style.shadow = Shadow{Color::black(), {0, 4}, 6};
    const RgbaImage img = render(rounded_box(style), {60, 60});
    const Pixel below = img.at(30, 52);
    EXPECT_LT(below[0], 250) << "darkened by the shadow";
    EXPECT_GT(below[0], 0) << "but blurred, not solid";
    EXPECT_TRUE(near(img.at(30, 30), kRed)) << "the box covers its own shadow";
    EXPECT_TRUE(near(img.at(30, 2), kWhite)) << "the shadow is offset downwards";
}

TEST_F(Render, ClipKeepsChildrenInsideTheirParent) {
    ContainerStyle style;
    style.background = kRed;
    const RgbaImage img = render(container(column({container(space()).width(60).height(60).style(style)}).height(20).clip()).padding(10), {80, 80});
    EXPECT_TRUE(near(img.at(30, 25), kRed));
    EXPECT_TRUE(near(img.at(30, 35), kWhite)) << "below the clipped column";
}

TEST_F(Render, TextInBothWeightsMarksPixelsInItsColour) {
    const RgbaImage img = render(column({text("Regular").size(20).color(kBlue), text("Medium").size(20).font("Noto Sans", FontWeight::Medium)})
                                     .padding(4),
                                 {120, 70});
    int blue = 0;
    int dark = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const Pixel p = img.at(x, y);
            if (p[2] > 150 && p[0] < 100) ++blue;
            if (p[0] < 80 && p[1] < 80 && p[2] < 80) ++dark;
        }
    }
    EXPECT_GT(blue, 20);
    EXPECT_GT(dark, 20) << "inherited black text";
}

TEST_F(Render, OpacitiesMultiplyAndClipsIntersect) {
    ImageRenderer r({40, 20}, 1, engine, kWhite);
    r.push_opacity(0.5F);
    r.push_opacity(0.5F);
    r.fill_quad(Quad{{0, 0, 10, 10}, {}, {}}, Color::black());
    r.pop_opacity();
    r.fill_quad(Quad{{10, 0, 10, 10}, {}, {}}, Color::black());
    r.pop_opacity();
    r.push_clip({20, 0, 20, 20});
    r.push_clip({0, 0, 30, 5});
    r.fill_quad(Quad{{0, 0, 40, 20}, {}, {}}, kRed);
    r.pop_clip();
    r.fill_quad(Quad{{20, 10, 20, 10}, {}, {}}, kBlue);
    r.pop_clip();
    const RgbaImage img = r.finish();
    EXPECT_NEAR(img.at(5, 5)[0], 191, 2) << "a quarter of black";
    EXPECT_NEAR(img.at(15, 5)[0], 128, 2) << "half of black";
    EXPECT_TRUE(near(img.at(25, 2), kRed)) << "inside both clips";
    EXPECT_TRUE(near(img.at(35, 2), kWhite)) << "outside the inner clip";
    EXPECT_TRUE(near(img.at(5, 15), kWhite)) << "outside the outer clip";
    EXPECT_TRUE(near(img.at(35, 15), kBlue)) << "the outer clip is back";
}

TEST_F(Render, ContainerTextColourIsInherited) {
    testing::Harness h({100, 100});
    ContainerStyle style;
    style.text_color = kRed;
    h.view(container(column({text("a"), text("b").color(kBlue)})).style(style));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].color, kRed);
    EXPECT_EQ(r.texts[1].color, kBlue);
}

TEST_F(Render, ChildrenOutsideTheWindowAreNotDrawn) {
    testing::Harness h({100, 50});
    std::vector<Element> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(text("line " + std::to_string(i)).size(10));
    h.view(column(std::move(lines)));
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_EQ(r.texts.size(), 4u);  // 13 px lines: 0..12, 13..25, 26..38, 39..51
}

}  // namespace
}  // namespace yurn::ui

namespace yurn::ui {
namespace {

// A window's renderer paints frame after frame: each frame starts from the clear colour at its own
// size and scale, with nothing left of the last one.
TEST(RenderFrames, EachFrameStartsCleanAtItsOwnSizeAndScale) {
    TextEngine engine;
    ImageRenderer renderer({10, 10}, 1, engine);
    const Color red = Color::from_rgb8(220, 20, 20);
    renderer.begin_frame({20, 10}, 1, Color::white());
    renderer.fill_quad({{0, 0, 20, 10}, {}, {}}, red);
    renderer.push_clip({0, 0, 5, 5});
    renderer.push_opacity(0.5F);
    renderer.end_frame();

    // The clip and opacity of the last frame are gone too.
    renderer.begin_frame({30, 20}, 2, Color::white());
    renderer.fill_quad({{20, 0, 10, 10}, {}, {}}, red);
    const RgbaImage img = renderer.finish();
    ASSERT_EQ(img.width, 60);
    ASSERT_EQ(img.height, 40);
    EXPECT_EQ(img.at(10, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(img.at(50, 10), (std::array<std::uint8_t, 4>{220, 20, 20, 255}));
}

// Ten 40-pixel rows in 200 pixels: every row keeps its height and place, and the container clips
// what runs past its bottom instead of squeezing the late rows on top of each other.
TEST_F(Render, AColumnOutOfRoomOverflowsAndIsClipped) {
    std::vector<Element> rows;
    for (int i = 0; i < 10; ++i) {
        ContainerStyle style;
        style.background = i % 2 == 0 ? kRed : kBlue;
        rows.push_back(container(space()).width(Length::fill()).height(40).style(style));
    }
    testing::Harness h({60, 300}, &engine);
    h.view(container(column(std::move(rows)).width(Length::fill())).width(60).height(200).clip());
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(h.bounds({0, i}), (Rectangle{0, 40.0F * i, 60, 40})) << i;
    const RgbaImage img = h.render(engine, 1, kWhite);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(near(img.at(30, 40 * i + 2), i % 2 == 0 ? kRed : kBlue)) << i;
        EXPECT_TRUE(near(img.at(30, 40 * i + 37), i % 2 == 0 ? kRed : kBlue)) << i;
    }
    for (const int y : {201, 240, 290}) EXPECT_TRUE(near(img.at(30, y), kWhite)) << y;
}

}  // namespace
}  // namespace yurn::ui
