// The responsive element: built from the room layout gives it, its child's state kept while the
// kind stays.

#include <gtest/gtest.h>

#include <string>

#include "toolkit/responsive.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

Element lines(int n) {
    std::vector<Element> rows;
    for (int i = 0; i < n; ++i) rows.push_back(space().height(50));
    return column(std::move(rows));
}

// Narrow rooms get a scrollable list, wide ones a plain row.
Element shaped(std::vector<Size>* rooms) {
    return responsive([rooms](Size room) -> Element {
        rooms->push_back(room);
        if (room.width < 500) return scrollable(lines(10)).width(Length::fill()).height(200);
        return row({space().width(room.width / 2).height(10)});
    });
}

TEST(Responsive, IsBuiltFromItsRoomAtEachSize) {
    std::vector<Size> rooms;
    testing::Harness h({400, 300});
    h.view(container(shaped(&rooms)).padding(10));
    ASSERT_FALSE(rooms.empty());
    EXPECT_EQ(rooms.back(), (Size{380, 280}));
    EXPECT_EQ(h.bounds({0}), (Rectangle{10, 10, 380, 280}));
    EXPECT_EQ(h.bounds({0, 0}).height, 200);

    h.resize({800, 300});
    EXPECT_EQ(rooms.back(), (Size{780, 280}));
    EXPECT_EQ(h.bounds({0, 0}), (Rectangle{10, 10, 390, 10}));
}

TEST(Responsive, KeepsTheChildsStateWhileItsKindStays) {
    std::vector<Size> rooms;
    testing::Harness h({400, 300});
    h.view(shaped(&rooms));
    h.move_to({50, 50});
    h.send(WheelScrolled{{0, 120}});
    auto offset = [&] {
        const auto* built = widget_as<Responsive>(*h.ui().root())->built();
        const auto* list = widget_as<Scrollable>(*built);
        return list->viewport(h.tree().children[0], h.ui().layout().child(0)).offset.y;
    };
    EXPECT_EQ(offset(), 120);

    h.view(shaped(&rooms));  // a rebuild
    h.resize({450, 300});    // another size, the same kind
    EXPECT_EQ(offset(), 120);

    h.resize({800, 300});  // another kind: the list goes
    h.resize({400, 300});
    EXPECT_EQ(offset(), 0);
}

TEST(Responsive, GetsTheMinimumOnAnAxisWithoutABound) {
    std::vector<Size> rooms;
    testing::Harness h({400, 300});
    h.view(scrollable(shaped(&rooms)).height(300));
    ASSERT_FALSE(rooms.empty());
    EXPECT_EQ(rooms.back(), (Size{400, 0}));
}

}  // namespace
}  // namespace yurn::ui
