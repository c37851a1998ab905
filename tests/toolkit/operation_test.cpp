// Widget operations by id: focus moves between focusable widgets, bounds are found by id.

#include <gtest/gtest.h>

#include <string>

#include "toolkit/operations.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

// A leaf that can hold the focus, as text inputs do.
class FocusProbe final : public Widget {
public:
    explicit FocusProbe(std::string id) : id_(std::move(id)) {}
    Node layout(Tree&, const Limits&, LayoutContext&) override { return Node(Size{30, 10}); }
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}
    StateBox initial_state() const override { return StateBox::make<FocusState>(); }
    void operate(Tree& tree, Layout layout, Operation& operation) override {
        operation.focusable(id_, layout.bounds(), tree.state_as<FocusState>());
    }

private:
    std::string id_;
};

std::vector<bool> focused(testing::Harness& h) {
    std::vector<bool> out;
    for (const Tree& t : h.tree().children[0].children) out.push_back(t.state_as<FocusState>().focused);
    return out;
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        h.view(container(column({FocusProbe("a"), FocusProbe("composer"), FocusProbe("")})).id("panel").padding(4));
    }
    testing::Harness h{{100, 100}};
};

TEST_F(Operations, FocusMovesToTheWidgetWithTheId) {
    FocusById to_composer("composer");
    h.ui().operate(to_composer);
    EXPECT_TRUE(to_composer.found());
    EXPECT_EQ(focused(h), (std::vector<bool>{false, true, false}));

    FocusById to_a("a");
    h.ui().operate(to_a);
    EXPECT_EQ(focused(h), (std::vector<bool>{true, false, false}));

    // Focus is state, so it survives a rebuild of the same shape.
    SetUp();
    EXPECT_EQ(focused(h), (std::vector<bool>{true, false, false}));

    Unfocus none;
    h.ui().operate(none);
    EXPECT_EQ(focused(h), (std::vector<bool>{false, false, false}));
}

TEST_F(Operations, UnknownOrEmptyIdFocusesNothing) {
    FocusById empty("");
    h.ui().operate(empty);
    EXPECT_FALSE(empty.found());
    FocusById missing("chat-history");
    h.ui().operate(missing);
    EXPECT_FALSE(missing.found());
    EXPECT_EQ(focused(h), (std::vector<bool>{false, false, false}));
}

TEST_F(Operations, FindsBoundsOfContainersAndFocusables) {
    FindBounds panel("panel");
    h.ui().operate(panel);
    ASSERT_TRUE(panel.bounds());
    EXPECT_EQ(*panel.bounds(), (Rectangle{0, 0, 38, 38}));

    FindBounds composer("composer");
    h.ui().operate(composer);
    ASSERT_TRUE(composer.bounds());
    EXPECT_EQ(*composer.bounds(), (Rectangle{4, 14, 30, 10}));

    FindBounds nowhere("nowhere");
    h.ui().operate(nowhere);
    EXPECT_FALSE(nowhere.bounds());
}

}  // namespace
}  // namespace yurn::ui
