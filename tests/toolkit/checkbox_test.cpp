// Checkboxes and togglers: a click flips the state, a cancelled press and a disabled control do
// nothing, the label is part of the target, and the style sees the status with the checked state.

#include <gtest/gtest.h>

#include <vector>

#include "toolkit/checkbox.hpp"
#include "toolkit/testing.hpp"

namespace yurn::ui {
namespace {

struct Toggled {
    bool on;
};

std::vector<bool> toggles(testing::Harness& h) {
    std::vector<bool> out;
    for (const Toggled& t : h.take_messages_of<Toggled>()) out.push_back(t.on);
    return out;
}

template <class Control>
class ToggleTest : public ::testing::Test {};

struct MakeCheckbox {
    static Element make(bool on, bool enabled) {
        Checkbox c = checkbox("Mute", on).size(16).spacing(8);
        if (enabled) return std::move(c).on_toggle([](bool v) { return Toggled{v}; });
        return c;
    }
};
struct MakeToggler {
    static Element make(bool on, bool enabled) {
        Toggler t = toggler("Mute", on).size(16).spacing(8);
        if (enabled) return std::move(t).on_toggle([](bool v) { return Toggled{v}; });
        return t;
    }
};

using Controls = ::testing::Types<MakeCheckbox, MakeToggler>;
TYPED_TEST_SUITE(ToggleTest, Controls);

TYPED_TEST(ToggleTest, AClickPublishesTheFlippedState) {
    testing::Harness h({200, 40});
    h.view(TypeParam::make(false, true));
    h.click({5, 8});
    EXPECT_EQ(toggles(h), std::vector<bool>{true});
    h.view(TypeParam::make(true, true));
    h.click({5, 8});
    EXPECT_EQ(toggles(h), std::vector<bool>{false});
}

TYPED_TEST(ToggleTest, TheLabelIsPartOfTheTarget) {
    testing::Harness h({200, 40});
    h.view(TypeParam::make(false, true));
    // "Mute" at size 13 is 26 wide with the fixed measure; it starts after the control and the spacing.
    h.click({h.bounds().right() - 2, 8});
    EXPECT_EQ(toggles(h), std::vector<bool>{true});
    h.click({h.bounds().right() + 10, 8});
    EXPECT_TRUE(toggles(h).empty());
}

TYPED_TEST(ToggleTest, SlidingOffBeforeReleasingCancels) {
    testing::Harness h({200, 40});
    h.view(TypeParam::make(false, true));
    h.move_to({5, 8});
    h.press();
    h.move_to({190, 35});
    h.release();
    EXPECT_TRUE(toggles(h).empty());
}

TYPED_TEST(ToggleTest, WithoutAHandlerItIsDisabled) {
    testing::Harness h({200, 40});
    h.view(TypeParam::make(true, false));
    h.click({5, 8});
    EXPECT_TRUE(h.take_messages().empty());
    h.move_to({5, 8});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::NotAllowed);
}

TEST(Checkbox, TheStyleSeesTheStatusAndTheCheckedState) {
    std::vector<CheckboxStatus> seen;
    auto style = [&](CheckboxStatus s) {
        seen.push_back(s);
        return default_checkbox_style(s);
    };
    testing::Harness h({200, 40});
    auto draw = [&] {
        testing::RecordingRenderer r;
        h.draw(r);
        return r;
    };
    h.view(checkbox("A", true).on_toggle([](bool v) { return Toggled{v}; }).style(style));
    h.move_to({150, 30});
    draw();
    h.move_to({4, 4});
    const auto checked = draw();
    h.view(checkbox("A", false).style(style));
    draw();
    EXPECT_EQ(seen, (std::vector<CheckboxStatus>{CheckboxStatus::active(true), CheckboxStatus::hovered(true),
                                                 CheckboxStatus::disabled(false)}));
    // A checked box draws its mark; an unchecked one does not.
    EXPECT_EQ(checked.svgs.size(), 1U);
    EXPECT_TRUE(draw().svgs.empty());
}

TEST(Toggler, TheKnobSitsAtTheEndOfItsState) {
    auto knob_x = [](bool on) {
        testing::Harness h({200, 40});
        h.view(toggler("", on).size(20));
        testing::RecordingRenderer r;
        h.draw(r);
        EXPECT_EQ(r.quads.size(), 2U);  // track, knob
        return r.quads.back().quad.bounds;
    };
    const Rectangle off = knob_x(false);
    const Rectangle on = knob_x(true);
    // A 40 x 20 track: the knob is inset on the left when off and on the right when on.
    EXPECT_LT(off.x, 10);
    EXPECT_GT(on.x, 20);
    EXPECT_LE(on.right(), 40);
    EXPECT_EQ(off.width, on.width);
}

}  // namespace
}  // namespace yurn::ui
