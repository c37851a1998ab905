// Pointer events: stack fall-through, button statuses and clicks, mouse areas that observe.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Clicked {
    int id;
};

std::vector<int> clicked_ids(testing::Harness& h) {
    std::vector<int> ids;
    for (const Clicked& c : h.take_messages_of<Clicked>()) ids.push_back(c.id);
    return ids;
}

Space filler() { return space().width(Length::fill()).height(Length::fill()); }

struct StackCase {
    const char* name;
    std::function<Element()> top;
    std::vector<int> expected;
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class StackFallThrough : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackFallThrough, UncapturedPressesReachTheLayerBelow) {
    testing::Harness h({100, 100});
    h.view(stack({button(filler()).on_press(Clicked{0}).width(Length::fill()).height(Length::fill()), GetParam().top()}));
    h.click({50, 50});
    EXPECT_EQ(clicked_ids(h), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, StackFallThrough,
    ::testing::Values(
        StackCase{"observing_mouse_area_lets_it_through", [] { return Element(mouse_area(filler()).on_release(Clicked{2}).observe()); }, {2, 0}},
        StackCase{"capturing_mouse_area_stops_it", [] { return Element(mouse_area(filler()).on_press(Clicked{2}).on_release(Clicked{3})); }, {2, 3}},
        StackCase{"plain_surface_lets_it_through",
                  [] {
                      ContainerStyle surface;
                      surface.background = Color::white();
                      return Element(container(space()).width(Length::fill()).height(Length::fill()).style(surface));
                  },
                  {0}},
        StackCase{"button_elsewhere_lets_it_through",
                  [] {
                      return Element(container(button(space().width(10).height(10)).on_press(Clicked{1}))
                                         .width(Length::fill()).height(Length::fill())
                                         .align_x(Alignment::End).align_y(Alignment::End));
                  },
                  {0}},
        StackCase{"button_under_the_pointer_takes_it",
                  [] { return Element(container(button(space().width(40).height(40)).on_press(Clicked{1}).padding(0)).center().width(Length::fill()).height(Length::fill())); },
                  {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Draws the interface and reports the statuses the buttons' styles were asked for, in draw order.
class StatusProbe {
public:
    ButtonStyleFn style() {
        return [this](ButtonStatus s) {
            seen_.push_back(s);
            ButtonStyle style;
            style.background = Color{static_cast<float>(s) / 4, 0, 0, 1};
            return style;
        };
    }
    std::vector<ButtonStatus> draw(testing::Harness& h) {
        seen_.clear();
        testing::RecordingRenderer r;
        h.draw(r);
        return seen_;
    }

private:
    std::vector<ButtonStatus> seen_;
};

class ButtonTest : public ::testing::Test {
protected:
    void view(bool enabled) {
        auto b = button(space().width(40).height(20)).padding(0).style(probe.style());
        h.view(container(enabled ? std::move(b).on_press(Clicked{7}) : std::move(b)).padding(10));
    }
    ButtonStatus status() {
        auto seen = probe.draw(h);
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? ButtonStatus::Active : seen[0];
    }

    testing::Harness h{{200, 200}};
    StatusProbe probe;
};

TEST_F(ButtonTest, StatusFollowsPointerAndPress) {
    view(true);
    EXPECT_EQ(status(), ButtonStatus::Active);
    h.move_to({20, 20});
    EXPECT_EQ(status(), ButtonStatus::Hovered);
    EXPECT_EQ(h.press(), EventStatus::Captured);
    EXPECT_EQ(status(), ButtonStatus::Pressed);
    h.move_to({150, 150});
    EXPECT_EQ(status(), ButtonStatus::Active);
    h.move_to({49.9F, 29.9F});
    EXPECT_EQ(status(), ButtonStatus::Pressed);
    EXPECT_EQ(h.release(), EventStatus::Captured);
    EXPECT_EQ(status(), ButtonStatus::Hovered);
    EXPECT_EQ(clicked_ids(h), std::vector<int>{7});
}

TEST_F(ButtonTest, StyleBackgroundIsDrawnOverTheBounds) {
    view(true);
    h.move_to({20, 20});
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_EQ(r.quads.size(), 1u);
    EXPECT_EQ(r.quads[0].quad.bounds, (Rectangle{10, 10, 40, 20}));
    EXPECT_EQ(r.quads[0].background, Background(Color{0.25F, 0, 0, 1}));
}

TEST_F(ButtonTest, ClickNeedsPressAndReleaseInside) {
    view(true);
    h.move_to({5, 5});
    h.press();
    h.move_to({20, 20});
    EXPECT_EQ(h.release(), EventStatus::Ignored);
    h.press();
    h.move_to({60, 60});
    h.release();
    EXPECT_TRUE(clicked_ids(h).empty());
    EXPECT_EQ(h.click({10, 10}), EventStatus::Captured);  // the top-left edge is inside
    EXPECT_EQ(clicked_ids(h), std::vector<int>{7});
    h.click({50, 30});  // the bottom-right edge is outside
    EXPECT_TRUE(clicked_ids(h).empty());
}

TEST_F(ButtonTest, DisabledButtonIsDrawnDisabledAndPublishesNothing) {
    view(false);
    EXPECT_EQ(status(), ButtonStatus::Disabled);
    h.move_to({20, 20});
    EXPECT_EQ(status(), ButtonStatus::Disabled);
    EXPECT_EQ(h.press(), EventStatus::Ignored);
    EXPECT_EQ(status(), ButtonStatus::Disabled);
    EXPECT_EQ(h.release(), EventStatus::Ignored);
    EXPECT_TRUE(h.take_messages().empty());
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
}

TEST_F(ButtonTest, PointerShapeOverAnEnabledButton) {
    view(true);
    h.move_to({20, 20});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Pointer);
    h.move_to({100, 100});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
}

TEST(StackPointer, LayerBelowAButtonDoesNotSeeThePointer) {
    StatusProbe probe;
    testing::Harness h({100, 100});
    h.view(stack({button(filler()).on_press(Clicked{0}).width(Length::fill()).height(Length::fill()).style(probe.style()),
                  container(button(space().width(20).height(20)).on_press(Clicked{1}).padding(0).style(probe.style()))
                      .center().width(Length::fill()).height(Length::fill())}));
    h.move_to({50, 50});
    EXPECT_EQ(probe.draw(h), (std::vector<ButtonStatus>{ButtonStatus::Active, ButtonStatus::Hovered}));
    h.move_to({5, 5});
    EXPECT_EQ(probe.draw(h), (std::vector<ButtonStatus>{ButtonStatus::Hovered, ButtonStatus::Active}));
}

struct Entered {};
struct Exited {};
struct MovedTo {
    Point at;
};
struct RightPressed {};
struct RightReleased {};

class MouseAreaTest : public ::testing::Test {
protected:
    MouseArea area() {
        return mouse_area(space().width(50).height(50))
            .on_enter(Entered{})
            .on_exit(Exited{})
            .on_move([](Point p) { return Message::of(MovedTo{p}); })
            .on_right_press(RightPressed{})
            .on_right_release(RightReleased{})
            .interaction(MouseInteraction::Grab);
    }

    testing::Harness h{{200, 200}};
};

// The hand shape promises a click: an area that only follows the pointer does not show it.
TEST_F(MouseAreaTest, ShowsThePointingHandOnlyWhereAClickDoesSomething) {
    h.view(mouse_area(space().width(50).height(50)).on_enter(Entered{}).interaction(MouseInteraction::Pointer));
    h.move_to({10, 10});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
    h.view(mouse_area(space().width(50).height(50)).on_enter(Entered{}).on_press(Entered{}).interaction(MouseInteraction::Pointer));
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Pointer);
}

TEST_F(MouseAreaTest, EnterMoveAndExitWithPositionsInsideTheArea) {
    h.view(container(area()).padding(Padding{20, 0, 0, 10}));
    h.move_to({0, 0});
    EXPECT_TRUE(h.take_messages().empty());
    EXPECT_EQ(h.move_to({15, 25}), EventStatus::Ignored);
    auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].get<Entered>(), nullptr);
    ASSERT_NE(messages[1].get<MovedTo>(), nullptr);
    EXPECT_EQ(messages[1].get<MovedTo>()->at, (Point{5, 5}));
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Grab);
    h.move_to({16, 25});
    EXPECT_EQ(h.take_messages_of<MovedTo>().size(), 1u);
    h.leave();
    EXPECT_EQ(h.take_messages_of<Exited>().size(), 1u);
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
}

TEST_F(MouseAreaTest, RightButtonPressAndReleaseAreCapturedUnlessObserving) {
    h.view(area());
    h.move_to({10, 10});
    h.take_messages();
    EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Captured);
    EXPECT_EQ(h.release(MouseButton::Right), EventStatus::Captured);
    EXPECT_EQ(h.take_messages_of<RightPressed>().size(), 1u);
    // The left button has no message here, so it passes.
    EXPECT_EQ(h.press(MouseButton::Left), EventStatus::Ignored);

    h.view(area().observe());
    EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Ignored);
    EXPECT_EQ(h.take_messages_of<RightPressed>().size(), 1u);
}

TEST_F(MouseAreaTest, PressOutsideIsIgnored) {
    h.view(area());
    h.move_to({120, 120});
    EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Ignored);
    EXPECT_TRUE(h.take_messages_of<RightPressed>().empty());
}

TEST_F(MouseAreaTest, ObservingAreaAroundAButtonSeesTheClickTheButtonTakes) {
    h.view(mouse_area(button(space().width(30).height(30)).on_press(Clicked{1})).on_release(Clicked{2}).observe());
    h.click({10, 10});
    // The button captured the release, so the area's own release message is not sent.
    EXPECT_EQ(clicked_ids(h), std::vector<int>{1});
}

TEST(ShellRedraw, KeepsTheEarliestRequestAndNowMeansAtOnce) {
    using namespace std::chrono_literals;
    const Instant start = Instant{} + 10s;
    Shell shell(start);
    EXPECT_FALSE(shell.redraw_at().has_value());
    shell.request_redraw_at(start + 500ms);
    shell.request_redraw_at(start + 900ms);
    EXPECT_EQ(*shell.redraw_at(), start + 500ms);
    shell.request_redraw_at(start - 1s);
    EXPECT_EQ(*shell.redraw_at(), start - 1s) << "a request in the past stays, to fire at once";
    shell.request_redraw();
    EXPECT_EQ(*shell.redraw_at(), start - 1s);
}

}  // namespace
}  // namespace yurn::ui
