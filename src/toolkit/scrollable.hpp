#pragma once
// A scrollable: a window onto content laid out without a bound along its scrolling axes, with a
// scrollbar per axis. The offset lives in the state tree, so it survives rebuilds. On an axis that is
// anchored at its end, offsets count from that end: offset 0 shows the end and stays there while the
// content grows, and content shorter than the view sits at that end.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

// ---- look

// The pointer's relation to the scrollable when a style is asked for.
struct ScrollableStatus {
    enum class Kind : std::uint8_t {
        Active,   // idle: the pointer is elsewhere
        Hovered,  // the pointer is over the scrollable (content or scrollbars)
        Dragged,  // a scroller is being dragged
    };
    Kind kind = Kind::Active;
    // Hovered only: the pointer is over a scrollbar's rail (the scroller included), not the content.
    bool over_scrollbar = false;

    static constexpr ScrollableStatus active() { return {}; }
    static constexpr ScrollableStatus hovered(bool over_scrollbar = false) { return {Kind::Hovered, over_scrollbar}; }
    static constexpr ScrollableStatus dragged() { return {Kind::Dragged, false}; }
    constexpr bool operator==(const ScrollableStatus&) const = default;
};

// The thumb that shows where the view is and that the pointer drags.
struct ScrollerStyle {
    Color background = Color::transparent();
    Border border;
    bool operator==(const ScrollerStyle&) const = default;
};

// The track of one axis's scrollbar, holding its scroller.
struct RailStyle {
    std::optional<Background> background;
    Border border;
    ScrollerStyle scroller;
    bool operator==(const RailStyle&) const = default;
};

struct ScrollableStyle {
    ContainerStyle container;    // behind the whole scrollable
    RailStyle vertical_rail;
    RailStyle horizontal_rail;
    std::optional<Background> gap;  // the corner where two scrollbars meet
    bool operator==(const ScrollableStyle&) const = default;
};

using ScrollableStyleFn = std::function<ScrollableStyle(ScrollableStatus)>;

// Derived from the toolkit theme's palette.
ScrollableStyle default_scrollable_style(ScrollableStatus status);

// ---- geometry

enum class ScrollAnchor : std::uint8_t { Start, End };

// One axis's scrollbar. Without spacing it floats over the content's edge; with spacing it gets a
// lane of its own beside the content, that far from it.
class Scrollbar {
public:
    constexpr Scrollbar() = default;

    constexpr Scrollbar width(float v) const { Scrollbar s = *this; s.width_ = clean(v); return s; }
    constexpr Scrollbar scroller_width(float v) const { Scrollbar s = *this; s.scroller_width_ = clean(v); return s; }
    // Space on both sides of the rail, across it.
    constexpr Scrollbar margin(float v) const { Scrollbar s = *this; s.margin_ = clean(v); return s; }
    constexpr Scrollbar spacing(float v) const { Scrollbar s = *this; s.spacing_ = clean(v); return s; }
    constexpr Scrollbar anchor(ScrollAnchor a) const { Scrollbar s = *this; s.anchor_ = a; return s; }
    constexpr Scrollbar anchor_end() const { return anchor(ScrollAnchor::End); }

    constexpr float width_value() const { return width_; }
    constexpr float scroller_width_value() const { return scroller_width_; }
    constexpr float margin_value() const { return margin_; }
    constexpr const std::optional<float>& spacing_value() const { return spacing_; }
    constexpr ScrollAnchor anchor_value() const { return anchor_; }
    // The room the bar takes from the content: nothing when it floats over it.
    constexpr float lane() const { return spacing_ ? width_ + 2 * margin_ + *spacing_ : 0.0F; }

    constexpr bool operator==(const Scrollbar&) const = default;

private:
    static constexpr float clean(float v) { return v > 0 && v < kInfinity ? v : 0.0F; }

    float width_ = 10;
    float scroller_width_ = 10;
    float margin_ = 0;
    std::optional<float> spacing_;
    ScrollAnchor anchor_ = ScrollAnchor::Start;
};

enum class ScrollDirection : std::uint8_t { Vertical, Horizontal, Both };

// What the on-scroll function is told after the offset changed.
struct Viewport {
    // Pixels from the anchored edge of each axis (the start, unless anchored at the end).
    AbsoluteOffset offset;
    Rectangle bounds;          // the visible region, window coordinates
    Rectangle content_bounds;  // the content's full extent, from the visible region's top-left corner

    AbsoluteOffset absolute_offset() const { return offset; }
    // The offset as a share of the range, 0 to 1; 0 on an axis with nothing to scroll.
    RelativeOffset relative_offset() const;
    // How far each axis can scroll; 0 where the content fits.
    Size range() const;
};

// ---- widget

class VirtualColumn;

class Scrollable final : public Widget {
public:
    explicit Scrollable(Element content) : content_(std::move(content)) {}

    Scrollable&& id(std::string v) && { id_ = std::move(v); return std::move(*this); }
    Scrollable&& width(Length v) && { width_ = v; return std::move(*this); }
    Scrollable&& height(Length v) && { height_ = v; return std::move(*this); }
    Scrollable&& vertical(Scrollbar bar = {}) && {
        direction_ = ScrollDirection::Vertical;
        vertical_ = bar;
        return std::move(*this);
    }
    Scrollable&& horizontal(Scrollbar bar = {}) && {
        direction_ = ScrollDirection::Horizontal;
        horizontal_ = bar;
        return std::move(*this);
    }
    Scrollable&& both(Scrollbar vertical_bar = {}, Scrollbar horizontal_bar = {}) && {
        direction_ = ScrollDirection::Both;
        vertical_ = vertical_bar;
        horizontal_ = horizontal_bar;
        return std::move(*this);
    }
    // Called after every change of the offset, by the pointer or by an operation.
    template <class F>
        requires std::is_invocable_v<F&, const Viewport&>
    Scrollable&& on_scroll(F fn) && {
        on_scroll_ = [fn = std::move(fn)](const Viewport& v) mutable { return to_message(fn(v)); };
        return std::move(*this);
    }
    Scrollable&& style(ScrollableStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }

    const std::string& id() const { return id_; }
    ScrollDirection direction() const { return direction_; }
    const Scrollbar& vertical_bar() const { return vertical_; }
    const Scrollbar& horizontal_bar() const { return horizontal_; }
    bool has_on_scroll() const { return static_cast<bool>(on_scroll_); }
    // The look for this state and pointer.
    ScrollableStatus status(const Tree& tree, Layout layout, Cursor cursor) const;
    // The visible region and offsets as they are now.
    Viewport viewport(const Tree& tree, Layout layout) const;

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
    StateBox initial_state() const override;
    std::span<Element> child_elements() override { return {&content_, 1}; }

private:
    // The content when it lays out only what is in view (vertical scrolling only).
    VirtualColumn* windowed();
    bool scrolls_y() const { return direction_ != ScrollDirection::Horizontal; }
    bool scrolls_x() const { return direction_ != ScrollDirection::Vertical; }

    Element content_;
    std::string id_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    ScrollDirection direction_ = ScrollDirection::Vertical;
    Scrollbar vertical_;
    Scrollbar horizontal_;
    std::function<Message(const Viewport&)> on_scroll_;
    ScrollableStyleFn style_;
};

inline Scrollable scrollable(Element content) { return Scrollable(std::move(content)); }

// ---- operations by id

// Scrolls the scrollable with the id to an absolute offset (from the anchored edges).
class ScrollTo final : public Operation {
public:
    ScrollTo(std::string id, AbsoluteOffset offset) : id_(std::move(id)), offset_(offset) {}
    void scrollable(std::string_view id, const Rectangle& bounds, Scrolling& scrolling) override;

private:
    std::string id_;
    AbsoluteOffset offset_;
};

}  // namespace yurn::ui
