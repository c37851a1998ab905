// Tooltips: delay on an injected clock, placement by side, kept inside the window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/pick_list.hpp"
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

// A card with a name tooltip holding avatars with tooltips of their own: with the pointer on an
// avatar its own bubble shows, not the card's.
TEST_F(TooltipTest, TheInnermostTooltipUnderThePointerWins) {
    auto avatar = [](const char* name) {
        return tooltip(space().width(20).height(20), text(name).size(10), TooltipSide::Top).delay(300ms);
    };
    h.view(container(tooltip(row({avatar("GH online"), avatar("AL away")}).spacing(10).padding(10), text("Book club").size(10),
                             TooltipSide::Right)
                         .delay(300ms))
               .padding(Padding{40, 0, 0, 20}));
    auto frame = [&] {
        h.redraw();
        testing::RecordingRenderer drawn;
        h.draw(drawn);
        std::vector<std::string> texts;
        for (const auto& t : drawn.texts) texts.push_back(t.content);
        return texts;
    };
    h.move_to({35, 55});  // on the first avatar
    h.advance(300ms);
    EXPECT_EQ(frame(), std::vector<std::string>{"GH online"});
    h.move_to({65, 55});  // the second
    h.advance(300ms);
    EXPECT_EQ(frame(), std::vector<std::string>{"AL away"});
    h.move_to({25, 45});  // on the card between its edge and the avatars
    h.advance(300ms);
    EXPECT_EQ(frame(), std::vector<std::string>{"Book club"});
}

// A menu that opens inside a control with a tooltip is drawn, not hidden behind the bubble.
TEST_F(TooltipTest, AMenuInsideATooltipStillOpens) {
    struct Picked {
        std::string label;
    };
    testing::Harness menu({200, 200});
    menu.view(tooltip(pick_list(std::vector<std::string>{"One", "Two"}, std::nullopt, [](std::string l) { return Picked{l}; })
                          .placeholder("Pick"),
                      tip(), TooltipSide::Right));
    menu.move_to({10, 10});
    menu.redraw();
    testing::RecordingRenderer before;
    menu.draw(before);
    ASSERT_NE(find_text(before, "Settings"), nullptr);  // the bubble while the menu is closed
    menu.click({10, 10});
    menu.redraw();
    testing::RecordingRenderer open;
    menu.draw(open);
    EXPECT_NE(find_text(open, "One"), nullptr);
    EXPECT_NE(find_text(open, "Two"), nullptr);
    EXPECT_EQ(find_text(open, "Settings"), nullptr);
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
    // Without room on its side the bubble flips to the other one, still centred and 5 pixels away,
    // and never covers the control; along the side it only slides back into the window.
    ::testing::Values(EdgeCase{"top_at_the_top_edge_flips_below", TooltipSide::Top, {90, 0}, {80, 25}},
                      EdgeCase{"top_with_room", TooltipSide::Top, {90, 40}, {80, 22}},
                      EdgeCase{"top_one_pixel_short_flips_below", TooltipSide::Top, {90, 17}, {80, 42}},
                      EdgeCase{"top_with_just_enough_room", TooltipSide::Top, {90, 18}, {80, 0}},
                      EdgeCase{"bottom_at_the_bottom_edge_flips_above", TooltipSide::Bottom, {90, 80}, {80, 62}},
                      EdgeCase{"right_at_the_right_edge_flips_left", TooltipSide::Right, {180, 40}, {135, 43.5F}},
                      EdgeCase{"left_at_the_left_edge_flips_right", TooltipSide::Left, {0, 40}, {25, 43.5F}},
                      EdgeCase{"bottom_centred_past_the_left_edge", TooltipSide::Bottom, {0, 0}, {0, 25}},
                      EdgeCase{"flipped_below_and_slid_in_from_the_right", TooltipSide::Top, {180, 0}, {160, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

// A widget that offers an overlay and counts how often it is asked.
class CountingOverlays final : public Widget {
public:
    explicit CountingOverlays(int& asked) : asked_(&asked) {}
    Node layout(Tree&, const Limits&, LayoutContext&) override { return Node(Size{50, 50}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    std::unique_ptr<Overlay> overlay(Tree&, Layout) override {
        ++*asked_;
        return nullptr;
    }

private:
    int* asked_;
};

// The overlay search walks the tree: once per event, not again for the pointer shape and the frame.
TEST(Overlays, AreLookedForOncePerEvent) {
    int asked = 0;
    testing::Harness h({200, 100});
    h.view(column({text("a"), CountingOverlays(asked)}));
    h.move_to({10, 10});
    asked = 0;
    h.move_to({20, 20});
    (void)h.mouse_interaction();
    h.redraw();
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_LE(asked, 2);  // the move, and the frame's own event
}

}  // namespace
}  // namespace yurn::ui
