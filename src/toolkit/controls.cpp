// Text, button and mouse area.

#include <algorithm>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {

// ---- text ----

TextRun Text::run() const {
    TextRun s;
    s.content = content_;
    s.family = family_;
    s.weight = weight_;
    s.size = size_;
    s.line_height = line_height_;
    s.wrapping = wrapping_;
    s.align_x = align_x_;
    return s;
}

Node Text::layout(Tree&, const Limits& limits, LayoutContext& context) {
    const Limits l = limits.width(width_).height(height_);
    const float max_width = wrapping_ == Wrapping::NoWrap ? kInfinity : l.max().width;
    return Node(l.resolve(width_, height_, context.text.measure(run(), max_width)));
}

void Text::draw(const Tree&, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor,
                const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    if (content_.empty() || !bounds.intersects(viewport)) return;
    renderer.draw_text(run(), bounds, color_.value_or(style.text_color));
}

// ---- button ----

namespace {

struct ButtonState {
    bool pressed = false;
};

struct MouseAreaState {
    bool hovered = false;
};

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

}  // namespace

StateBox Button::initial_state() const { return StateBox::make<ButtonState>(); }

ButtonStatus Button::status(const Tree& tree, Layout layout, Cursor cursor) const {
    if (!on_press_) return ButtonStatus::Disabled;
    if (!cursor.is_over(layout.bounds())) return ButtonStatus::Active;
    return tree.state_as<ButtonState>().pressed ? ButtonStatus::Pressed : ButtonStatus::Hovered;
}

Node Button::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.width(width_).height(height_);
    Node child = content_.widget().layout(tree.children[0], outer.shrink(padding_).loose(), context);
    const Size size = outer.resolve(width_, height_, child.size().expand(padding_.horizontal(), padding_.vertical()));
    // Content sits in the middle of whatever room the padding leaves, so fixed-size buttons stay centred.
    const float inner_w = std::max(0.0F, size.width - padding_.horizontal());
    const float inner_h = std::max(0.0F, size.height - padding_.vertical());
    child.move_to({padding_.left + align_offset(Alignment::Center, inner_w, child.size().width),
                   padding_.top + align_offset(Alignment::Center, inner_h, child.size().height)});
    std::vector<Node> kids;
    kids.push_back(std::move(child));
    return Node(size, std::move(kids));
}

void Button::draw(const Tree& tree, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor cursor,
                  const Rectangle& viewport) const {
    const ButtonStatus st = status(tree, layout, cursor);
    const ButtonStyle look = style_ ? style_(st) : default_button_style(st);
    if (look.background || look.border.width > 0 || look.shadow.visible())
        renderer.fill_quad(Quad{layout.bounds(), look.border, look.shadow}, look.background.value_or(Background(Color::transparent())));
    const InheritedStyle inner{look.text_color};
    content_.widget().draw(tree.children[0], renderer, inner, layout.child(0), cursor, viewport);
}

EventStatus Button::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                             const Rectangle& viewport) {
    if (content_.widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport) == EventStatus::Captured)
        return EventStatus::Captured;
    if (!on_press_) return EventStatus::Ignored;
    auto& state = tree.state_as<ButtonState>();
    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        if (!cursor.is_over(layout.bounds())) return EventStatus::Ignored;
        state.pressed = true;
        return EventStatus::Captured;
    }
    if (const auto* release = as<ButtonReleased>(event); release && release->button == MouseButton::Left) {
        if (!state.pressed) return EventStatus::Ignored;
        state.pressed = false;
        // Pressing, sliding off and letting go is a cancelled click.
        if (cursor.is_over(layout.bounds())) shell.publish(*on_press_);
        return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

MouseInteraction Button::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    if (on_press_ && cursor.is_over(layout.bounds())) return MouseInteraction::Pointer;
    return content_.widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

// ---- mouse area ----

StateBox MouseArea::initial_state() const { return StateBox::make<MouseAreaState>(); }

Node MouseArea::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    std::vector<Node> kids;
    kids.push_back(content_.widget().layout(tree.children[0], limits, context));
    const Size size = kids[0].size();
    return Node(size, std::move(kids));
}

void MouseArea::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                     const Rectangle& viewport) const {
    content_.widget().draw(tree.children[0], renderer, style, layout.child(0), cursor, viewport);
}

EventStatus MouseArea::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                const Rectangle& viewport) {
    const EventStatus inner =
        content_.widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
    const Rectangle bounds = layout.bounds();
    const bool over = cursor.is_over(bounds);
    auto& state = tree.state_as<MouseAreaState>();

    // Hover is tracked whatever the content did with the event; it never captures.
    if (as<CursorMoved>(event) || as<CursorLeft>(event)) {
        if (over != state.hovered) {
            state.hovered = over;
            const auto& message = over ? on_enter_ : on_exit_;
            if (message) shell.publish(*message);
        }
        if (over && on_move_ && as<CursorMoved>(event)) shell.publish(on_move_(Point{} + (*cursor.position() - bounds.position())));
        return inner;
    }
    if (inner == EventStatus::Captured || !over) return inner;

    const std::optional<Message>* message = nullptr;
    if (const auto* press = as<ButtonPressed>(event)) {
        if (press->button == MouseButton::Left) message = &on_press_;
        if (press->button == MouseButton::Right) message = &on_right_press_;
    } else if (const auto* release = as<ButtonReleased>(event)) {
        if (release->button == MouseButton::Left) message = &on_release_;
        if (release->button == MouseButton::Right) message = &on_right_release_;
    }
    if (!message || !*message) return EventStatus::Ignored;
    shell.publish(**message);
    return capture_ ? EventStatus::Captured : EventStatus::Ignored;
}

MouseInteraction MouseArea::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    const MouseInteraction inner = content_.widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
    // A clickable shape only where a click does something: an area that only follows the pointer
    // does not look live.
    const bool clickable = on_press_ || on_release_ || on_right_press_ || on_right_release_;
    if (interaction_ && (clickable || *interaction_ != MouseInteraction::Pointer) && cursor.is_over(layout.bounds()) &&
        (inner == MouseInteraction::None || inner == MouseInteraction::Idle))
        return *interaction_;
    return inner;
}

}  // namespace yurn::ui
