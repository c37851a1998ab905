// State kept across rebuilds: by position and kind, and by key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

// A leaf whose state is a serial number handed out when the state is created, so a test can tell
// kept state from fresh state.
class Probe final : public Widget {
public:
    struct State {
        int serial;
        int diffs = 0;
    };

    Node layout(Tree&, const Limits&, LayoutContext&) override { return Node(Size{10, 10}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    StateBox initial_state() const override { return StateBox::make<State>(State{++next_serial}); }
    void diff(Tree& tree) const override { ++tree.state_as<State>().diffs; }

    static inline int next_serial = 0;
};

// A second stateful kind, to show that a change of kind at a position starts afresh.
class OtherProbe final : public Widget {
public:
    Node layout(Tree&, const Limits&, LayoutContext&) override { return Node(Size{10, 10}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    StateBox initial_state() const override { return StateBox::make<int>(0); }
};

int serial(const Tree& t) { return t.state_as<Probe::State>().serial; }

std::vector<int> serials(const Tree& column_tree) {
    std::vector<int> out;
    for (const Tree& t : column_tree.children) out.push_back(t.state.get<Probe::State>() ? serial(t) : -1);
    return out;
}

class StateTree : public ::testing::Test {
protected:
    void SetUp() override { Probe::next_serial = 0; }
    testing::Harness h{{100, 100}};
};

TEST_F(StateTree, SameShapeKeepsStateByPosition) {
    h.view(column({Probe(), Probe()}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1, 2}));
    h.view(column({Probe(), Probe(), Probe()}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(h.tree().children[0].state_as<Probe::State>().diffs, 1);
    h.view(column({Probe()}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1}));
}

TEST_F(StateTree, ChangeOfKindAtAPositionStartsAfresh) {
    h.view(column({Probe(), Probe()}));
    h.view(column({OtherProbe(), Probe()}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{-1, 2}));
    h.view(column({Probe(), Probe()}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{3, 2}));
}

TEST_F(StateTree, ChangeOfParentKindDropsTheWholeSubtree) {
    h.view(container(column({Probe()})));
    h.view(container(row({Probe()})));
    EXPECT_EQ(serial(h.tree().children[0].children[0]), 2);
}

TEST_F(StateTree, KeyedStateFollowsItsKey) {
    h.view(column({keyed("a", Probe()), keyed("b", Probe())}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1, 2}));
    h.view(column({keyed("new", Probe()), keyed("b", Probe()), keyed("a", Probe())}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{3, 2, 1}));
    h.view(column({keyed("a", Probe())}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1}));
}

TEST_F(StateTree, KeyedEntryOfAnotherKindStartsAfresh) {
    h.view(column({keyed("a", Probe())}));
    h.view(column({keyed("a", OtherProbe())}));
    h.view(column({keyed("a", Probe())}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{2}));
}

TEST_F(StateTree, DuplicateKeysTakeTheOldStateOnce) {
    h.view(column({keyed("a", Probe())}));
    h.view(column({keyed("a", Probe()), keyed("a", Probe())}));
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{1, 2}));
}

TEST_F(StateTree, MixedKeyedAndUnkeyedChildren) {
    h.view(column({Probe(), keyed("k", Probe())}));
    h.view(column({keyed("k", Probe()), Probe()}));
    // The unkeyed widget moved to a position that held a keyed state: it gets a fresh one.
    EXPECT_EQ(serials(h.tree()), (std::vector<int>{2, 3}));
}

struct Clicked {
    int id;
};

Element buttons(const std::vector<std::pair<std::string, int>>& entries, bool keys) {
    std::vector<Element> children;
    for (const auto& [key, id] : entries) {
        Element b = button(space().width(20).height(20)).on_press(Clicked{id}).padding(0);
        children.push_back(keys ? keyed(key, std::move(b)) : std::move(b));
    }
    return column(std::move(children));
}

TEST_F(StateTree, PressKeptAcrossARebuildCompletesTheClick) {
    h.view(buttons({{"a", 1}}, false));
    h.move_to({5, 5});
    h.press();
    h.view(buttons({{"a", 1}}, false));
    h.release();
    EXPECT_EQ(h.take_messages_of<Clicked>().size(), 1u);
}

TEST_F(StateTree, PressedButtonMovedByKeyStillCompletes) {
    h.view(buttons({{"a", 1}, {"b", 2}}, true));
    h.move_to({5, 25});
    h.press();
    // "b" moves down by one place while the button is held; the pointer follows it.
    h.view(buttons({{"x", 3}, {"a", 1}, {"b", 2}}, true));
    h.move_to({5, 45});
    h.release();
    auto clicks = h.take_messages_of<Clicked>();
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].id, 2);
}

TEST_F(StateTree, PressedButtonMovedWithoutKeyLosesThePress) {
    h.view(buttons({{"a", 1}, {"b", 2}}, false));
    h.move_to({5, 25});
    h.press();
    h.view(buttons({{"x", 3}, {"a", 1}, {"b", 2}}, false));
    h.move_to({5, 45});
    h.release();
    EXPECT_TRUE(h.take_messages_of<Clicked>().empty());
}

// Event and overlay walks skip branches made only of widgets that ignore them; a rebuild that puts
// a widget that listens where there was none must reach it.
TEST_F(StateTree, ButtonPutInPlaceOfTextIsReached) {
    auto view = [](bool with_button) {
        std::vector<Element> rows;
        for (int i = 0; i < 5; ++i) rows.push_back(row({text("plain").size(10)}));
        rows.push_back(container(row({with_button ? Element(button(space().width(20).height(20)).on_press(Clicked{1}).padding(0))
                                                  : Element(text("x").size(10))})));
        return column(std::move(rows));
    };
    h.view(view(false));
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Idle);
    h.view(view(true));
    h.move_to({5, 70});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Pointer);
    h.click({5, 70});
    EXPECT_EQ(h.take_messages_of<Clicked>().size(), 1u);
}

}  // namespace
}  // namespace yurn::ui
