#pragma once
// A slider that picks a number from a range by dragging a handle along a rail, horizontally or
// vertically. Values snap to the step; an empty or broken range never yields a value outside it or NaN.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {

enum class SliderStatus : std::uint8_t { Active, Hovered, Dragged };

// The handle's outline: a circle of a radius, or a rectangle of a width (its height is the slider's
// thickness) with rounded corners.
struct HandleShape {
    enum class Kind : std::uint8_t { Circle, Rectangle };
    Kind kind = Kind::Circle;
    float radius = 7;  // the circle's radius
    float width = 8;   // the rectangle's extent along the rail
    Radius border_radius;  // the rectangle's corners

    static constexpr HandleShape circle(float r) { return {Kind::Circle, r, 0, {}}; }
    static constexpr HandleShape rectangle(float w, Radius corners = {}) { return {Kind::Rectangle, 0, w, corners}; }
    bool operator==(const HandleShape&) const = default;
};

struct SliderRail {
    Background before = Color::black();  // from the minimum end to the handle (left, or below when vertical)
    Background after = Color::black();   // from the handle to the maximum end
    float width = 4;                     // the rail's thickness
    Border border;
    bool operator==(const SliderRail&) const = default;
};

struct SliderHandle {
    HandleShape shape;
    Background background = Color::white();
    float border_width = 0;
    Color border_color = Color::transparent();
    bool operator==(const SliderHandle&) const = default;
};

struct SliderStyle {
    SliderRail rail;
    SliderHandle handle;
    bool operator==(const SliderStyle&) const = default;
};

using SliderStyleFn = std::function<SliderStyle(SliderStatus)>;

// The look of sliders that were given no style, derived from the toolkit theme.
SliderStyle default_slider_style(SliderStatus status);

class Slider final : public Widget {
public:
    Slider(Axis axis, float min, float max, float value, std::function<Message(float)> on_change)
        : axis_(axis), min_(min), max_(max), value_(value), on_change_(std::move(on_change)) {}

    // Values are min + n * step; 0 (or a broken step) means continuous.
    Slider&& step(float v) && { step_ = v; return std::move(*this); }
    // Published once when a drag ends (after the last change).
    template <class T>
    Slider&& on_release(T message) && {
        on_release_ = to_message(std::move(message));
        return std::move(*this);
    }
    // Along the rail the slider fills by default; across it, it takes the handle's size unless set.
    Slider&& width(Length v) && { width_ = v; return std::move(*this); }
    Slider&& height(Length v) && { height_ = v; return std::move(*this); }
    Slider&& style(SliderStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }
    // How far one arrow key moves a focused slider; by default one step (or a hundredth of the range).
    Slider&& keyboard_step(float v) && { keyboard_step_ = v; return std::move(*this); }

    Axis axis() const { return axis_; }
    // The value as shown: clamped into the range and snapped to the step (the minimum when broken).
    float shown_value() const;
    // The value a pointer at `position` along the rail picks (window coordinates, within `bounds`).
    float value_at(const Rectangle& bounds, Point position) const;
    SliderStatus status(const Tree& tree, Layout layout, Cursor cursor) const;

    Length width() const override;
    Length height() const override;
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    StateBox initial_state() const override;

private:
    SliderStyle style_for(SliderStatus status) const;
    float snapped(float v) const;
    void change_to(float v, Shell& shell) const;

    Axis axis_;
    float min_;
    float max_;
    float value_;
    std::function<Message(float)> on_change_;
    float step_ = 0;
    std::optional<float> keyboard_step_;
    std::optional<Message> on_release_;
    std::optional<Length> width_;
    std::optional<Length> height_;
    SliderStyleFn style_;
};

namespace detail {
template <class F>
std::function<Message(float)> float_handler(F&& f) {
    return [fn = std::forward<F>(f)](float v) { return to_message(fn(v)); };
}
}  // namespace detail

// `on_change` maps the new value to the view's message.
template <class F>
Slider slider(float min, float max, float value, F&& on_change) {
    return Slider(Axis::Horizontal, min, max, value, detail::float_handler(std::forward<F>(on_change)));
}
template <class F>
Slider vertical_slider(float min, float max, float value, F&& on_change) {
    return Slider(Axis::Vertical, min, max, value, detail::float_handler(std::forward<F>(on_change)));
}

}  // namespace yurn::ui
