#pragma once
// A column of many items that builds and lays out only those in view, plus a margin. Inside a
// vertical scrollable it is told where the view is before each layout; items out of view are not
// built, and their heights are the ones measured last (for their key, revision and width) or an
// estimate. When heights become known, the offset is corrected so that the item at the top of the
// view stays where it was: nothing jumps.
//
// Items are named by a key (stable across rebuilds) and a revision that must change whenever
// anything the item draws changes. An item's element is built again only when its revision changes.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/widget.hpp"

namespace yurn::ui {

struct VirtualItem {
    std::string key;
    std::uint64_t revision = 0;
};

// Where a scrollable around windowed content is looking, handed to it before layout.
struct ScrollWindow {
    // From the anchored edge: a pixel count, or a share of the range (0 to 1) after a snap.
    float offset = 0;
    bool relative = false;
    bool from_end = false;
    float height = kInfinity;  // the visible height
};

class VirtualColumn final : public Widget {
public:
    VirtualColumn(std::vector<VirtualItem> items, std::function<Element(std::size_t)> build);

    VirtualColumn&& spacing(float v) && { spacing_ = v > 0 ? v : 0; return std::move(*this); }
    // The height assumed for an item never measured.
    VirtualColumn&& estimated_height(float v) && { estimate_ = v > 0 ? v : 1; return std::move(*this); }
    // How far beyond the view items are still laid out, on both sides.
    VirtualColumn&& margin(float v) && { margin_ = v > 0 ? v : 0; return std::move(*this); }

    const std::vector<VirtualItem>& items() const { return items_; }
    // Builds item `i` afresh (for tests and walks; layout keeps its own).
    Element build(std::size_t i) const { return build_(i); }

    // Lays out the items in and around `window`, then sets `window.offset` (in pixels, unless it
    // was relative) to where the view now is so that what was shown stays in place.
    Node layout_in_window(Tree& tree, const Limits& limits, LayoutContext& context, ScrollWindow& window);

    Length width() const override { return Length::fill(); }
    Length height() const override { return Length::shrink(); }
    // Without a scrollable around it, the view is the space offered, from the top.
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
    // Every item, built on demand: for walks over the whole tree (tests). Layout never uses it.
    std::span<Element> child_elements() override;
    std::vector<Tree> children() const override { return {}; }
    void diff(Tree& tree) const override;

private:
    std::vector<VirtualItem> items_;
    std::function<Element(std::size_t)> build_;
    float spacing_ = 0;
    float estimate_ = 48;
    float margin_ = 400;
    std::vector<Element> all_;  // filled by child_elements only
};

template <class F>
    requires std::is_invocable_r_v<Element, F&, std::size_t>
VirtualColumn virtual_column(std::vector<VirtualItem> items, F build) {
    return VirtualColumn(std::move(items), [build = std::move(build)](std::size_t i) mutable -> Element { return build(i); });
}

}  // namespace yurn::ui
