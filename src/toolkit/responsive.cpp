#include "toolkit/responsive.hpp"

#include <cmath>

namespace yurn::ui {

std::span<Element> Responsive::child_elements() {
    if (!built_) return {};
    return {&*built_, 1};
}

bool Responsive::ready(const Tree& tree, Layout layout) const {
    return built_ && !tree.children.empty() && layout.child_count() > 0;
}

Node Responsive::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    const Limits outer = limits.width(width_).height(height_);
    auto room_of = [](float max, float min) { return std::isfinite(max) ? max : min; };
    const Size room{room_of(outer.max().width, outer.min().width), room_of(outer.max().height, outer.min().height)};
    built_.reset();
    if (view_) built_.emplace(view_(room));
    if (!built_) {
        tree.children.clear();
        return Node(outer.resolve(width_, height_, {0, 0}));
    }
    // Matched like any other child: the state stays while the kind (and key) does.
    if (tree.children.empty()) {
        tree.children.push_back(Tree::of(*built_));
    } else {
        tree.children.resize(1);
        if (tree.children[0].key != built_->key()) {
            tree.children[0] = Tree::of(*built_);
        } else {
            tree.children[0].diff(*built_);
        }
    }
    const Limits inner({0, 0}, {std::isfinite(outer.max().width) ? room.width : kInfinity,
                                std::isfinite(outer.max().height) ? room.height : kInfinity});
    Node child = built_->widget().layout(tree.children[0], inner, context);
    const Size size = outer.resolve(width_, height_, child.size());
    child.move_to({0, 0});
    std::vector<Node> kids;
    kids.push_back(std::move(child));
    return Node(size, std::move(kids));
}

void Responsive::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                      const Rectangle& viewport) const {
    if (ready(tree, layout)) built_->widget().draw(tree.children[0], renderer, style, layout.child(0), cursor, viewport);
}

EventStatus Responsive::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                 const Rectangle& viewport) {
    if (!ready(tree, layout)) return EventStatus::Ignored;
    return built_->widget().on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

MouseInteraction Responsive::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                               const Rectangle& viewport) const {
    if (!ready(tree, layout)) return MouseInteraction::None;
    return built_->widget().mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

void Responsive::operate(Tree& tree, Layout layout, Operation& operation) {
    if (ready(tree, layout)) built_->widget().operate(tree.children[0], layout.child(0), operation);
}

std::unique_ptr<Overlay> Responsive::overlay(Tree& tree, Layout layout) {
    if (!ready(tree, layout)) return nullptr;
    return built_->widget().overlay(tree.children[0], layout.child(0));
}

}  // namespace yurn::ui
