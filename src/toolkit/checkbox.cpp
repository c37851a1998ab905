#include "toolkit/checkbox.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/theme.hpp"

namespace yurn::ui {
namespace {

struct ToggleState {
    bool pressed = false;
};

constexpr float kLineHeight = 1.3F;

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

const SvgHandle& check_mark() {
    static const SvgHandle handle = SvgHandle::from_text(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
        R"(<path d="M3.5 8.5 L6.5 11.5 L12.5 4.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/></svg>)");
    return handle;
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

CheckboxStyle default_checkbox_style(CheckboxStatus status) {
    const Palette& p = theme().palette;
    CheckboxStyle s;
    const Color frame = mix(p.background, p.text, 0.35F);
    s.border = Border{status.is_checked ? p.primary : frame, 1, 3};
    s.background = status.is_checked ? p.primary : p.background;
    s.icon_color = readable_on(p.primary);
    switch (status.kind) {
        case ToggleStatus::Kind::Active: break;
        case ToggleStatus::Kind::Hovered:
            if (status.is_checked) s.background = stronger(p.primary, 0.12F);
            else s.border.color = p.primary;
            break;
        case ToggleStatus::Kind::Disabled:
            s.background = status.is_checked ? weaker(p.primary, 0.5F) : mix(p.background, p.text, 0.06F);
            s.border.color = weaker(s.border.color, 0.5F);
            s.text_color = weaker(p.text, 0.5F);
            break;
    }
    return s;
}

TogglerStyle default_toggler_style(TogglerStatus status) {
    const Palette& p = theme().palette;
    TogglerStyle s;
    s.background = status.is_checked ? p.primary : mix(p.background, p.text, 0.3F);
    s.foreground = p.background;
    switch (status.kind) {
        case ToggleStatus::Kind::Active: break;
        case ToggleStatus::Kind::Hovered:
            s.background = status.is_checked ? stronger(p.primary, 0.12F) : mix(p.background, p.text, 0.4F);
            break;
        case ToggleStatus::Kind::Disabled:
            s.background = status.is_checked ? weaker(p.primary, 0.5F) : mix(p.background, p.text, 0.15F);
            s.text_color = weaker(p.text, 0.5F);
            break;
    }
    return s;
}

StateBox ToggleControl::initial_state() const { return StateBox::make<ToggleState>(); }

ToggleStatus ToggleControl::status(const Tree&, Layout layout, Cursor cursor) const {
    if (!on_toggle_) return ToggleStatus::disabled(checked_);
    return cursor.is_over(layout.bounds()) ? ToggleStatus::hovered(checked_) : ToggleStatus::active(checked_);
}

TextRun ToggleControl::label_run() const {
    TextRun r;
    r.content = label_;
    r.family = family_;
    r.size = text_size_;
    r.line_height = kLineHeight;
    r.wrapping = Wrapping::Word;
    return r;
}

Node ToggleControl::layout(Tree&, const Limits& limits, LayoutContext& context) {
    const Limits l = limits.width(width_);
    const Size control = control_size();
    const float gap = label_.empty() ? 0 : std::max(0.0F, finite_or(spacing_, 0));
    label_size_ = label_.empty() ? Size{} : context.text.measure(label_run(), std::max(0.0F, l.max().width - control.width - gap));
    const Size intrinsic{control.width + gap + label_size_.width, std::max(control.height, label_size_.height)};
    return Node(l.resolve(width_, Length::shrink(), intrinsic));
}

Rectangle ToggleControl::control_bounds(const Rectangle& b) const {
    const Size c = control_size();
    const float y = b.y + (b.height - c.height) / 2;
    if (label_first_) return {b.right() - c.width, y, c.width, c.height};
    return {b.x, y, c.width, c.height};
}

Rectangle ToggleControl::label_bounds(const Rectangle& b) const {
    const Size c = control_size();
    const float gap = label_.empty() ? 0 : std::max(0.0F, finite_or(spacing_, 0));
    const float y = b.y + (b.height - label_size_.height) / 2;
    const float w = std::max(0.0F, b.width - c.width - gap);
    if (label_first_) return {b.x, y, w, label_size_.height};
    return {b.x + c.width + gap, y, w, label_size_.height};
}

void ToggleControl::draw_label(Renderer& renderer, const InheritedStyle& style, const Rectangle& bounds,
                               const std::optional<Color>& color) const {
    if (label_.empty()) return;
    renderer.draw_text(label_run(), label_bounds(bounds), color.value_or(style.text_color));
}

EventStatus ToggleControl::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                    const Rectangle&) {
    if (!on_toggle_) return EventStatus::Ignored;
    auto& state = tree.state_as<ToggleState>();
    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        if (!cursor.is_over(layout.bounds())) return EventStatus::Ignored;
        state.pressed = true;
        return EventStatus::Captured;
    }
    if (const auto* release = as<ButtonReleased>(event); release && release->button == MouseButton::Left) {
        if (!state.pressed) return EventStatus::Ignored;
        state.pressed = false;
        // Like a button: sliding off before letting go cancels.
        if (cursor.is_over(layout.bounds())) shell.publish(on_toggle_(!checked_));
        return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

MouseInteraction ToggleControl::mouse_interaction(const Tree&, Layout layout, Cursor cursor, const Rectangle&) const {
    if (!cursor.is_over(layout.bounds())) return MouseInteraction::None;
    return on_toggle_ ? MouseInteraction::Pointer : MouseInteraction::NotAllowed;
}

void Checkbox::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                    const Rectangle& viewport) const {
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const CheckboxStyle s = style_ ? style_(status(tree, layout, cursor)) : default_checkbox_style(status(tree, layout, cursor));
    const Rectangle box = control_bounds(b);
    renderer.fill_quad(Quad{box, s.border, {}}, s.background);
    if (checked_) renderer.draw_svg(check_mark(), box.expanded(-box.width * 0.1F), s.icon_color, 1, 0);
    draw_label(renderer, style, b, s.text_color);
}

void Toggler::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                   const Rectangle& viewport) const {
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const TogglerStyle s = style_ ? style_(status(tree, layout, cursor)) : default_toggler_style(status(tree, layout, cursor));
    const Rectangle track = control_bounds(b);
    const float r = track.height / 2;
    renderer.fill_quad(Quad{track, Border{s.background_border_color, s.background_border_width, r}, {}}, s.background);
    const float inset = std::max(2.0F, track.height * 0.15F);
    const float d = std::max(0.0F, track.height - 2 * inset);
    const float x = checked_ ? track.right() - inset - d : track.x + inset;
    renderer.fill_quad(Quad{{x, track.y + inset, d, d}, Border{s.foreground_border_color, s.foreground_border_width, d / 2}, {}},
                       s.foreground);
    draw_label(renderer, style, b, s.text_color);
}

}  // namespace yurn::ui
