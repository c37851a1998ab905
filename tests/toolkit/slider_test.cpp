// Sliders: values from pointer positions (steps, both ends, vertical), broken ranges, drag and
// release messages, the keyboard, and the rail split at the handle.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/slider.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui {
namespace {

struct Changed {
    float value;
};
struct Released {};

// A 20-wide rectangular handle: its centre travels from x = 10 to x = 210 on a 220-wide slider, so
// on a 0..100 range the value is (x - 10) / 2.
SliderStyle wide_handle(SliderStatus) {
    SliderStyle s;
    s.handle.shape = HandleShape::rectangle(20);
    s.rail.width = 4;
    s.rail.before = Color{1, 0, 0, 1};
    s.rail.after = Color{0, 0, 1, 1};
    return s;
}

Slider make(float min, float max, float value, float step = 0) {
    return slider(min, max, value, [](float v) { return Changed{v}; }).step(step).style(wide_handle);
}

std::vector<float> values(testing::Harness& h) {
    std::vector<float> out;
    for (const Changed& c : h.take_messages_of<Changed>()) out.push_back(c.value);
    return out;
}

struct PointerCase {
    float step;
    float x;
    float expected;
};

class SliderPointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(SliderPointer, PressPicksTheSnappedValueUnderThePointer) {
    const PointerCase c = GetParam();
    testing::Harness h({220, 40});
    // Start away from the expected value, so that a change is published.
    const float start = c.expected == 50 ? 0 : 50;
    h.view(make(0, 100, start, c.step));
    h.move_to({c.x, 8});
    h.press();
    const auto got = values(h);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_FLOAT_EQ(got[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SliderPointer,
                         ::testing::Values(PointerCase{0, 10, 0},      // the minimum end
                                           PointerCase{0, 0, 0},       // before the handle's travel
                                           PointerCase{0, 210, 100},   // the maximum end
                                           PointerCase{0, 219, 100},   // past it
                                           PointerCase{0, 60, 25},     // continuous
                                           PointerCase{10, 78, 30},    // 34 rounds down to 30
                                           PointerCase{10, 82, 40},    // 36 rounds up to 40
                                           PointerCase{30, 210, 90},   // the last step below the maximum
                                           PointerCase{0.5F, 61, 25.5F}));

TEST(Slider, VerticalSlidersGrowUpwards) {
    testing::Harness h({40, 220});
    h.view(vertical_slider(0, 100, 50, [](float v) { return Changed{v}; }).style(wide_handle));
    h.move_to({8, 215});
    h.press();
    h.move_to({8, 10});
    EXPECT_EQ(values(h), (std::vector<float>{0, 100}));
}

TEST(Slider, DragPublishesChangesAndOneReleaseAtTheEnd) {
    testing::Harness h({220, 40});
    h.view(make(0, 100, 0).on_release(Released{}));
    h.move_to({110, 8});
    h.press();
    h.move_to({160, 8});
    h.move_to({400, 8});  // past the end, outside the slider: still dragging, clamped
    h.release();
    const auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_FLOAT_EQ(messages[0].get<Changed>()->value, 50);
    EXPECT_FLOAT_EQ(messages[1].get<Changed>()->value, 75);
    EXPECT_FLOAT_EQ(messages[2].get<Changed>()->value, 100);
    EXPECT_NE(messages[3].get<Released>(), nullptr);

    // Moving and releasing without a press on the slider publishes nothing.
    h.move_to({50, 8});
    h.release();
    EXPECT_TRUE(h.take_messages().empty());
}

TEST(Slider, AnEmptyOrBrokenRangeNeverPublishesNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Range {
        float min, max, value;
    };
    for (const Range r : {Range{5, 5, 5}, Range{0, nan, 3}, Range{nan, nan, nan}, Range{0, 100, nan}, Range{10, 0, 4}}) {
        testing::Harness h({220, 40});
        h.view(make(r.min, r.max, r.value, 1));
        for (float x : {0.0F, 110.0F, 219.0F}) {
            h.move_to({x, 8});
            h.press();
            h.release();
        }
        for (float v : values(h)) EXPECT_TRUE(std::isfinite(v)) << r.min << ".." << r.max;
        testing::RecordingRenderer rec;
        h.draw(rec);
        for (const auto& q : rec.quads) {
            EXPECT_TRUE(std::isfinite(q.quad.bounds.x) && std::isfinite(q.quad.bounds.width));
        }
    }
    // An empty range shows and gives its one value.
    EXPECT_FLOAT_EQ(make(5, 5, 9).shown_value(), 5);
    EXPECT_FLOAT_EQ(make(0, 100, nan).shown_value(), 0);
}

TEST(Slider, TheRailIsSplitAtTheHandle) {
    testing::Harness h({220, 40});
    h.view(make(0, 100, 25));
    testing::RecordingRenderer rec;
    h.draw(rec);
    ASSERT_EQ(rec.quads.size(), 3U);  // before, after, handle
    EXPECT_EQ(rec.quads[0].background, Background(Color{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(rec.quads[0].quad.bounds.width, 60);
    EXPECT_EQ(rec.quads[1].background, Background(Color{0, 0, 1, 1}));
    EXPECT_FLOAT_EQ(rec.quads[1].quad.bounds.x, 60);
    EXPECT_EQ(rec.quads[2].quad.bounds, (Rectangle{50, 0, 20, 16}));
}

TEST(Slider, StatusFollowsThePointerAndTheDrag) {
    SliderStatus seen = SliderStatus::Active;
    testing::Harness h({220, 40});
    h.view(slider(0, 100, 0, [](float v) { return Changed{v}; }).style([&](SliderStatus s) {
        seen = s;
        return wide_handle(s);
    }));
    auto drawn = [&] {
        testing::RecordingRenderer rec;
        h.draw(rec);
        return seen;
    };
    h.move_to({100, 30});
    EXPECT_EQ(drawn(), SliderStatus::Active);
    h.move_to({100, 8});
    EXPECT_EQ(drawn(), SliderStatus::Hovered);
    h.press();
    h.move_to({100, 30});
    EXPECT_EQ(drawn(), SliderStatus::Dragged);
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Grabbing);
}

TEST(Slider, ArrowKeysMoveAFocusedSliderByOneStep) {
    testing::Harness h({220, 40});
    h.view(make(0, 100, 50, 5));
    h.key(NamedKey::Right);  // not focused yet
    EXPECT_TRUE(values(h).empty());
    h.click({110, 8});
    h.take_messages();
    h.key(NamedKey::Right);
    h.key(NamedKey::Down);
    h.key(NamedKey::End);
    EXPECT_EQ(values(h), (std::vector<float>{55, 45, 100}));
}

}  // namespace
}  // namespace yurn::ui
