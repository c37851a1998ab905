#include "toolkit/wrapper.hpp"

namespace yurn::ui {

Node Wrapper::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    std::vector<Node> kids;
    kids.push_back(content_.widget().layout(tree.children[0], limits, context));
    const Size size = kids[0].size();
    return Node(size, std::move(kids));
}

void Wrapper::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                   const Rectangle& viewport) const {
    content_.widget().draw(tree.children[0], renderer, style, layout.child(0), cursor, viewport);
    draw_after(tree, renderer, style, layout, cursor, viewport);
}

EventStatus Wrapper::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                              const Rectangle& viewport) {
    if (before_event(tree, event, layout, cursor, shell, viewport) == EventStatus::Captured) return EventStatus::Captured;
    return forward(tree, event, layout, cursor, shell, viewport);
}

EventStatus Wrapper::forward(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                             const Rectangle& viewport) {
    return content_.widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

MouseInteraction Wrapper::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    return content_.widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

void Wrapper::operate(Tree& tree, Layout layout, Operation& operation) {
    content_.widget().operate(tree.children[0], layout.child(0), operation);
}

std::unique_ptr<Overlay> Wrapper::overlay(Tree& tree, Layout layout) {
    return content_.widget().overlay(tree.children[0], layout.child(0));
}

void Wrapper::draw_after(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const {}

EventStatus Wrapper::before_event(Tree&, const Event&, Layout, Cursor, Shell&, const Rectangle&) {
    return EventStatus::Ignored;
}

}  // namespace yurn::ui
