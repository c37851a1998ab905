#include "toolkit/visibility_sensor.hpp"

#include <variant>

namespace yurn::ui {
namespace {

struct SensorState {
    std::string id;
    bool visible = false;
};

// Visible means some of the content lies in the visible part of the window; a node without area
// (an empty space, say) counts when its position does.
bool in_view(const Rectangle& bounds, const Rectangle& viewport) {
    if (viewport.width <= 0 || viewport.height <= 0) return false;
    if (bounds.width > 0 && bounds.height > 0) return bounds.intersects(viewport);
    return viewport.contains(bounds.position());
}

}  // namespace

bool VisibilitySensor::seen_visible(const Tree& tree) { return tree.state_as<SensorState>().visible; }

StateBox VisibilitySensor::initial_state() const { return StateBox::make<SensorState>(SensorState{id_, false}); }

void VisibilitySensor::diff(Tree& tree) const {
    auto& state = tree.state_as<SensorState>();
    if (state.id != id_) state = SensorState{id_, false};
    tree.diff_children(std::span<const Element>(&content_, 1));
}

Node VisibilitySensor::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    std::vector<Node> kids;
    kids.push_back(content_.widget().layout(tree.children[0], limits, context));
    const Size size = kids[0].size();
    return Node(size, std::move(kids));
}

void VisibilitySensor::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout,
                            Cursor cursor, const Rectangle& viewport) const {
    content_.widget().draw(tree.children[0], renderer, style, layout.child(0), cursor, viewport);
}

EventStatus VisibilitySensor::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                       const Rectangle& viewport) {
    // The runtime sends this before every frame, after layout and scrolling have settled.
    if (std::holds_alternative<RedrawRequested>(event)) {
        auto& state = tree.state_as<SensorState>();
        const bool now = in_view(layout.bounds(), viewport);
        if (now != state.visible) {
            state.visible = now;
            const auto& message = now ? on_show_ : on_hide_;
            if (message) shell.publish(*message);
        }
    }
    return content_.widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

MouseInteraction VisibilitySensor::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                                     const Rectangle& viewport) const {
    return content_.widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

void VisibilitySensor::operate(Tree& tree, Layout layout, Operation& operation) {
    content_.widget().operate(tree.children[0], layout.child(0), operation);
}

std::unique_ptr<Overlay> VisibilitySensor::overlay(Tree& tree, Layout layout) {
    return content_.widget().overlay(tree.children[0], layout.child(0));
}

}  // namespace yurn::ui
