// Lazy parts of a view: kept with their state and layout while their dependency stays, rebuilt when
// it changes, and reached by events, operations, overlays and element queries where they are placed.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "toolkit/lazy.hpp"
#include "toolkit/operations.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Clicked {};
struct Edited {
    std::string value;
};

const testing::RecordingRenderer::TextCall* drawn(testing::Harness& h, const std::string& content) {
    static testing::RecordingRenderer r;
    r = testing::RecordingRenderer();
    h.draw(r);
    for (const auto& t : r.texts)
        if (t.content == content) return &t;
    return nullptr;
}

// A block 20 wide that grows by 10 on every key press and says that its size changed.
class Growing final : public Widget {
public:
    Node layout(Tree& tree, const Limits&, LayoutContext&) override { return Node(Size{20, tree.state_as<float>()}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    EventStatus on_event(Tree& tree, const Event& event, Layout, Cursor, Shell& shell, const Rectangle&) override {
        if (!std::holds_alternative<KeyPressed>(event)) return EventStatus::Ignored;
        tree.state_as<float>() += 10;
        shell.invalidate_layout();
        return EventStatus::Captured;
    }
    StateBox initial_state() const override { return StateBox::make<float>(10.0F); }
};

TEST(Lazy, KeepsContentAndLayoutWhileTheDependencyStays) {
    testing::FixedTextMeasure measure;
    testing::Harness h({200, 100}, &measure);
    int builds = 0;
    auto view = [&builds](std::uint64_t dependency, std::string label) {
        return column({space().height(5), lazy(dependency, [&builds, label] {
                           ++builds;
                           return column({text(label).size(10), text("second").size(10)});
                       })});
    };
    h.view(view(1, "first"));
    EXPECT_EQ(builds, 1);
    const int measured = measure.calls;

    h.view(view(1, "ignored"));
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(measure.calls, measured);
    const auto* kept = drawn(h, "first");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->bounds, (Rectangle{0, 5, 25, 13}));
    EXPECT_EQ(drawn(h, "ignored"), nullptr);

    h.view(view(2, "changed"));
    EXPECT_EQ(builds, 2);
    EXPECT_GT(measure.calls, measured);
    EXPECT_EQ(drawn(h, "first"), nullptr);
    ASSERT_NE(drawn(h, "changed"), nullptr);
}

TEST(Lazy, NewLimitsLayTheKeptContentOutAgain) {
    testing::Harness h({200, 100});
    auto view = [] {
        return column({lazy(1, [] { return text("aaaa aaaa aaaa").size(10).width(Length::fill()); }),
                       text("after").size(10)})
            .width(Length::fill());
    };
    h.view(view());
    ASSERT_NE(drawn(h, "after"), nullptr);
    EXPECT_FLOAT_EQ(drawn(h, "after")->bounds.y, 13);
    h.resize({40, 100});
    EXPECT_FLOAT_EQ(drawn(h, "after")->bounds.y, 26);
    h.view(view());
    EXPECT_FLOAT_EQ(drawn(h, "after")->bounds.y, 26);
}

TEST(Lazy, ContentThatAsksForLayoutIsLaidOutAgain) {
    testing::Harness h({200, 100});
    auto view = [] { return column({lazy(1, [] { return column({Growing(), text("below").size(10)}); })}); };
    h.view(view());
    EXPECT_FLOAT_EQ(drawn(h, "below")->bounds.y, 10);
    h.key(NamedKey::Enter);
    EXPECT_FLOAT_EQ(drawn(h, "below")->bounds.y, 20);
    // The grown state and its layout outlive a rebuild with the same dependency.
    h.view(view());
    EXPECT_FLOAT_EQ(drawn(h, "below")->bounds.y, 20);
}

TEST(Lazy, EventsReachTheContentWhereItIsPlaced) {
    testing::Harness h({200, 100});
    auto view = [] {
        return container(lazy(7, [] { return button(space().width(20).height(20)).on_press(Clicked{}).padding(0); }))
            .padding(Padding{30, 0, 0, 40});
    };
    h.view(view());
    h.click({5, 5});
    EXPECT_TRUE(h.take_messages_of<Clicked>().empty());
    h.view(view());
    h.click({45, 35});
    EXPECT_EQ(h.take_messages_of<Clicked>().size(), 1u);
}

TEST(Lazy, OperationsReachAnInputInside) {
    testing::Harness h({300, 100});
    h.view(column({space().height(10), lazy(3, [] {
                       return text_input("Message", "").id("composer").on_input([](std::string v) { return Edited{v}; });
                   })}));
    FocusById focus("composer");
    h.ui().operate(focus);
    EXPECT_TRUE(focus.found());
    FindBounds find("composer");
    h.ui().operate(find);
    ASSERT_TRUE(find.bounds().has_value());
    EXPECT_FLOAT_EQ(find.bounds()->y, 10);
    h.type("a");
    const auto edits = h.take_messages_of<Edited>();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].value, "a");
}

TEST(Lazy, TooltipInsideIsShown) {
    testing::Harness h({200, 100});
    h.view(column({space().height(40), lazy(1, [] {
                       return tooltip(space().width(30).height(30), text("Settings").size(10), TooltipSide::Right);
                   })}));
    h.move_to({5, 45});
    h.redraw();
    const auto* tip = drawn(h, "Settings");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->bounds.position(), (Point{30, 40 + 15 - 6.5F}));
}

TEST(Lazy, ElementQueriesSeeTheContent) {
    const Element view = column({text("outside"), lazy(1, [] { return row({text("inside")}); })});
    EXPECT_EQ(testing::texts_in(view), (std::vector<std::string>{"outside", "inside"}));
}

}  // namespace
}  // namespace yurn::ui
