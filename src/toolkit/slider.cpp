#include "toolkit/slider.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/theme.hpp"

namespace yurn::ui {
namespace {

struct SliderState {
    bool dragging = false;
    FocusState focus;
};

// A rectangle handle without a set thickness is this tall (or wide, across a vertical rail).
constexpr float kRectangleHandleCross = 16;

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Half the handle's extent along the rail: the handle's centre stays that far from the ends.
float half_along(const SliderHandle& h) {
    const float v = h.shape.kind == HandleShape::Kind::Circle ? h.shape.radius : h.shape.width / 2;
    return std::max(0.0F, finite_or(v, 0));
}

float cross_extent(const SliderStyle& s) {
    const float handle = s.handle.shape.kind == HandleShape::Kind::Circle ? 2 * s.handle.shape.radius : kRectangleHandleCross;
    return std::max({0.0F, finite_or(handle, 0), finite_or(s.rail.width, 0)});
}

}  // namespace

SliderStyle default_slider_style(SliderStatus status) {
    const Palette& p = theme().palette;
    SliderStyle s;
    s.rail.before = p.primary;
    s.rail.after = mix(p.background, p.text, 0.15F);
    s.rail.width = 4;
    s.rail.border.radius = 2;
    s.handle.shape = HandleShape::circle(7);
    switch (status) {
        case SliderStatus::Active: s.handle.background = p.primary; break;
        case SliderStatus::Hovered: s.handle.background = stronger(p.primary, 0.12F); break;
        case SliderStatus::Dragged: s.handle.background = stronger(p.primary, 0.25F); break;
    }
    s.handle.border_width = 1;
    s.handle.border_color = p.background;
    return s;
}

StateBox Slider::initial_state() const { return StateBox::make<SliderState>(); }

SliderStyle Slider::style_for(SliderStatus status) const { return style_ ? style_(status) : default_slider_style(status); }

float Slider::snapped(float v) const {
    if (!std::isfinite(min_) || !std::isfinite(max_)) return std::isfinite(min_) ? min_ : (std::isfinite(max_) ? max_ : 0);
    const float lo = std::min(min_, max_);
    const float hi = std::max(min_, max_);
    if (std::isnan(v)) return lo;
    v = std::clamp(v, lo, hi);
    if (std::isfinite(step_) && step_ > 0 && hi > lo) {
        const double n = std::round((static_cast<double>(v) - lo) / step_);
        v = std::clamp(static_cast<float>(lo + n * step_), lo, hi);
    }
    return v;
}

float Slider::shown_value() const { return snapped(value_); }

float Slider::value_at(const Rectangle& bounds, Point position) const {
    const float half = half_along(style_for(SliderStatus::Active).handle);
    const bool vertical = axis_ == Axis::Vertical;
    const float length = vertical ? bounds.height : bounds.width;
    const float travel = length - 2 * half;
    if (!(travel > 0) || !std::isfinite(min_) || !std::isfinite(max_)) return snapped(min_);
    // Vertical sliders grow upwards.
    const float along = vertical ? bounds.bottom() - half - position.y : position.x - bounds.x - half;
    const float t = std::clamp(finite_or(along / travel, 0), 0.0F, 1.0F);
    return snapped(min_ + (max_ - min_) * t);
}

SliderStatus Slider::status(const Tree& tree, Layout layout, Cursor cursor) const {
    if (tree.state_as<SliderState>().dragging) return SliderStatus::Dragged;
    return cursor.is_over(layout.bounds()) ? SliderStatus::Hovered : SliderStatus::Active;
}

Length Slider::width() const {
    if (width_) return *width_;
    return axis_ == Axis::Horizontal ? Length::fill() : Length::shrink();
}

Length Slider::height() const {
    if (height_) return *height_;
    return axis_ == Axis::Vertical ? Length::fill() : Length::shrink();
}

Node Slider::layout(Tree&, const Limits& limits, LayoutContext&) {
    const float cross = cross_extent(style_for(SliderStatus::Active));
    // Along the rail a shrinking slider still leaves room for a short drag.
    const float along = std::max(cross * 4, 100.0F);
    const Size intrinsic = axis_ == Axis::Horizontal ? Size{along, cross} : Size{cross, along};
    const Length w = width(), h = height();
    return Node(limits.width(w).height(h).resolve(w, h, intrinsic));
}

void Slider::draw(const Tree& tree, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor cursor,
                  const Rectangle& viewport) const {
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const SliderStyle s = style_for(status(tree, layout, cursor));
    const bool vertical = axis_ == Axis::Vertical;
    const float half = half_along(s.handle);
    const float lo = std::min(min_, max_), hi = std::max(min_, max_);
    const float shown = shown_value();
    const float t = hi > lo && std::isfinite(hi - lo) ? std::clamp((shown - lo) / (hi - lo), 0.0F, 1.0F) : 0.0F;
    const float rail = std::max(0.0F, finite_or(s.rail.width, 0));

    if (!vertical) {
        const float cx = b.x + half + std::max(0.0F, b.width - 2 * half) * t;
        const float ry = b.y + (b.height - rail) / 2;
        renderer.fill_quad(Quad{{b.x, ry, std::max(0.0F, cx - b.x), rail}, s.rail.border, {}}, s.rail.before);
        renderer.fill_quad(Quad{{cx, ry, std::max(0.0F, b.right() - cx), rail}, s.rail.border, {}}, s.rail.after);
        Rectangle handle;
        Border border{s.handle.border_color, s.handle.border_width, {}};
        if (s.handle.shape.kind == HandleShape::Kind::Circle) {
            handle = {cx - half, b.y + b.height / 2 - half, 2 * half, 2 * half};
            border.radius = half;
        } else {
            handle = {cx - half, b.y, 2 * half, b.height};
            border.radius = s.handle.shape.border_radius;
        }
        renderer.fill_quad(Quad{handle, border, {}}, s.handle.background);
    } else {
        const float cy = b.bottom() - half - std::max(0.0F, b.height - 2 * half) * t;
        const float rx = b.x + (b.width - rail) / 2;
        renderer.fill_quad(Quad{{rx, cy, rail, std::max(0.0F, b.bottom() - cy)}, s.rail.border, {}}, s.rail.before);
        renderer.fill_quad(Quad{{rx, b.y, rail, std::max(0.0F, cy - b.y)}, s.rail.border, {}}, s.rail.after);
        Rectangle handle;
        Border border{s.handle.border_color, s.handle.border_width, {}};
        if (s.handle.shape.kind == HandleShape::Kind::Circle) {
            handle = {b.x + b.width / 2 - half, cy - half, 2 * half, 2 * half};
            border.radius = half;
        } else {
            handle = {b.x, cy - half, b.width, 2 * half};
            border.radius = s.handle.shape.border_radius;
        }
        renderer.fill_quad(Quad{handle, border, {}}, s.handle.background);
    }
}

void Slider::change_to(float v, Shell& shell) const {
    const float next = snapped(v);
    if (next != shown_value() && on_change_) shell.publish(on_change_(next));
}

EventStatus Slider::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                             const Rectangle&) {
    auto& state = tree.state_as<SliderState>();
    const Rectangle b = layout.bounds();
    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        if (!cursor.is_over(b)) {
            state.focus.focused = false;
            return EventStatus::Ignored;
        }
        state.dragging = true;
        state.focus.focused = true;
        change_to(value_at(b, *cursor.position()), shell);
        shell.request_redraw();
        return EventStatus::Captured;
    }
    if (as<CursorMoved>(event)) {
        if (!state.dragging) return EventStatus::Ignored;
        if (cursor.position()) change_to(value_at(b, *cursor.position()), shell);
        return EventStatus::Captured;
    }
    if (const auto* release = as<ButtonReleased>(event); release && release->button == MouseButton::Left) {
        if (!state.dragging) return EventStatus::Ignored;
        state.dragging = false;
        if (on_release_) shell.publish(*on_release_);
        shell.request_redraw();
        return EventStatus::Captured;
    }
    if (const auto* key = as<KeyPressed>(event); key && state.focus.focused) {
        const float lo = std::min(min_, max_), hi = std::max(min_, max_);
        float by = keyboard_step_.value_or(step_ > 0 ? step_ : (hi - lo) / 100);
        if (!std::isfinite(by) || by <= 0) return EventStatus::Ignored;
        const float now = shown_value();
        switch (key->key) {
            case NamedKey::Left:
            case NamedKey::Down: change_to(now - by, shell); break;
            case NamedKey::Right:
            case NamedKey::Up: change_to(now + by, shell); break;
            case NamedKey::Home: change_to(lo, shell); break;
            case NamedKey::End: change_to(hi, shell); break;
            default: return EventStatus::Ignored;
        }
        return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

MouseInteraction Slider::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle&) const {
    if (tree.state_as<SliderState>().dragging) return MouseInteraction::Grabbing;
    return cursor.is_over(layout.bounds()) ? MouseInteraction::Grab : MouseInteraction::None;
}

void Slider::operate(Tree& tree, Layout layout, Operation& operation) {
    operation.focusable("", layout.bounds(), tree.state_as<SliderState>().focus);
}

}  // namespace yurn::ui
