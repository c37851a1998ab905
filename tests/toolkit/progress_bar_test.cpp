// Progress bars: the filled share of the range, and broken ranges and values.

#include <gtest/gtest.h>

#include <limits>

#include "toolkit/progress_bar.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct FillCase {
    float min, max, value;
    float fraction;
};

class ProgressBarFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ProgressBarFill, FillsItsShareOfTheWidth) {
    const FillCase c = GetParam();
    testing::Harness h({200, 50});
    ProgressBarStyle style;
    style.background = Color{0, 0, 1, 1};
    style.bar = Color{1, 0, 0, 1};
    h.view(progress_bar(c.min, c.max, c.value).height(10).style(style));
    EXPECT_FLOAT_EQ(progress_bar(c.min, c.max, c.value).fraction(), c.fraction);
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_FALSE(r.quads.empty());
    EXPECT_EQ(r.quads[0].quad.bounds, (Rectangle{0, 0, 200, 10}));
    EXPECT_EQ(r.quads[0].background, Background(Color{0, 0, 1, 1}));
    if (c.fraction > 0) {
        ASSERT_EQ(r.quads.size(), 2U);
        EXPECT_EQ(r.quads[1].background, Background(Color{1, 0, 0, 1}));
        EXPECT_FLOAT_EQ(r.quads[1].quad.bounds.width, 200 * c.fraction);
    } else {
        EXPECT_EQ(r.quads.size(), 1U);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressBarFill,
                         ::testing::Values(FillCase{0, 100, 25, 0.25F}, FillCase{0, 1, 1, 1}, FillCase{-1, 1, 0, 0.5F},
                                           FillCase{0, 100, 150, 1},   // past the end
                                           FillCase{0, 100, -5, 0},    // before the start
                                           FillCase{5, 5, 5, 0},       // empty range
                                           FillCase{10, 0, 5, 0},      // reversed range
                                           FillCase{0, 100, kNan, 0}, FillCase{0, kNan, 3, 0}));

}  // namespace
}  // namespace yurn::ui
