// The visibility sensor: enter and leave through the window and nested scrollables, once per change.

#include <gtest/gtest.h>

#include <string>

#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/visibility_sensor.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

struct Shown {
    std::string id;
};
struct Hidden {
    std::string id;
};

Element sensor(std::string id = "a") {
    return visibility_sensor(space().width(10).height(20)).id(id).on_show(Shown{id}).on_hide(Hidden{id});
}

// An outer scrollable 200 high whose content holds, 300 down, an inner one 100 high; the sensor is
// 150 down in the inner one's content.
Element nested(std::string id = "a") {
    return scrollable(column({space().height(300),
                              scrollable(column({space().height(150), sensor(std::move(id)), space().height(200)}))
                                  .width(Length::fill())
                                  .height(100),
                              space().height(300)}))
        .width(Length::fill())
        .height(200);
}

class VisibilitySensorTest : public ::testing::Test {
protected:
    // What the sensors said at the last frame: shown ids, then hidden ids.
    std::pair<std::vector<std::string>, std::vector<std::string>> frame() {
        h.redraw();
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
        for (const Message& m : h.take_messages()) {
            if (const auto* s = m.get<Shown>()) shown.push_back(s->id);
            if (const auto* x = m.get<Hidden>()) hidden.push_back(x->id);
        }
        return {shown, hidden};
    }
    using Said = std::pair<std::vector<std::string>, std::vector<std::string>>;

    testing::Harness h{{300, 400}};
};

TEST_F(VisibilitySensorTest, EntersAndLeavesThroughTwoNestedScrollables) {
    h.view(nested());
    EXPECT_EQ(frame(), Said({}, {}));

    h.move_to({50, 10});
    h.send(WheelScrolled{{0, 250}});  // the inner scrollable now shows at 50..150, the sensor below it
    EXPECT_EQ(frame(), Said({}, {}));

    h.move_to({50, 100});
    h.send(WheelScrolled{{0, 100}});  // the inner one scrolls: the sensor sits at 100..120
    EXPECT_EQ(frame(), Said({"a"}, {}));
    EXPECT_EQ(frame(), Said({}, {}));

    h.view(nested());  // a rebuild keeps what the sensor saw
    EXPECT_EQ(frame(), Said({}, {}));

    h.move_to({50, 10});
    h.send(WheelScrolled{{0, -250}});
    EXPECT_EQ(frame(), Said({}, {"a"}));
}

TEST_F(VisibilitySensorTest, FollowsTheWindowEdge) {
    h.view(column({space().height(390), sensor()}));
    EXPECT_EQ(frame(), Said({"a"}, {}));
    h.resize({300, 380});
    EXPECT_EQ(frame(), Said({}, {"a"}));
}

TEST_F(VisibilitySensorTest, ANewIdReportsAfresh) {
    h.view(column({sensor("a")}));
    EXPECT_EQ(frame(), Said({"a"}, {}));
    h.view(column({sensor("b")}));
    EXPECT_EQ(frame(), Said({"b"}, {}));
}

TEST_F(VisibilitySensorTest, PassesTheContentsEventsAndLayoutOn) {
    struct Pressed {};
    h.view(visibility_sensor(button(text("go")).on_press(Pressed{}).width(40).height(20)));
    EXPECT_EQ(h.bounds(), (Rectangle{0, 0, 40, 20}));
    h.click({10, 10});
    EXPECT_EQ(h.take_messages_of<Pressed>().size(), 1U);
}

}  // namespace
}  // namespace yurn::ui
