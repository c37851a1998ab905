// Wrapping rows: items go on to a new line when the next one does not fit, with spacing between
// items and between lines.

#include <gtest/gtest.h>

#include "toolkit/testing.hpp"
#include "toolkit/wrapping_row.hpp"

namespace yurn::ui {
namespace {

Element box(float w, float h) { return space().width(w).height(h); }

TEST(WrappingRow, WrapsAtTheWidthWithSpacingAndLineSpacing) {
    testing::Harness h({100, 200});
    h.view(wrapping_row({box(40, 10), box(40, 20), box(40, 10), box(100, 5), box(120, 5)}).spacing(10).line_spacing(4));
    // 40 + 10 + 40 = 90 fits; a third 40 does not.
    EXPECT_EQ(h.bounds({0}), (Rectangle{0, 0, 40, 10}));
    EXPECT_EQ(h.bounds({1}), (Rectangle{50, 0, 40, 20}));
    EXPECT_EQ(h.bounds({2}), (Rectangle{0, 24, 40, 10}));
    // Exactly the width fits alone on its line; wider than the width still gets a line of its own,
    // at its own width, overflowing the row's space rather than being squeezed.
    EXPECT_EQ(h.bounds({3}), (Rectangle{0, 38, 100, 5}));
    EXPECT_EQ(h.bounds({4}), (Rectangle{0, 47, 120, 5}));
    EXPECT_EQ(h.bounds().height, 52);
    EXPECT_EQ(h.bounds().width, 120);
}

TEST(WrappingRow, ShrinksToItsWidestLineAndAlignsItemsInTheLine) {
    testing::Harness h({100, 200});
    h.view(wrapping_row({box(30, 10), box(30, 20), box(30, 10)}).spacing(5).align_y(Alignment::Center));
    EXPECT_EQ(h.bounds({0}), (Rectangle{0, 5, 30, 10}));
    EXPECT_EQ(h.bounds({2}), (Rectangle{70, 5, 30, 10}));
    EXPECT_EQ(h.bounds().width, 100);

    h.resize({80, 200});
    EXPECT_EQ(h.bounds({2}), (Rectangle{0, 20, 30, 10}));
    EXPECT_EQ(h.bounds().width, 65);
    EXPECT_EQ(h.bounds().height, 30);
}

TEST(WrappingRow, EventsReachItemsOnLaterLines) {
    struct Clicked {};
    testing::Harness h({100, 200});
    h.view(wrapping_row({box(80, 10), button(box(80, 10)).padding(0).on_press(Clicked{})}));
    h.click({10, 15});
    EXPECT_EQ(h.take_messages_of<Clicked>().size(), 1U);
}

}  // namespace
}  // namespace yurn::ui
