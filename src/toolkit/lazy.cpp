#include "toolkit/lazy.hpp"

#include <optional>

#include "toolkit/operations.hpp"
#include "toolkit/text_input.hpp"
#include "util/fatal.hpp"

namespace yurn::ui {
namespace {

struct LazyState {
    std::uint64_t dependency = 0;
    std::shared_ptr<Element> content;
    // The content's layout and the limits it was made for; none when it must be made again.
    std::optional<Limits> limits;
    Node node;

    void forget_layout() { limits.reset(); }
};

bool same_limits(const Limits& a, const Limits& b) { return a.min() == b.min() && a.max() == b.max(); }

// The content's layout placed where the parent put the lazy node.
Layout inner(const LazyState& s, Layout outer) {
    const Rectangle at = outer.bounds();
    return Layout(s.node, Vector{at.x - s.node.bounds.x, at.y - s.node.bounds.y});
}

// Operations that only look: the layout they saw still holds afterwards.
bool only_reads(const Operation& operation) {
    return dynamic_cast<const FindInputMethodArea*>(&operation) != nullptr ||
           dynamic_cast<const FindBounds*>(&operation) != nullptr;
}

}  // namespace

Lazy::Lazy(std::uint64_t dependency, std::function<Element()> build)
    : dependency_(dependency), build_(std::move(build)) {
    if (!build_) fatal("a lazy element needs a builder");
}

const Element& Lazy::content() const {
    if (!content_) content_ = std::make_shared<Element>(build_());
    return *content_;
}

Length Lazy::width() const { return content().widget().width(); }
Length Lazy::height() const { return content().widget().height(); }

Node Lazy::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    auto& s = tree.state_as<LazyState>();
    if (!s.limits || !same_limits(*s.limits, limits)) {
        s.node = s.content->widget().layout(tree.children[0], limits, context);
        s.limits = limits;
    }
    return Node(s.node.size());
}

void Lazy::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
                const Rectangle& viewport) const {
    const auto& s = tree.state_as<LazyState>();
    s.content->widget().draw(tree.children[0], renderer, style, inner(s, layout), cursor, viewport);
}

EventStatus Lazy::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                           const Rectangle& viewport) {
    if (!tree.children[0].may_handle_events) return EventStatus::Ignored;
    auto& s = tree.state_as<LazyState>();
    const EventStatus status =
        s.content->widget().on_event(tree.children[0], event, inner(s, layout), cursor, shell, viewport);
    // Whoever asked (the content or a widget before it), the kept layout may be stale now.
    if (shell.layout_invalid()) s.forget_layout();
    return status;
}

MouseInteraction Lazy::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                         const Rectangle& viewport) const {
    const auto& s = tree.state_as<LazyState>();
    return s.content->widget().mouse_interaction(tree.children[0], inner(s, layout), cursor, viewport);
}

void Lazy::operate(Tree& tree, Layout layout, Operation& operation) {
    auto& s = tree.state_as<LazyState>();
    s.content->widget().operate(tree.children[0], inner(s, layout), operation);
    // Focus, cursor and scroll changes reach the state without a shell to report a size change.
    if (!only_reads(operation)) s.forget_layout();
}

std::unique_ptr<Overlay> Lazy::overlay(Tree& tree, Layout layout) {
    if (!tree.children[0].may_hold_overlay) return nullptr;
    auto& s = tree.state_as<LazyState>();
    return s.content->widget().overlay(tree.children[0], inner(s, layout));
}

StateBox Lazy::initial_state() const {
    content();
    return StateBox::make<LazyState>(LazyState{dependency_, content_, std::nullopt, {}});
}

std::span<Element> Lazy::child_elements() {
    content();
    return {content_.get(), 1};
}

std::vector<Tree> Lazy::children() const {
    std::vector<Tree> trees;
    trees.push_back(Tree::of(content()));
    return trees;
}

void Lazy::diff(Tree& tree) const {
    auto& s = tree.state_as<LazyState>();
    if (s.content && s.dependency == dependency_ && tree.children.size() == 1) {
        // Unchanged: the content, its state and its layout stay as they were.
        content_ = s.content;
        return;
    }
    content();
    tree.diff_children({content_.get(), 1});
    s.dependency = dependency_;
    s.content = content_;
    s.forget_layout();
}

}  // namespace yurn::ui
