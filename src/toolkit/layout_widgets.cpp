// Column, row, container, space, rule and stack: the widgets that place other widgets.

#include <algorithm>
#include <cmath>

#include "toolkit/renderer.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

bool has_surface(const ContainerStyle& s) {
    return s.background.has_value() || (s.border.width > 0 && s.border.color.a > 0) || s.shadow.visible();
}

// The part of the window a quad may paint: its bounds grown by its shadow.
Rectangle painted_area(const Rectangle& bounds, const Shadow& shadow) {
    if (!shadow.visible()) return bounds;
    const Rectangle moved = bounds.translated(shadow.offset).expanded(shadow.blur_radius);
    const float l = std::min(bounds.x, moved.x);
    const float t = std::min(bounds.y, moved.y);
    return {l, t, std::max(bounds.right(), moved.right()) - l, std::max(bounds.bottom(), moved.bottom()) - t};
}

}  // namespace

ButtonStyle default_button_style(ButtonStatus status) {
    const Palette& p = theme().palette;
    ButtonStyle s;
    s.border.radius = 4;
    s.text_color = readable_on(p.primary);
    switch (status) {
        case ButtonStatus::Active: s.background = p.primary; break;
        case ButtonStatus::Hovered: s.background = stronger(p.primary, 0.12F); break;
        case ButtonStatus::Pressed: s.background = stronger(p.primary, 0.25F); break;
        case ButtonStatus::Disabled:
            s.background = weaker(p.primary, 0.5F);
            s.text_color = weaker(s.text_color, 0.3F);
            break;
    }
    return s;
}

// ---- column and row ----

Node Flex::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const bool vertical = axis_ == Axis::Vertical;
    auto main_of = [vertical](Size s) { return vertical ? s.height : s.width; };
    auto cross_of = [vertical](Size s) { return vertical ? s.width : s.height; };
    auto main_len = [vertical](const Widget& w) { return vertical ? w.height() : w.width(); };
    auto cross_len = [vertical](const Widget& w) { return vertical ? w.width() : w.height(); };
    auto limits_for = [vertical](float main_max, float cross_max) {
        return Limits::up_to(vertical ? Size{cross_max, main_max} : Size{main_max, cross_max});
    };

    const Limits outer = limits.max_width(max_width_).max_height(max_height_).width(width_).height(height_);
    const Limits inner = outer.shrink(padding_);
    const float max_main = main_of(inner.max());
    const float max_cross = cross_of(inner.max());
    const bool main_bounded = std::isfinite(max_main);
    const Length own_cross = vertical ? width_ : height_;
    const bool shrink_cross = own_cross.is_shrink();

    const std::size_t n = children_.size();
    std::vector<Node> nodes(n);
    float used = n > 1 ? spacing_ * static_cast<float>(n - 1) : 0;
    float cross_content = 0;
    float fill_total = 0;

    // Children of fixed or shrinking main length first; with a shrinking cross axis, those that fill
    // the cross axis wait until the others have said how wide the line is.
    auto place = [&](std::size_t i, const Limits& child_limits) {
        nodes[i] = children_[i].widget().layout(tree.children[i], child_limits, context);
        used += main_of(nodes[i].size());
        cross_content = std::max(cross_content, cross_of(nodes[i].size()));
    };
    auto fill_factor = [&](const Widget& w) { return main_bounded ? main_len(w).fill_factor() : 0.0F; };
    auto deferred = [&](const Widget& w) { return shrink_cross && cross_len(w).is_fill(); };

    for (std::size_t i = 0; i < n; ++i) {
        const Widget& w = children_[i].widget();
        if (fill_factor(w) > 0) {
            fill_total += fill_factor(w);
            continue;
        }
        if (deferred(w)) continue;
        place(i, limits_for(std::max(0.0F, max_main - used), max_cross));
    }
    const float fill_cross = shrink_cross && cross_content > 0 ? std::min(cross_content, max_cross) : max_cross;
    for (std::size_t i = 0; i < n; ++i) {
        const Widget& w = children_[i].widget();
        if (fill_factor(w) > 0 || !deferred(w)) continue;
        place(i, limits_for(std::max(0.0F, max_main - used), fill_cross));
    }
    if (fill_total > 0) {
        const float remaining = std::max(0.0F, max_main - used);
        for (std::size_t i = 0; i < n; ++i) {
            const Widget& w = children_[i].widget();
            const float f = fill_factor(w);
            if (f <= 0) continue;
            place(i, limits_for(remaining * f / fill_total, deferred(w) ? fill_cross : max_cross));
        }
    }

    const float pad_main = vertical ? padding_.vertical() : padding_.horizontal();
    const float pad_cross = vertical ? padding_.horizontal() : padding_.vertical();
    const Size intrinsic = vertical ? Size{cross_content + pad_cross, used + pad_main}
                                    : Size{used + pad_main, cross_content + pad_cross};
    const Size size = outer.resolve(width_, height_, intrinsic);
    const float inner_cross = std::max(0.0F, cross_of(size) - pad_cross);

    float pos = vertical ? padding_.top : padding_.left;
    const float cross_start = vertical ? padding_.left : padding_.top;
    for (Node& node : nodes) {
        const float c = cross_start + align_offset(cross_align_, inner_cross, cross_of(node.size()));
        node.move_to(vertical ? Point{c, pos} : Point{pos, c});
        pos += main_of(node.size()) + spacing_;
    }
    return Node(size, std::move(nodes));
}

void Flex::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    Rectangle visible = viewport;
    if (clip_) {
        visible = viewport.intersection(bounds);
        renderer.push_clip(bounds);
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const Layout child = layout.child(i);
        if (!child.bounds().intersects(visible)) continue;
        children_[i].widget().draw(tree.children[i], renderer, style, child, cursor, visible);
    }
    if (clip_) renderer.pop_clip();
}

EventStatus Flex::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                           const Rectangle& viewport) {
    // Every child sees the event (so that, say, hover ends everywhere); one capture is enough.
    EventStatus status = EventStatus::Ignored;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (!tree.children[i].may_handle_events) continue;
        if (children_[i].widget().on_event(tree.children[i], event, layout.child(i), cursor, shell, viewport) ==
            EventStatus::Captured)
            status = EventStatus::Captured;
    }
    return status;
}

MouseInteraction Flex::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                         const Rectangle& viewport) const {
    if (clip_ && !cursor.is_over(layout.bounds())) return MouseInteraction::None;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (!tree.children[i].may_handle_events) continue;
        const MouseInteraction m = children_[i].widget().mouse_interaction(tree.children[i], layout.child(i), cursor, viewport);
        if (m != MouseInteraction::None) return m;
    }
    return MouseInteraction::None;
}

// ---- container ----

Node Container::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.max_width(max_width_).max_height(max_height_).width(width_).height(height_);
    Node child = content_.widget().layout(tree.children[0], outer.shrink(padding_).loose(), context);
    const Size size = outer.resolve(width_, height_, child.size().expand(padding_.horizontal(), padding_.vertical()));
    const float inner_w = std::max(0.0F, size.width - padding_.horizontal());
    const float inner_h = std::max(0.0F, size.height - padding_.vertical());
    child.move_to({padding_.left + align_offset(align_x_, inner_w, child.size().width),
                   padding_.top + align_offset(align_y_, inner_h, child.size().height)});
    std::vector<Node> kids;
    kids.push_back(std::move(child));
    return Node(size, std::move(kids));
}

void Container::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout,
                     Cursor cursor, const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    if (has_surface(style_) && painted_area(bounds, style_.shadow).intersects(viewport)) {
        renderer.fill_quad(Quad{bounds, style_.border, style_.shadow},
                           style_.background.value_or(Background(Color::transparent())));
    }
    InheritedStyle inner = style;
    if (style_.text_color) inner.text_color = *style_.text_color;
    Rectangle visible = viewport;
    if (clip_) {
        visible = viewport.intersection(bounds);
        renderer.push_clip(bounds);
    }
    const Layout child = layout.child(0);
    if (child.bounds().intersects(visible)) content_.widget().draw(tree.children[0], renderer, inner, child, cursor, visible);
    if (clip_) renderer.pop_clip();
}

EventStatus Container::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                const Rectangle& viewport) {
    if (!tree.children[0].may_handle_events) return EventStatus::Ignored;
    return content_.widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

MouseInteraction Container::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                              const Rectangle& viewport) const {
    if (clip_ && !cursor.is_over(layout.bounds())) return MouseInteraction::None;
    if (!tree.children[0].may_handle_events) return MouseInteraction::None;
    return content_.widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

void Container::operate(Tree& tree, Layout layout, Operation& operation) {
    if (operation.container(id_, layout.bounds()))
        content_.widget().operate(tree.children[0], layout.child(0), operation);
}

// ---- space and rule ----

Node Space::layout(Tree&, const Limits& limits, LayoutContext&) {
    return Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

Node Rule::layout(Tree&, const Limits& limits, LayoutContext&) {
    const Length w = width();
    const Length h = height();
    const Size intrinsic = axis_ == Axis::Horizontal ? Size{0, thickness_} : Size{thickness_, 0};
    return Node(limits.width(w).height(h).resolve(w, h, intrinsic));
}

void Rule::draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor, const Rectangle&) const {
    renderer.fill_quad(Quad{layout.bounds(), {}, {}}, color_);
}

// ---- stack ----

Node Stack::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.width(width_).height(height_);
    if (layers_.empty()) return Node(outer.resolve(width_, height_, {0, 0}));
    std::vector<Node> nodes;
    nodes.reserve(layers_.size());
    nodes.push_back(layers_[0].widget().layout(tree.children[0], outer, context));
    const Size size = outer.resolve(width_, height_, nodes[0].size());
    const Limits inside = Limits::up_to(size);
    for (std::size_t i = 1; i < layers_.size(); ++i)
        nodes.push_back(layers_[i].widget().layout(tree.children[i], inside, context));
    return Node(size, std::move(nodes));
}

namespace {

// Layers below the topmost one that claims the pointer do not see it.
template <class Layers, class Trees>
std::size_t pointer_owner(const Layers& layers, const Trees& trees, Layout layout, Cursor cursor, const Rectangle& viewport) {
    if (!cursor.available()) return 0;
    for (std::size_t i = layers.size(); i-- > 1;) {
        if (!cursor.is_over(layout.child(i).bounds())) continue;
        if (layers[i].widget().mouse_interaction(trees[i], layout.child(i), cursor, viewport) != MouseInteraction::None)
            return i;
    }
    return 0;
}

}  // namespace

void Stack::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                 const Rectangle& viewport) const {
    const std::size_t owner = pointer_owner(layers_, tree.children, layout, cursor, viewport);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const Layout child = layout.child(i);
        if (!child.bounds().intersects(viewport)) continue;
        layers_[i].widget().draw(tree.children[i], renderer, style, child, i < owner ? Cursor::unavailable() : cursor, viewport);
    }
}

EventStatus Stack::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                            const Rectangle& viewport) {
    const std::size_t owner = pointer_owner(layers_, tree.children, layout, cursor, viewport);
    for (std::size_t i = layers_.size(); i-- > 0;) {
        const Cursor seen = i < owner ? Cursor::unavailable() : cursor;
        if (layers_[i].widget().on_event(tree.children[i], event, layout.child(i), seen, shell, viewport) ==
            EventStatus::Captured)
            return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

std::unique_ptr<Overlay> Stack::overlay(Tree& tree, Layout layout) {
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (!tree.children[i].may_hold_overlay) continue;
        if (auto overlay = layers_[i].widget().overlay(tree.children[i], layout.child(i))) return overlay;
    }
    return nullptr;
}

MouseInteraction Stack::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    for (std::size_t i = layers_.size(); i-- > 0;) {
        const MouseInteraction m = layers_[i].widget().mouse_interaction(tree.children[i], layout.child(i), cursor, viewport);
        if (m != MouseInteraction::None) return m;
    }
    return MouseInteraction::None;
}

}  // namespace yurn::ui
