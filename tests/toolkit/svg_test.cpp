// SVG handles, layout by the document's own size, and painting with tint, opacity and rotation.

#include <gtest/gtest.h>

#include <numbers>

#include "toolkit/svg.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// A 20 x 10 document whose left half is red at alpha 0x80, written as #rrggbbaa.
const char* kHalfRed =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#ff000080"/></svg>)";

// A 10 x 10 document whose left half is opaque red.
const char* kLeftRed =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
    R"(<rect x="0" y="0" width="5" height="10" fill="#ff0000"/></svg>)";

bool near(Pixel p, Pixel q, int tolerance = 4) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(p[i] - q[i]) > tolerance) return false;
    return true;
}

TEST(SvgHandle, EqualTextIsTheSameDocument) {
    EXPECT_EQ(SvgHandle::from_text(kHalfRed), SvgHandle::from_text(kHalfRed));
    EXPECT_FALSE(SvgHandle::from_text(kHalfRed) == SvgHandle::from_text(kLeftRed));
}

TEST(SvgHandle, NaturalSizeIsTheDocumentsOwn) {
    EXPECT_EQ(SvgHandle::from_text(kHalfRed).natural_size(), (Size{20, 10}));
    EXPECT_EQ(SvgHandle::from_text("not svg at all").natural_size(), (Size{0, 0}));
}

TEST(SvgWidget, ShrinkingAxisTakesAtMostTheNaturalSize) {
    testing::Harness h({200, 200});
    h.view(row({svg(SvgHandle::from_text(kHalfRed)), svg(SvgHandle::from_text(kHalfRed)).width(60),
                svg(SvgHandle::from_text(kHalfRed)).width(16).height(16)}));
    EXPECT_EQ(h.bounds({0}), (Rectangle{0, 0, 20, 10}));
    EXPECT_EQ(h.bounds({1}), (Rectangle{20, 0, 60, 10}));
    EXPECT_EQ(h.bounds({2}), (Rectangle{80, 0, 16, 16}));
}

class SvgPaint : public ::testing::Test {
protected:
    RgbaImage render(Svg widget, Size size) {
        testing::Harness h(size, &text);
        h.view(std::move(widget).width(Length::fill()).height(Length::fill()));
        return h.render(text, 1, Color::white());
    }
    TextEngine text;
};

TEST_F(SvgPaint, ReadsEightDigitColours) {
    const RgbaImage img = render(svg(SvgHandle::from_text(kHalfRed)), {20, 10});
    EXPECT_TRUE(near(img.at(4, 5), {255, 127, 127, 255})) << "half-transparent red over white";
    EXPECT_TRUE(near(img.at(15, 5), {255, 255, 255, 255}));
}

TEST_F(SvgPaint, TintReplacesTheColourAndKeepsTheCoverage) {
    const RgbaImage img = render(svg(SvgHandle::from_text(kHalfRed)).tint(Color::from_rgb8(0, 0, 255)), {20, 10});
    EXPECT_TRUE(near(img.at(4, 5), {127, 127, 255, 255}));
    EXPECT_TRUE(near(img.at(15, 5), {255, 255, 255, 255}));
}

TEST_F(SvgPaint, OpacityAndRotationAboutTheCentre) {
    const RgbaImage turned = render(svg(SvgHandle::from_text(kLeftRed)).rotation(std::numbers::pi_v<float> / 2), {10, 10});
    // A quarter turn clockwise moves the left half to the top.
    EXPECT_TRUE(near(turned.at(5, 2), {255, 0, 0, 255}));
    EXPECT_TRUE(near(turned.at(5, 7), {255, 255, 255, 255}));

    const RgbaImage faded = render(svg(SvgHandle::from_text(kLeftRed)).opacity(0.5F), {10, 10});
    EXPECT_TRUE(near(faded.at(2, 5), {255, 127, 127, 255}));
}

TEST_F(SvgPaint, UnreadableDocumentDrawsNothing) {
    const RgbaImage img = render(svg(SvgHandle::from_text("<svg")), {10, 10});
    EXPECT_TRUE(near(img.at(5, 5), {255, 255, 255, 255}));
}

TEST(SvgWidget, RecordsWhatItAsksTheRendererFor) {
    testing::Harness h({50, 50});
    const SvgHandle doc = SvgHandle::from_text(kLeftRed);
    h.view(container(svg(doc).width(20).height(20).tint(Color::black()).opacity(0.25F)).padding(5));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.svgs.size(), 1u);
    EXPECT_EQ(r.svgs[0].content_hash, doc.content_hash());
    EXPECT_EQ(r.svgs[0].bounds, (Rectangle{5, 5, 20, 20}));
    EXPECT_EQ(r.svgs[0].tint, Color::black());
    EXPECT_FLOAT_EQ(r.svgs[0].opacity, 0.25F);
}

}  // namespace
}  // namespace yurn::ui
