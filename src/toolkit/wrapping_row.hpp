#pragma once
// Children side by side that go on to a new line when the next one no longer fits the width.

#include <initializer_list>
#include <utility>
#include <vector>

#include "toolkit/widget.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {

class WrappingRow final : public Widget {
public:
    explicit WrappingRow(std::vector<Element> children) : children_(std::move(children)) {}

    WrappingRow&& spacing(float v) && { spacing_ = v; return std::move(*this); }            // between items
    WrappingRow&& line_spacing(float v) && { line_spacing_ = v; return std::move(*this); }  // between lines
    WrappingRow&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    WrappingRow&& width(Length v) && { width_ = v; return std::move(*this); }
    // Where items sit within their line when they are of different heights.
    WrappingRow&& align_y(Alignment a) && { align_y_ = a; return std::move(*this); }
    WrappingRow&& push(Element e) && { children_.push_back(std::move(e)); return std::move(*this); }

    Length width() const override { return width_; }
    Length height() const override { return Length::shrink(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    std::span<Element> child_elements() override { return children_; }

private:
    std::vector<Element> children_;
    float spacing_ = 0;
    float line_spacing_ = 0;
    Padding padding_;
    Length width_ = Length::shrink();
    Alignment align_y_ = Alignment::Start;
};

inline WrappingRow wrapping_row(std::initializer_list<Child> children = {}) { return WrappingRow(take_children(children)); }
inline WrappingRow wrapping_row(std::vector<Element> children) { return WrappingRow(std::move(children)); }

}  // namespace yurn::ui
