#pragma once
// A part of a view that is built, diffed and laid out again only when what it is made from changes.
// Views are rebuilt on every state change; a long part that rarely changes (a chat history) names
// what it depends on as a hash and is otherwise kept as it was, layout included.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "toolkit/widget.hpp"

namespace yurn::ui {

class Lazy final : public Widget {
public:
    // `dependency` must change whenever anything `build` reads changes (theme included): while it
    // stays the same, the content built earlier at this place in the tree is used, with the
    // messages and handlers it was built with.
    Lazy(std::uint64_t dependency, std::function<Element()> build);

    std::uint64_t dependency() const { return dependency_; }
    // Builds the content when it has not been built or taken over from the kept state yet.
    const Element& content() const;

    Length width() const override;
    Length height() const override;
    // The node has no children: the content's own layout is kept in the state.
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;

    StateBox initial_state() const override;
    std::span<Element> child_elements() override;
    std::vector<Tree> children() const override;
    void diff(Tree& tree) const override;

private:
    std::uint64_t dependency_;
    std::function<Element()> build_;
    mutable std::shared_ptr<Element> content_;  // shared with the state that keeps it
};

template <class F>
    requires std::convertible_to<std::invoke_result_t<F&>, Element>
Lazy lazy(std::uint64_t dependency, F build) {
    return Lazy(dependency, [build = std::move(build)]() mutable -> Element { return build(); });
}

}  // namespace yurn::ui
