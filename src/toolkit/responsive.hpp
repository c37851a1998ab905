#pragma once
// An element built during layout from the room it is given, for views whose shape depends on the
// space they get rather than on the window. The built element's state is kept while its kind stays
// the same.

#include <functional>
#include <optional>

#include "toolkit/widget.hpp"

namespace yurn::ui {

class Responsive final : public Widget {
public:
    // `view` gets the room: the limits' maximum, or the minimum on an axis without a bound.
    explicit Responsive(std::function<Element(Size)> view) : view_(std::move(view)) {}

    Responsive&& width(Length v) && { width_ = v; return std::move(*this); }
    Responsive&& height(Length v) && { height_ = v; return std::move(*this); }

    // The element built by the last layout, if any.
    const Element* built() const { return built_ ? &*built_ : nullptr; }

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;
    std::span<Element> child_elements() override;
    std::vector<Tree> children() const override { return {}; }
    // The child's tree is matched in layout, once the child exists.
    void diff(Tree&) const override {}

private:
    bool ready(const Tree& tree, Layout layout) const;

    std::function<Element(Size)> view_;
    std::optional<Element> built_;
    Length width_ = Length::fill();
    Length height_ = Length::fill();
};

inline Responsive responsive(std::function<Element(Size)> view) { return Responsive(std::move(view)); }

}  // namespace yurn::ui
