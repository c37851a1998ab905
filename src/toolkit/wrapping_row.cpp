#include "toolkit/wrapping_row.hpp"

#include <algorithm>
#include <cmath>

namespace yurn::ui {
namespace {

float non_negative(float v) { return std::isfinite(v) ? std::max(0.0F, v) : 0.0F; }

}  // namespace

Node WrappingRow::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.width(width_);
    const Limits inner = outer.shrink(padding_);
    const float avail = inner.max().width;  // may be infinite: then everything stays on one line
    const float gap = non_negative(spacing_);
    const float line_gap = non_negative(line_spacing_);

    std::vector<Node> nodes;
    nodes.reserve(children_.size());
    // Items claim only what they need: a fill length has no meaning on a line that may wrap.
    const Limits item_limits = Limits::up_to({avail, kInfinity});
    for (std::size_t i = 0; i < children_.size(); ++i)
        nodes.push_back(children_[i].widget().layout(tree.children[i], item_limits, context));

    float widest = 0;
    float y = 0;
    std::size_t line_start = 0;
    float x = 0;
    float line_height = 0;
    auto finish_line = [&](std::size_t end) {
        for (std::size_t j = line_start; j < end; ++j) {
            Node& n = nodes[j];
            n.move_to({padding_.left + n.bounds.x, padding_.top + y + align_offset(align_y_, line_height, n.bounds.height)});
        }
        y += line_height;
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Size s = nodes[i].size();
        if (i > line_start && x + gap + s.width > avail) {
            finish_line(i);
            y += line_gap;
            line_start = i;
            x = 0;
            line_height = 0;
        }
        const float at = i == line_start ? 0 : x + gap;
        nodes[i].bounds.x = at;  // relative to the line until the line is finished
        x = at + s.width;
        line_height = std::max(line_height, s.height);
        widest = std::max(widest, x);
    }
    if (!nodes.empty()) finish_line(nodes.size());

    const Size size = outer.resolve(width_, Length::shrink(), {widest + padding_.horizontal(), y + padding_.vertical()});
    return Node(size, std::move(nodes));
}

void WrappingRow::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                       const Rectangle& viewport) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const Layout child = layout.child(i);
        if (!child.bounds().intersects(viewport)) continue;
        children_[i].widget().draw(tree.children[i], renderer, style, child, cursor, viewport);
    }
}

EventStatus WrappingRow::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                  const Rectangle& viewport) {
    EventStatus status = EventStatus::Ignored;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].widget().on_event(tree.children[i], event, layout.child(i), cursor, shell, viewport) ==
            EventStatus::Captured)
            status = EventStatus::Captured;
    return status;
}

MouseInteraction WrappingRow::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                                const Rectangle& viewport) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const MouseInteraction m = children_[i].widget().mouse_interaction(tree.children[i], layout.child(i), cursor, viewport);
        if (m != MouseInteraction::None) return m;
    }
    return MouseInteraction::None;
}

}  // namespace yurn::ui
