#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/geometry.hpp"
#include "toolkit/style.hpp"

namespace yurn::ui {
namespace {

struct ResolveCase {
    const char* name;
    Limits limits;
    Length length;
    float intrinsic;
    float expected;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class LimitsResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(LimitsResolve, GivesTheWidthTheLengthAsksFor) {
    const ResolveCase& c = GetParam();
    const Size s = c.limits.width(c.length).resolve(c.length, Length::shrink(), {c.intrinsic, 0});
    EXPECT_FLOAT_EQ(s.width, c.expected);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Lengths, LimitsResolve,
    ::testing::Values(ResolveCase{"fixed_inside", Limits({0, 0}, {100, 100}), Length(40), 10, 40},
                      ResolveCase{"fixed_above_max_keeps_its_length", Limits({0, 0}, {100, 100}), Length(140), 10, 140},
                      ResolveCase{"fixed_below_min_is_raised", Limits({50, 0}, {100, 100}), Length(20), 10, 50},
                      ResolveCase{"fill_takes_the_maximum", Limits({0, 0}, {100, 100}), Length::fill(), 10, 100},
                      ResolveCase{"fill_portion_takes_the_maximum", Limits({0, 0}, {80, 100}), Length::fill_portion(3), 10, 80},
                      ResolveCase{"fill_on_an_unbounded_axis_shrinks", Limits::none(), Length::fill(), 30, 30},
                      ResolveCase{"shrink_takes_the_content", Limits({0, 0}, {100, 100}), Length::shrink(), 30, 30},
                      ResolveCase{"shrink_above_max_keeps_its_content_size", Limits({0, 0}, {100, 100}), Length::shrink(), 300, 300},
                      ResolveCase{"shrink_is_raised_to_min", Limits({60, 0}, {100, 100}), Length::shrink(), 30, 60},
                      ResolveCase{"nan_content_counts_as_nothing", Limits({0, 0}, {100, 100}), Length::shrink(), kNan, 0},
                      ResolveCase{"nan_fixed_counts_as_nothing", Limits({0, 0}, {100, 100}), Length(kNan), 10, 0},
                      ResolveCase{"nan_limits_become_open", Limits({kNan, 0}, {kNan, 100}), Length::shrink(), 30, 30},
                      ResolveCase{"infinite_fixed_counts_as_nothing", Limits::none(),
                                  Length(std::numeric_limits<float>::infinity()), 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Limits, ShrinkByPaddingNeverGoesBelowZero) {
    const Limits l = Limits({10, 10}, {20, 30}).shrink(Padding{1, 2, 3, 40});
    EXPECT_EQ(l.min(), (Size{0, 6}));
    EXPECT_EQ(l.max(), (Size{0, 26}));
}

TEST(Limits, MaxWidthNeverDropsBelowTheMinimum) {
    const Limits l = Limits({50, 0}, {100, 100}).max_width(20);
    EXPECT_EQ(l.max().width, 50);
}

TEST(Padding, OneTwoAndFourValueForms) {
    EXPECT_EQ(Padding(8), (Padding{8, 8, 8, 8}));
    EXPECT_EQ(Padding(8, 16), (Padding{8, 16, 8, 16}));
    const Padding p(1, 2, 3, 4);
    EXPECT_EQ(p.horizontal(), 6);
    EXPECT_EQ(p.vertical(), 4);
}

TEST(Rectangle, LeftAndTopEdgesInsideRightAndBottomOutside) {
    const Rectangle r{10, 10, 20, 20};
    EXPECT_TRUE(r.contains({10, 10}));
    EXPECT_TRUE(r.contains({29.9F, 29.9F}));
    EXPECT_FALSE(r.contains({30, 15}));
    EXPECT_FALSE(r.contains({15, 30}));
    EXPECT_FALSE((Rectangle{0, 0, 0, 0}).contains({0, 0}));
}

TEST(Rectangle, IntersectionOfDisjointRectanglesIsEmpty) {
    const Rectangle a{0, 0, 10, 10};
    const Rectangle b{20, 20, 5, 5};
    EXPECT_FALSE(a.intersects(b));
    const Rectangle i = a.intersection(b);
    EXPECT_EQ(i.width, 0);
    EXPECT_EQ(i.height, 0);
    EXPECT_EQ(a.intersection({5, -5, 10, 10}), (Rectangle{5, 0, 5, 5}));
}

TEST(Color, FromRgb8AndWithAlpha) {
    const Color c = Color::from_rgb8(255, 0, 51).with_alpha(0.5F);
    EXPECT_FLOAT_EQ(c.r, 1);
    EXPECT_FLOAT_EQ(c.g, 0);
    EXPECT_FLOAT_EQ(c.b, 0.2F);
    EXPECT_FLOAT_EQ(c.a, 0.5F);
}

TEST(LinearGradient, KeepsAtMostEightStopsInOrderAndDropsBadOffsets) {
    const LinearGradient g = LinearGradient(0).add_stop(0.5F, Color::black()).add_stop(1.5F, Color::white()).add_stop(kNan, Color::white());
    EXPECT_EQ(g.stop_count(), 1u);
    LinearGradient full;
    for (int i = 0; i < 10; ++i) full = full.add_stop(static_cast<float>(i) / 10, Color::white());
    ASSERT_EQ(full.stop_count(), LinearGradient::kMaxStops);
    EXPECT_FLOAT_EQ(full.stop(7).offset, 0.7F);
}

}  // namespace
}  // namespace yurn::ui
