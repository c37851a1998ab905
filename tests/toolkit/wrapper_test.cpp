// The custom-widget hooks: a wrapper that takes Control+V and the right button before its child,
// hands the child a made-up click, and draws after it outside its bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/renderer.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/wrapper.hpp"

namespace yurn::ui {
namespace {

struct Typed {
    std::string text;
};
struct Clicked {};
struct Pasted {};
struct ContextMenu {};

// A leaf that types every key it is given and paints its bounds.
class KeyProbe final : public Widget {
public:
    Node layout(Tree&, const Limits& limits, LayoutContext&) override {
        return Node(limits.resolve(Length(60), Length(20), {}));
    }
    void draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor, const Rectangle&) const override {
        renderer.fill_quad(Quad{layout.bounds(), {}, {}}, Color::black());
    }
    EventStatus on_event(Tree&, const Event& event, Layout, Cursor, Shell& shell, const Rectangle&) override {
        const auto* key = std::get_if<KeyPressed>(&event);
        if (!key) return EventStatus::Ignored;
        shell.publish(Message::of(Typed{key->text}));
        return EventStatus::Captured;
    }
};

class PasteCatcher final : public Wrapper {
public:
    using Wrapper::Wrapper;

protected:
    EventStatus before_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                             const Rectangle& viewport) override {
        if (const auto* key = std::get_if<KeyPressed>(&event)) {
            if (key->modifiers.control && (key->text == "v" || key->text == "V")) {
                shell.publish(Message::of(Pasted{}));
                return EventStatus::Captured;
            }
            return EventStatus::Ignored;
        }
        const auto* press = std::get_if<ButtonPressed>(&event);
        if (!press || press->button != MouseButton::Right || !cursor.is_over(layout.bounds())) return EventStatus::Ignored;
        forward(tree, ButtonPressed{MouseButton::Left}, layout, cursor, shell, viewport);
        forward(tree, ButtonReleased{MouseButton::Left}, layout, cursor, shell, viewport);
        shell.publish(Message::of(ContextMenu{}));
        return EventStatus::Captured;
    }
    void draw_after(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor,
                    const Rectangle&) const override {
        renderer.fill_quad(Quad{layout.bounds().expanded(3), {}, {}}, Color::white());
    }
};

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.view(container(PasteCatcher(button(KeyProbe()).on_press(Clicked{}).padding(0))).padding(10));
    }
    std::vector<std::string> typed() {
        std::vector<std::string> out;
        for (const Typed& t : h.take_messages_of<Typed>()) out.push_back(t.text);
        return out;
    }

    testing::Harness h{{100, 50}};
};

TEST_F(WrapperTest, ControlVIsTakenBeforeTheChildSeesIt) {
    Modifiers control;
    control.control = true;
    Modifiers control_shift = control;
    control_shift.shift = true;

    EXPECT_EQ(h.send(KeyPressed{NamedKey::None, "v", control}), EventStatus::Captured);
    EXPECT_EQ(h.send(KeyPressed{NamedKey::None, "V", control_shift}), EventStatus::Captured);
    auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].get<Pasted>(), nullptr);
    EXPECT_NE(messages[1].get<Pasted>(), nullptr);

    h.send(KeyPressed{NamedKey::None, "v", {}});
    h.send(KeyPressed{NamedKey::None, "x", control});
    EXPECT_EQ(typed(), (std::vector<std::string>{"v", "x"}));
}

TEST_F(WrapperTest, RightPressBecomesAClickOnTheChildThenAMessage) {
    h.move_to({20, 20});
    EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Captured);
    auto messages = h.take_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].get<Clicked>(), nullptr);
    EXPECT_NE(messages[1].get<ContextMenu>(), nullptr);

    h.move_to({90, 40});
    EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Ignored);
    EXPECT_TRUE(h.take_messages().empty());
}

TEST_F(WrapperTest, LayoutIsTheChildsAndDrawingFollowsIt) {
    EXPECT_EQ(h.bounds({0}), (Rectangle{10, 10, 60, 20}));
    EXPECT_EQ(h.bounds({0, 0}), h.bounds({0}));
    testing::RecordingRenderer r;
    h.draw(r);
    ASSERT_GE(r.quads.size(), 2u);
    EXPECT_EQ(r.quads.back().quad.bounds, (Rectangle{7, 7, 66, 26}));
    EXPECT_EQ(r.quads.back().background, Background(Color::white()));
    EXPECT_EQ(r.quads[r.quads.size() - 2].background, Background(Color::black()));
}

// Draws nothing itself; tells what visible area it was given.
class ViewportProbe final : public Wrapper {
public:
    ViewportProbe(Element content, Rectangle* seen) : Wrapper(std::move(content)), seen_(seen) {}

protected:
    void draw_after(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle& viewport) const override {
        *seen_ = viewport;
    }

private:
    Rectangle* seen_;
};

TEST(WrapperViewport, SeesTheVisibleAreaInsideAClip) {
    Rectangle seen{-1, -1, -1, -1};
    testing::Harness h({100, 100});
    h.view(container(column({space().width(10).height(30), ViewportProbe(KeyProbe(), &seen)}).height(40).clip()).padding(5));
    testing::RecordingRenderer r;
    h.draw(r);
    EXPECT_EQ(seen, (Rectangle{5, 5, 60, 40}));
}

TEST_F(WrapperTest, PointerShapeIsTheChilds) {
    h.move_to({20, 20});
    EXPECT_EQ(h.mouse_interaction(), MouseInteraction::Pointer);
}

}  // namespace
}  // namespace yurn::ui
