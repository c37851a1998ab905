// The scrollable: offsets kept in the state tree, wheel, scroller drag and rail paging, the end
// anchor, operations by id, what the on-scroll function is told, clipping and culling.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolkit/operations.hpp"
#include "toolkit/renderer.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Scrolled {
    Viewport viewport;
};

// `n` lines "m0", "m1", ... each 50 high, filling the width.
Element lines(int n, float each = 50) {
    std::vector<Element> rows;
    for (int i = 0; i < n; ++i) rows.push_back(text("m" + std::to_string(i)).height(each).width(Length::fill()));
    return column(std::move(rows)).width(Length::fill());
}

Scrollable history(int n, Scrollbar bar = {}) {
    return scrollable(lines(n)).id("list").width(100).height(200).vertical(bar).on_scroll([](const Viewport& v) {
        return Scrolled{v};
    });
}

const Scrollable& widget(testing::Harness& h) { return *widget_as<Scrollable>(*h.ui().root()); }
Viewport viewport(testing::Harness& h) { return widget(h).viewport(h.tree(), h.ui().layout()); }

// The lines drawn, by name, and where.
std::vector<testing::RecordingRenderer::TextCall> drawn(testing::Harness& h) {
    testing::RecordingRenderer r;
    h.draw(r);
    return r.texts;
}

class ScrollableTest : public ::testing::Test {
protected:
    testing::Harness h{{300, 400}};
};

TEST_F(ScrollableTest, LaysTheContentOutWithoutABoundAlongTheScrollingAxis) {
    h.view(history(10));
    EXPECT_EQ(h.bounds(), (Rectangle{0, 0, 100, 200}));
    EXPECT_EQ(h.bounds({0}), (Rectangle{0, 0, 100, 500}));
    const Viewport v = viewport(h);
    EXPECT_EQ(v.range(), (Size{0, 300}));
    EXPECT_EQ(v.content_bounds, (Rectangle{0, 0, 100, 500}));
}

TEST_F(ScrollableTest, WheelScrollsClampsAndKeepsTheOffsetAcrossRebuilds) {
    h.view(history(10));
    h.move_to({50, 100});
    EXPECT_EQ(h.send(WheelScrolled{{0, 30}}), EventStatus::Captured);
    EXPECT_EQ(viewport(h).offset, (AbsoluteOffset{0, 30}));

    h.view(history(10));
    EXPECT_EQ(viewport(h).offset.y, 30);
    const auto texts = drawn(h);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().content, "m0");
    EXPECT_EQ(texts.front().bounds.y, -30);

    h.send(WheelScrolled{{0, 1000}});
    EXPECT_EQ(viewport(h).offset.y, 300);
    // Nothing left to scroll: the wheel is left to whatever is around.
    EXPECT_EQ(h.send(WheelScrolled{{0, 10}}), EventStatus::Ignored);
    h.send(WheelScrolled{{0, -1000}});
    EXPECT_EQ(viewport(h).offset.y, 0);
}

TEST(ScrollableLayout, AScrollReusesTheLayout) {
    testing::FixedTextMeasure measure;
    testing::Harness h({300, 400}, &measure);
    h.view(history(10));
    const int before = measure.calls;
    h.move_to({50, 100});
    h.send(WheelScrolled{{0, 120}});
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_EQ(measure.calls, before);
    EXPECT_EQ(viewport(h).offset.y, 120);
}

TEST_F(ScrollableTest, WheelOutsideTheScrollableDoesNothing) {
    h.view(history(10));
    h.move_to({200, 100});
    EXPECT_EQ(h.send(WheelScrolled{{0, 30}}), EventStatus::Ignored);
    EXPECT_EQ(viewport(h).offset.y, 0);
    EXPECT_TRUE(h.take_messages().empty());
}

TEST_F(ScrollableTest, APlainWheelTurnsASidewaysScrollable) {
    h.view(scrollable(row({space().width(400).height(20)})).width(100).horizontal());
    h.move_to({50, 10});
    h.send(WheelScrolled{{0, 48}});
    EXPECT_EQ(widget(h).viewport(h.tree(), h.ui().layout()).offset, (AbsoluteOffset{48, 0}));
}

struct ScrollCase {
    const char* name;
    ScrollAnchor anchor;
    int lines;
    float wheel;  // down is positive
    AbsoluteOffset offset;
    RelativeOffset relative;
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class OnScrollValues : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(OnScrollValues, ReportTheOffsetsBoundsAndContent) {
    const ScrollCase& c = GetParam();
    testing::Harness h({300, 400});
    h.view(history(c.lines, Scrollbar().anchor(c.anchor)));
    h.move_to({50, 100});
    h.send(WheelScrolled{{0, c.wheel}});
    const auto reports = h.take_messages_of<Scrolled>();
    ASSERT_EQ(reports.size(), 1U);
    const Viewport& v = reports[0].viewport;
    EXPECT_EQ(v.absolute_offset(), c.offset);
    EXPECT_FLOAT_EQ(v.relative_offset().x, c.relative.x);
    EXPECT_FLOAT_EQ(v.relative_offset().y, c.relative.y);
    EXPECT_EQ(v.bounds, (Rectangle{0, 0, 100, 200}));
    EXPECT_EQ(v.content_bounds, (Rectangle{0, 0, 100, 50.0F * static_cast<float>(c.lines)}));
}

INSTANTIATE_TEST_SUITE_P(
    Scrollable, OnScrollValues,
    ::testing::Values(ScrollCase{"start_down_a_quarter", ScrollAnchor::Start, 10, 75, {0, 75}, {0, 0.25F}},
                      ScrollCase{"start_to_the_end", ScrollAnchor::Start, 10, 5000, {0, 300}, {0, 1}},
                      // Anchored at the end, offsets count up from the end as the view moves up.
                      ScrollCase{"end_up_a_quarter", ScrollAnchor::End, 10, -75, {0, 75}, {0, 0.25F}},
                      ScrollCase{"end_up_all_the_way", ScrollAnchor::End, 10, -5000, {0, 300}, {0, 1}},
                      ScrollCase{"end_up_one_line_of_five", ScrollAnchor::End, 5, -50, {0, 50}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollableTest, AnchoredAtTheEndStaysAtTheEndWhileTheContentGrows) {
    h.view(history(10, Scrollbar().anchor_end()));
    auto texts = drawn(h);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().content, "m9");
    EXPECT_EQ(texts.back().bounds.bottom(), 200);

    h.view(history(14, Scrollbar().anchor_end()));
    texts = drawn(h);
    EXPECT_EQ(texts.back().content, "m13");
    EXPECT_EQ(texts.back().bounds.bottom(), 200);
    EXPECT_EQ(viewport(h).offset.y, 0);
}

TEST_F(ScrollableTest, AnchoredAtTheEndKeepsTheDistanceFromTheEndWhenScrolledUp) {
    h.view(history(10, Scrollbar().anchor_end()));
    h.move_to({50, 100});
    h.send(WheelScrolled{{0, -100}});
    h.view(history(12, Scrollbar().anchor_end()));
    EXPECT_EQ(viewport(h).offset.y, 100);
    // The bottom edge shows the line 100 px above the newest end.
    const auto texts = drawn(h);
    EXPECT_EQ(texts.back().content, "m9");
    EXPECT_EQ(texts.back().bounds.bottom(), 200);
}

TEST_F(ScrollableTest, AnchoredAtTheStartDoesNotFollowGrowth) {
    h.view(history(10));
    h.move_to({50, 100});
    h.send(WheelScrolled{{0, 300}});
    h.view(history(14));
    EXPECT_EQ(viewport(h).offset.y, 300);
}

TEST_F(ScrollableTest, SnapsByIdAndReportsTheMoveAtTheNextEvent) {
    h.view(history(10));
    SnapTo other("elsewhere", {0, 1});
    h.ui().operate(other);
    EXPECT_EQ(viewport(h).offset.y, 0);

    SnapTo half("list", {0, 0.5F});
    h.ui().operate(half);
    EXPECT_EQ(viewport(h).offset.y, 150);
    h.redraw();
    const auto reports = h.take_messages_of<Scrolled>();
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].viewport.offset.y, 150);
    h.redraw();
    EXPECT_TRUE(h.take_messages().empty());
}

TEST_F(ScrollableTest, ASnapToTheEndFollowsTheContentUntilThePointerMovesIt) {
    h.view(history(10));
    SnapTo end("list", {0, 1});
    h.ui().operate(end);
    h.view(history(12));
    EXPECT_EQ(viewport(h).offset.y, 400);
}

TEST_F(ScrollableTest, ScrollsToAnAbsoluteOffsetById) {
    h.view(history(10));
    ScrollTo to("list", {0, 120});
    h.ui().operate(to);
    EXPECT_EQ(viewport(h).offset.y, 120);
    ScrollTo past("list", {0, 9000});
    h.ui().operate(past);
    EXPECT_EQ(viewport(h).offset.y, 300);
    ScrollTo nan("list", {0, NAN});
    h.ui().operate(nan);
    EXPECT_EQ(viewport(h).offset.y, 0);
}

TEST_F(ScrollableTest, OperationsReachWidgetsInsideAtTheirScrolledPlace) {
    h.view(scrollable(column({space().height(300), container(space().width(10).height(10)).id("deep"),
                                  space().height(300)}))
               .id("list")
               .height(200));
    ScrollTo to("list", {0, 250});
    h.ui().operate(to);
    FindBounds find("deep");
    h.ui().operate(find);
    ASSERT_TRUE(find.bounds());
    EXPECT_EQ(find.bounds()->y, 50);
}

// The default bar: 10 wide at the right edge over a 200-high rail; with 500 of content the scroller
// is 80 long and travels 120 for a range of 300.
TEST_F(ScrollableTest, DraggingTheScrollerMovesTheViewInProportion) {
    std::vector<ScrollableStatus> statuses;
    h.view(history(10).style([&](ScrollableStatus s) {
        statuses.push_back(s);
        return default_scrollable_style(s);
    }));
    h.move_to({95, 10});
    EXPECT_EQ(h.press(), EventStatus::Captured);
    h.move_to({95, 40});  // 30 of 120 travel
    EXPECT_EQ(viewport(h).offset.y, 75);
    h.move_to({250, 500});  // dragging goes on outside the scrollable
    EXPECT_EQ(viewport(h).offset.y, 300);
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), ScrollableStatus::dragged());
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Grabbing);

    h.release();
    h.move_to({250, 500});
    EXPECT_EQ(viewport(h).offset.y, 300);
    h.draw(r);
    EXPECT_EQ(statuses.back(), ScrollableStatus::active());
    EXPECT_EQ(h.take_messages_of<Scrolled>().size(), 2U);
}

TEST_F(ScrollableTest, APressOnTheFirstOrLastPixelOfTheScrollerGrabsIt) {
    // The scroller is 80 of the rail's 200: rows 0 to 79 at the top, 120 to 199 at the end.
    struct Case {
        float offset;
        float first;
        float last;
    };
    for (const Case& c : {Case{0, 0, 79}, Case{300, 120, 199}}) {
        for (float y : {c.first, c.last}) {
            testing::Harness fresh{{300, 400}};
            fresh.view(history(10));
            fresh.move_to({50, 100});
            fresh.send(WheelScrolled{{0, c.offset}});
            ASSERT_EQ(viewport(fresh).offset.y, c.offset);
            fresh.move_to({95, y});
            EXPECT_EQ(fresh.press(), EventStatus::Captured) << y;
            EXPECT_EQ(fresh.mouse_interaction(), MouseInteraction::Grabbing) << y;
            EXPECT_EQ(viewport(fresh).offset.y, c.offset) << "a grab turns no page; pressed at " << y;
            fresh.release();
        }
        // One row further is the rail: a page turns.
        testing::Harness fresh{{300, 400}};
        fresh.view(history(10));
        fresh.move_to({50, 100});
        fresh.send(WheelScrolled{{0, c.offset}});
        fresh.click({95, c.offset == 0 ? c.last + 1 : c.first - 1});
        EXPECT_NE(viewport(fresh).offset.y, c.offset);
    }
}

TEST_F(ScrollableTest, APressOnTheRailTurnsAPageTowardsThePointer) {
    h.view(history(10));
    h.click({95, 190});
    EXPECT_EQ(viewport(h).offset.y, 200);
    h.click({95, 5});
    EXPECT_EQ(viewport(h).offset.y, 0);
}

TEST_F(ScrollableTest, HoverStatusTellsTheScrollbarFromTheContent) {
    std::vector<ScrollableStatus> statuses;
    h.view(history(10).style([&](ScrollableStatus s) {
        statuses.push_back(s);
        return default_scrollable_style(s);
    }));
    testing::RecordingRenderer r;
    for (Point p : {Point{50, 50}, Point{95, 150}, Point{200, 50}}) {
        h.move_to(p);
        h.draw(r);
    }
    ASSERT_EQ(statuses.size(), 3U);
    EXPECT_EQ(statuses[0], ScrollableStatus::hovered(false));
    EXPECT_EQ(statuses[1], ScrollableStatus::hovered(true));
    EXPECT_EQ(statuses[2], ScrollableStatus::active());
}

TEST_F(ScrollableTest, DrawsOnlyTheVisibleLinesInsideAClip) {
    h.view(history(10));
    h.move_to({50, 100});
    h.send(WheelScrolled{{0, 120}});
    testing::RecordingRenderer r;
    h.draw(r);
    std::vector<std::string> names;
    for (const auto& t : r.texts) names.push_back(t.content);
    // 120 to 320 of the content: lines 2 (from 100) to 6 (from 300).
    EXPECT_EQ(names, (std::vector<std::string>{"m2", "m3", "m4", "m5", "m6"}));
    EXPECT_EQ(r.max_clip_depth, 1);
    EXPECT_TRUE(r.clips.empty());
}

TEST_F(ScrollableTest, ThePointerDoesNotReachContentScrolledOutOfView) {
    struct Pressed {};
    // The button lies at 250..280, below the 200-high window onto the content.
    h.view(column({scrollable(column({space().height(250), button(text("hidden")).on_press(Pressed{}).height(30),
                                   space().height(100)}))
                       .height(200),
                   space().height(100)}));
    h.click({20, 260});
    EXPECT_TRUE(h.take_messages_of<Pressed>().empty());
    h.move_to({20, 100});
    h.send(WheelScrolled{{0, 100}});
    h.click({20, 160});
    EXPECT_EQ(h.take_messages_of<Pressed>().size(), 1U);
}

TEST_F(ScrollableTest, ABarWithSpacingTakesALaneBesideTheContent) {
    h.view(history(10, Scrollbar().width(4).scroller_width(4).margin(0).spacing(10)));
    EXPECT_EQ(h.bounds({0}).width, 86);
    EXPECT_EQ(viewport(h).bounds, (Rectangle{0, 0, 86, 200}));
    h.view(history(10));
    EXPECT_EQ(h.bounds({0}).width, 100);
}

// A history's bar: 4 wide with a 4-wide scroller, no margin, 10 from the content, anchored at the
// end, so a fresh view shows the newest end with the scroller at the bottom of its lane.
TEST_F(ScrollableTest, AnEndAnchoredBarInItsLaneStartsWithTheScrollerAtTheBottom) {
    h.view(history(10, Scrollbar().width(4).scroller_width(4).margin(0).spacing(10).anchor_end())
               .style([](ScrollableStatus) {
                   ScrollableStyle s;
                   s.vertical_rail.scroller.background = Color{1, 0, 0, 1};
                   return s;
               }));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.quads.size(), 1U);
    EXPECT_EQ(r.quads[0].quad.bounds, (Rectangle{96, 120, 4, 80}));  // 200 × 200 / 500 long
    const auto texts = drawn(h);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().content, "m9");
    EXPECT_EQ(viewport(h).offset, (AbsoluteOffset{0, 0}));
}

TEST_F(ScrollableTest, ContentThatFitsHasNoScrollerAndNothingToScroll) {
    h.view(history(2));
    const Viewport v = viewport(h);
    EXPECT_EQ(v.range(), (Size{0, 0}));
    EXPECT_EQ(v.relative_offset(), (RelativeOffset{0, 0}));
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_TRUE(r.quads.empty());
    h.move_to({50, 50});
    EXPECT_EQ(h.send(WheelScrolled{{0, 30}}), EventStatus::Ignored);
}

struct ShortCase {
    const char* name;
    ScrollAnchor anchor;
    int lines;
    float first_top;  // where "m0" is drawn in the 200-high view
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortContent : public ::testing::TestWithParam<ShortCase> {};

// A chat of two messages sits by the composer, not at the top of the pane; pointer and drawing agree.
TEST_P(ShortContent, SitsAtTheAnchoredEndAndIsHitWhereItIsDrawn) {
    const ShortCase& c = GetParam();
    testing::Harness h({300, 400});
    h.view(history(c.lines, Scrollbar().anchor(c.anchor)));
    const auto texts = drawn(h);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().bounds.bottom(), c.anchor == ScrollAnchor::End ? 200 : 50.0F * static_cast<float>(c.lines));
    if (c.first_top >= 0) {
        EXPECT_EQ(texts.front().content, "m0");
        EXPECT_EQ(texts.front().bounds.y, c.first_top);
    }
    EXPECT_EQ(viewport(h).content_bounds.y, std::max(c.first_top, 0.0F));

    // The same rows as buttons: a press lands on the row drawn under the pointer, none above the content.
    struct Pressed {
        int row;
    };
    std::vector<Element> rows;
    for (int i = 0; i < c.lines; ++i)
        rows.push_back(button(space().width(Length::fill()).height(50)).padding(0).on_press(Pressed{i}).width(Length::fill()));
    h.view(scrollable(column(std::move(rows)).width(Length::fill())).width(100).height(200).vertical(Scrollbar().anchor(c.anchor)));
    const float last_top = c.first_top + 50.0F * static_cast<float>(c.lines - 1);
    h.click({50, last_top + 25});
    const auto pressed = h.take_messages_of<Pressed>();
    ASSERT_EQ(pressed.size(), 1U);
    EXPECT_EQ(pressed[0].row, c.lines - 1);
    if (c.first_top > 0) {
        h.click({50, c.first_top - 25});
        EXPECT_TRUE(h.take_messages_of<Pressed>().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Scrollable, ShortContent,
                         ::testing::Values(ShortCase{"end_two_lines_at_the_bottom", ScrollAnchor::End, 2, 100},
                                           ShortCase{"end_one_line", ScrollAnchor::End, 1, 150},
                                           ShortCase{"end_exactly_full", ScrollAnchor::End, 4, 0},
                                           ShortCase{"end_overfull_shows_the_end", ScrollAnchor::End, 5, -50},
                                           ShortCase{"start_two_lines_at_the_top", ScrollAnchor::Start, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollableTest, AZeroHeightScrollableStaysFinite) {
    h.view(scrollable(lines(5)).id("list").height(0).vertical(Scrollbar().anchor_end()).on_scroll([](const Viewport& v) {
        return Scrolled{v};
    }));
    SnapTo half("list", {0.5F, 0.5F});
    h.ui().operate(half);
    h.redraw();
    h.move_to({10, 0});
    h.send(WheelScrolled{{0, 10}});
    h.press();
    h.move_to({10, 30});
    h.release();
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_TRUE(r.texts.empty());
    for (const Scrolled& s : h.take_messages_of<Scrolled>()) {
        const Viewport& v = s.viewport;
        for (float f : {v.offset.x, v.offset.y, v.relative_offset().x, v.relative_offset().y, v.bounds.height})
            EXPECT_TRUE(std::isfinite(f));
    }
    const Viewport v = viewport(h);
    EXPECT_EQ(v.bounds.height, 0);
    EXPECT_TRUE(std::isfinite(v.relative_offset().y));
    EXPECT_EQ(v.range().height, 250);
}

TEST_F(ScrollableTest, NestedScrollablesEachClipTheirContent) {
    h.view(scrollable(column({space().height(50), scrollable(lines(10)).height(100), space().height(300)})).height(200));
    h.move_to({50, 10});
    h.send(WheelScrolled{{0, 100}});  // the outer one: the inner now lies at -50..50
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_EQ(r.max_clip_depth, 2);
    std::vector<std::string> names;
    for (const auto& t : r.texts) names.push_back(t.content);
    EXPECT_EQ(names, (std::vector<std::string>{"m1"}));
}

// Painted for real: the content is cut at the scrollable's edge and the scroller shows where the
// view is.
TEST(ScrollableRender, ClipsTheContentAndPaintsTheScroller) {
    ContainerStyle green;
    green.background = Color{0, 1, 0, 1};
    const Color red{1, 0, 0, 1};
    testing::Harness h({100, 300});
    h.view(scrollable(container(space().width(100).height(500)).style(green))
               .height(200)
               .vertical(Scrollbar().width(10).scroller_width(6))
               .style([red](ScrollableStatus) {
                   ScrollableStyle s;
                   s.vertical_rail.scroller.background = red;
                   return s;
               }));
    h.move_to({50, 50});
    h.send(WheelScrolled{{0, 300}});  // to the end: the 80-long scroller sits at 120..200
    TextEngine engine;
    const RgbaImage img = h.render(engine, 1, Color::white());
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(img.at(50, 100), (Px{0, 255, 0, 255}));
    EXPECT_EQ(img.at(50, 250), (Px{255, 255, 255, 255}));  // below the scrollable
    EXPECT_EQ(img.at(95, 160), (Px{255, 0, 0, 255}));
    EXPECT_EQ(img.at(95, 60), (Px{0, 255, 0, 255}));       // the rail above the scroller is bare
    EXPECT_EQ(img.at(91, 160), (Px{0, 255, 0, 255}));      // the scroller is narrower than the rail
}

}  // namespace
}  // namespace yurn::ui
