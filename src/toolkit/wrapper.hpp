#pragma once
// The base for custom widgets that wrap one child. Size, layout, drawing, events, the pointer shape,
// widget operations and overlays all pass to the child; a subclass overrides the two hooks to draw
// after the child (over it, and outside its bounds if it likes) and to see events before the child.

#include "toolkit/widget.hpp"

namespace yurn::ui {

class Wrapper : public Widget {
public:
    explicit Wrapper(Element content) : content_(std::move(content)) {}

    Length width() const override { return content_.widget().width(); }
    Length height() const override { return content_.widget().height(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const final;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) final;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;
    std::span<Element> child_elements() override { return {&content_, 1}; }

protected:
    // After the child is drawn. `layout` is the wrapper's (the same bounds as the child's) and
    // `viewport` the visible part of the window.
    virtual void draw_after(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout,
                            Cursor cursor, const Rectangle& viewport) const;
    // Before the child sees the event; Captured keeps it from the child.
    virtual EventStatus before_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                     const Rectangle& viewport);

    // Hands an event, real or made up, to the child with its own tree node.
    EventStatus forward(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                        const Rectangle& viewport);
    static Tree& content_tree(Tree& tree) { return tree.children[0]; }
    static const Tree& content_tree(const Tree& tree) { return tree.children[0]; }
    const Element& content() const { return content_; }

private:
    Element content_;
};

}  // namespace yurn::ui
