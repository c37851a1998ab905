// Tooltips: delay on an injected clock, placement by side, kept inside the window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

using namespace std::chrono_literals;

struct Clicked {};

// Text of 8 characters at size 10: 40 x 13 with the fixed-advance measure.
Element tip() { return text("Settings").size(10); }

const testing::RecordingRenderer::TextCall* find_text(const testing::RecordingRenderer& r, const std::string& s) {
    for (const auto& t : r.texts)
        if (t.content == s) return &t;
    return nullptr;
}

class TooltipTest : public ::testing::Test {
protected:
    const testing::RecordingRenderer::TextCall* shown() {
        h.redraw();
        r = testing::RecordingRenderer();
        h.draw(r);
        return find_text(r, "Settings");
    }

    testing::Harness h{{200, 100}};
    testing::RecordingRenderer r;
};

TEST_F(TooltipTest, AppearsAfterTheDelayAndAsksForARedrawThen) {
    h.view(container(tooltip(button(space().width(20).height(20)).on_press(Clicked{}).padding(0), tip(), TooltipSide::Bottom)
                         .delay(500ms).gap(4).padding(2))
               .padding(Padding{10, 0, 0, 50}));
    h.move_to({60, 20});
    const Instant hovered = h.now();
    EXPECT_EQ(shown(), nullptr);
    ASSERT_TRUE(h.redraw_at().has_value());
    EXPECT_EQ(*h.redraw_at(), hovered + 500ms);
    h.advance(499ms);
    EXPECT_EQ(shown(), nullptr);
    h.advance(1ms);
    const auto* t = shown();
    ASSERT_NE(t, nullptr);
    // Below the 20 x 20 control at (50, 10), centred on it, after the gap and inside the padding.
    EXPECT_EQ(t->bounds, (Rectangle{60 - 22 + 2, 10 + 20 + 4 + 2, 40, 13}));
    ASSERT_FALSE(r.quads.empty());

    h.move_to({150, 80});
    EXPECT_EQ(shown(), nullptr);
}

TEST_F(TooltipTest, WithoutADelayItShowsAtOnce) {
    h.view(tooltip(space().width(30).height(30), tip(), TooltipSide::Right));
    h.move_to({5, 5});
    const auto* t = shown();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bounds, (Rectangle{30, 15 - 6.5F, 40, 13}));
}

TEST_F(TooltipTest, MovingOffAndBackStartsTheDelayAgain) {
    h.view(tooltip(space().width(30).height(30), tip(), TooltipSide::Bottom).delay(300ms));
    h.move_to({5, 5});
    h.advance(200ms);
    h.move_to({100, 90});
    h.move_to({5, 5});
    h.advance(200ms);
    EXPECT_EQ(shown(), nullptr);
    h.advance(100ms);
    EXPECT_NE(shown(), nullptr);
}

TEST_F(TooltipTest, ShowsOnADisabledControl) {
    h.view(tooltip(button(space().width(30).height(30)), tip(), TooltipSide::Bottom));
    h.move_to({5, 5});
    EXPECT_NE(shown(), nullptr);
}

// The search for an overlay skips branches that cannot hold one; a tip must still be found wherever it is.
TEST_F(TooltipTest, IsFoundDeepInAScrollableAmongPlainRows) {
    std::vector<Element> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(row({text("plain").size(10), space().width(4)}));
    rows.insert(rows.begin() + 1, container(row({text("x").size(10), column({tooltip(space().width(30).height(30), tip(),
                                                                                     TooltipSide::Right)})})));
    h.view(container(scrollable(column(std::move(rows))).height(Length::fill())).padding(2));
    h.move_to({2 + 5 + 5, 2 + 13 + 5});
    EXPECT_NE(shown(), nullptr);
}

TEST_F(TooltipTest, IsFoundWhereARebuildPutItInPlaceOfPlainText) {
    h.view(column({text("a").size(10), text("b").size(10)}));
    h.move_to({5, 20});
    EXPECT_EQ(shown(), nullptr);
    h.view(column({text("a").size(10), tooltip(space().width(30).height(30), tip(), TooltipSide::Right)}));
    h.move_to({6, 20});
    EXPECT_NE(shown(), nullptr);
}

TEST_F(TooltipTest, IsFoundInALowerLayerOfAStack) {
    h.view(stack({tooltip(space().width(30).height(30), tip(), TooltipSide::Right), text("over").size(10)}));
    h.move_to({25, 25});
    EXPECT_NE(shown(), nullptr);
}

struct EdgeCase {
    const char* name;
    TooltipSide side;
    Point control;
    Point expected;  // the bubble's top-left corner; no padding, so the text's
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class TooltipEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TooltipEdge, StaysInsideTheWindow) {
    const EdgeCase& c = GetParam();
    testing::Harness h({200, 100});
    h.view(container(tooltip(space().width(20).height(20), tip(), c.side).gap(5))
               .padding(Padding{c.control.y, 0, 0, c.control.x}));
    h.move_to({c.control.x + 1, c.control.y + 1});
    h.redraw();
    testing::RecordingRenderer r;
    h.draw(r);
    const auto* t = find_text(r, "Settings");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bounds.position(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, TooltipEdge,
    ::testing::Values(EdgeCase{"top_at_the_top_edge", TooltipSide::Top, {90, 0}, {80, 0}},
                      EdgeCase{"top_with_room", TooltipSide::Top, {90, 40}, {80, 22}},
                      EdgeCase{"bottom_at_the_bottom_edge", TooltipSide::Bottom, {90, 80}, {80, 87}},
                      EdgeCase{"right_at_the_right_edge", TooltipSide::Right, {180, 40}, {160, 43.5F}},
                      EdgeCase{"left_at_the_left_edge", TooltipSide::Left, {0, 40}, {0, 43.5F}},
                      EdgeCase{"bottom_centred_past_the_left_edge", TooltipSide::Bottom, {0, 0}, {0, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace yurn::ui
