#pragma once
// The built-in widgets and their builders. Builders are rvalue-qualified so that a view reads as one
// expression: `container(row({a, b}).spacing(8)).width(Length::fill()).padding(8)`.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/style.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

enum class Axis : std::uint8_t { Horizontal, Vertical };

// Children one after another along an axis: column (vertical) and row (horizontal). Children of
// fixed or shrinking length are laid out first and keep their size; filling children share what
// is left (nothing, once the others took it all). When the others need more than there is, they
// overflow the line's end at their own size: a container with `clip` or a scrollable around the
// line cuts them off; they are never squeezed on top of each other.
class Flex : public Widget {
public:
    Flex(Axis axis, std::vector<Element> children) : axis_(axis), children_(std::move(children)) {}

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    std::span<Element> child_elements() override { return children_; }

    Axis axis() const { return axis_; }
    float spacing_value() const { return spacing_; }
    const Padding& padding_value() const { return padding_; }

protected:
    Axis axis_;
    std::vector<Element> children_;
    float spacing_ = 0;
    Padding padding_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    float max_width_ = kInfinity;
    float max_height_ = kInfinity;
    Alignment cross_align_ = Alignment::Start;
    bool clip_ = false;
};

#define YURN_UI_FLEX_BUILDERS(Self)                                                              \
    using Flex::width;                                                                           \
    using Flex::height;                                                                          \
    Self&& spacing(float v) && { spacing_ = v; return std::move(*this); }                        \
    Self&& padding(Padding v) && { padding_ = v; return std::move(*this); }                      \
    Self&& width(Length v) && { width_ = v; return std::move(*this); }                           \
    Self&& height(Length v) && { height_ = v; return std::move(*this); }                         \
    Self&& max_width(float v) && { max_width_ = v; return std::move(*this); }                    \
    Self&& max_height(float v) && { max_height_ = v; return std::move(*this); }                  \
    Self&& clip(bool v = true) && { clip_ = v; return std::move(*this); }                        \
    Self&& push(Element e) && { children_.push_back(std::move(e)); return std::move(*this); }

class Column final : public Flex {
public:
    explicit Column(std::vector<Element> children) : Flex(Axis::Vertical, std::move(children)) {}
    YURN_UI_FLEX_BUILDERS(Column)
    Column&& align_x(Alignment a) && { cross_align_ = a; return std::move(*this); }
};

class Row final : public Flex {
public:
    explicit Row(std::vector<Element> children) : Flex(Axis::Horizontal, std::move(children)) {}
    YURN_UI_FLEX_BUILDERS(Row)
    Row&& align_y(Alignment a) && { cross_align_ = a; return std::move(*this); }
};

#undef YURN_UI_FLEX_BUILDERS

inline Column column(std::initializer_list<Child> children = {}) { return Column(take_children(children)); }
inline Column column(std::vector<Element> children) { return Column(std::move(children)); }
inline Row row(std::initializer_list<Child> children = {}) { return Row(take_children(children)); }
inline Row row(std::vector<Element> children) { return Row(std::move(children)); }

// One child in a box: size, padding, alignment, clipping and a surface (background, border, shadow).
class Container final : public Widget {
public:
    explicit Container(Element content) : content_(std::move(content)) {}

    Container&& width(Length v) && { width_ = v; return std::move(*this); }
    Container&& height(Length v) && { height_ = v; return std::move(*this); }
    Container&& max_width(float v) && { max_width_ = v; return std::move(*this); }
    Container&& max_height(float v) && { max_height_ = v; return std::move(*this); }
    Container&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    Container&& align_x(Alignment a) && { align_x_ = a; return std::move(*this); }
    Container&& align_y(Alignment a) && { align_y_ = a; return std::move(*this); }
    Container&& center() && { align_x_ = align_y_ = Alignment::Center; return std::move(*this); }
    Container&& clip(bool v = true) && { clip_ = v; return std::move(*this); }
    Container&& style(ContainerStyle s) && { style_ = std::move(s); return std::move(*this); }
    Container&& style(ContainerStyle (*fn)()) && { style_ = fn(); return std::move(*this); }
    Container&& id(std::string v) && { id_ = std::move(v); return std::move(*this); }

    const ContainerStyle& style_value() const { return style_; }
    const Padding& padding_value() const { return padding_; }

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
    std::span<Element> child_elements() override { return {&content_, 1}; }

private:
    Element content_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    float max_width_ = kInfinity;
    float max_height_ = kInfinity;
    Padding padding_;
    Alignment align_x_ = Alignment::Start;
    Alignment align_y_ = Alignment::Start;
    bool clip_ = false;
    ContainerStyle style_;
    std::string id_;
};

inline Container container(Element content) { return Container(std::move(content)); }

// Empty space of the given lengths.
class Space final : public Widget {
public:
    Space(Length w, Length h) : width_(w), height_(h) {}
    Space&& width(Length v) && { width_ = v; return std::move(*this); }
    Space&& height(Length v) && { height_ = v; return std::move(*this); }

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree&, Renderer&, const InheritedStyle&, Layout, Cursor, const Rectangle&) const override {}

private:
    Length width_;
    Length height_;
};

inline Space space() { return Space(Length::shrink(), Length::shrink()); }
inline Space horizontal_space() { return Space(Length::fill(), Length::shrink()); }
inline Space vertical_space() { return Space(Length::shrink(), Length::fill()); }

// A line across the available space: horizontal (fill width, `thickness` high) or vertical.
class Rule final : public Widget {
public:
    Rule(Axis axis, float thickness) : axis_(axis), thickness_(thickness) {}
    Rule&& color(Color c) && { color_ = c; return std::move(*this); }

    Length width() const override { return axis_ == Axis::Horizontal ? Length::fill() : Length(thickness_); }
    Length height() const override { return axis_ == Axis::Horizontal ? Length(thickness_) : Length::fill(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

private:
    Axis axis_;
    float thickness_;
    Color color_ = Color{0.5F, 0.5F, 0.5F, 0.5F};
};

inline Rule horizontal_rule(float thickness) { return Rule(Axis::Horizontal, thickness); }
inline Rule vertical_rule(float thickness) { return Rule(Axis::Vertical, thickness); }

// A run of plain text (never interpreted as markup).
class Text final : public Widget {
public:
    explicit Text(std::string content) : content_(std::move(content)) {}

    Text&& size(float v) && { size_ = v; return std::move(*this); }
    Text&& line_height(float factor) && { line_height_ = factor; return std::move(*this); }
    Text&& font(std::string family, FontWeight weight = FontWeight::Normal) && {
        family_ = std::move(family);
        weight_ = weight;
        return std::move(*this);
    }
    Text&& weight(FontWeight w) && { weight_ = w; return std::move(*this); }
    Text&& color(Color c) && { color_ = c; return std::move(*this); }
    Text&& wrapping(Wrapping w) && { wrapping_ = w; return std::move(*this); }
    Text&& align_x(Alignment a) && { align_x_ = a; return std::move(*this); }
    Text&& width(Length v) && { width_ = v; return std::move(*this); }
    Text&& height(Length v) && { height_ = v; return std::move(*this); }

    const std::string& content() const { return content_; }
    TextRun run() const;

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

private:
    std::string content_;
    std::string family_;
    FontWeight weight_ = FontWeight::Normal;
    float size_ = 16;
    float line_height_ = 1.3F;
    std::optional<Color> color_;
    Wrapping wrapping_ = Wrapping::Word;
    Alignment align_x_ = Alignment::Start;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
};

inline Text text(std::string content) { return Text(std::move(content)); }

// Any content that publishes a message when clicked. Without a message it is disabled: drawn in its
// disabled style, publishing nothing.
class Button final : public Widget {
public:
    explicit Button(Element content) : content_(std::move(content)) {}

    template <class T>
    Button&& on_press(T message) && {
        on_press_ = to_message(std::move(message));
        return std::move(*this);
    }
    Button&& on_press_maybe(std::optional<Message> message) && { on_press_ = std::move(message); return std::move(*this); }
    Button&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    Button&& width(Length v) && { width_ = v; return std::move(*this); }
    Button&& height(Length v) && { height_ = v; return std::move(*this); }
    Button&& style(ButtonStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }

    const std::optional<Message>& message() const { return on_press_; }
    // The status as drawn with this state and pointer.
    ButtonStatus status(const Tree& tree, Layout layout, Cursor cursor) const;

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    StateBox initial_state() const override;
    std::span<Element> child_elements() override { return {&content_, 1}; }

private:
    Element content_;
    std::optional<Message> on_press_;
    Padding padding_{5, 10};
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    ButtonStyleFn style_;
};

inline Button button(Element content) { return Button(std::move(content)); }

// Pointer events over its content turned into messages. By default a press or release it has a
// message for is captured; `observe()` lets every event through to the widgets below as well.
class MouseArea final : public Widget {
public:
    explicit MouseArea(Element content) : content_(std::move(content)) {}

    template <class T> MouseArea&& on_press(T m) && { on_press_ = to_message(std::move(m)); return std::move(*this); }
    template <class T> MouseArea&& on_release(T m) && { on_release_ = to_message(std::move(m)); return std::move(*this); }
    template <class T> MouseArea&& on_right_press(T m) && { on_right_press_ = to_message(std::move(m)); return std::move(*this); }
    template <class T> MouseArea&& on_right_release(T m) && { on_right_release_ = to_message(std::move(m)); return std::move(*this); }
    template <class T> MouseArea&& on_enter(T m) && { on_enter_ = to_message(std::move(m)); return std::move(*this); }
    template <class T> MouseArea&& on_exit(T m) && { on_exit_ = to_message(std::move(m)); return std::move(*this); }
    // The position is relative to the area's top-left corner.
    MouseArea&& on_move(std::function<Message(Point)> fn) && { on_move_ = std::move(fn); return std::move(*this); }
    MouseArea&& interaction(MouseInteraction i) && { interaction_ = i; return std::move(*this); }
    MouseArea&& observe() && { capture_ = false; return std::move(*this); }

    Length width() const override { return content_.widget().width(); }
    Length height() const override { return content_.widget().height(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    StateBox initial_state() const override;
    std::span<Element> child_elements() override { return {&content_, 1}; }

private:
    Element content_;
    std::optional<Message> on_press_, on_release_, on_right_press_, on_right_release_, on_enter_, on_exit_;
    std::function<Message(Point)> on_move_;
    std::optional<MouseInteraction> interaction_;
    bool capture_ = true;
};

inline MouseArea mouse_area(Element content) { return MouseArea(std::move(content)); }

// Layers drawn in order, each over the one before. The first layer sets the size and the later ones
// are laid out inside it. Events go to the top layer first; what it does not capture reaches the
// layers below.
class Stack final : public Widget {
public:
    explicit Stack(std::vector<Element> layers) : layers_(std::move(layers)) {}
    Stack&& width(Length v) && { width_ = v; return std::move(*this); }
    Stack&& height(Length v) && { height_ = v; return std::move(*this); }
    Stack&& push(Element e) && { layers_.push_back(std::move(e)); return std::move(*this); }

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    // The top layer's overlay wins.
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;
    std::span<Element> child_elements() override { return layers_; }

private:
    std::vector<Element> layers_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
};

inline Stack stack(std::initializer_list<Child> layers = {}) { return Stack(take_children(layers)); }
inline Stack stack(std::vector<Element> layers) { return Stack(std::move(layers)); }

enum class TooltipSide : std::uint8_t { Top, Bottom, Left, Right };

// Where a bubble of that size goes beside the target: centred along the side, `gap` away from it;
// on the other side when this one has no room for it and the other has (or has more); then moved
// back inside the window along the side. Window coordinates; the bubble's top-left corner.
Point place_bubble(const Rectangle& target, Size bubble, TooltipSide side, float gap, Size window);

// Shows `tip` in a bubble beside the content while the pointer rests on it, at once or after a
// delay. The bubble is drawn over everything and kept inside the window. It follows the pointer
// itself, so a disabled control under it still shows its tip. Overlays nest: while the content
// offers an overlay of its own (an inner tooltip under the pointer, an open menu), that one is
// shown instead of this bubble, so the innermost wins.
class Tooltip final : public Widget {
public:
    Tooltip(Element content, Element tip, TooltipSide side) : parts_{std::move(content), std::move(tip)}, side_(side) {}

    Tooltip&& gap(float v) && { gap_ = v; return std::move(*this); }
    Tooltip&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    Tooltip&& delay(std::chrono::milliseconds v) && { delay_ = v; return std::move(*this); }
    Tooltip&& style(ContainerStyle s) && { style_ = std::move(s); return std::move(*this); }
    Tooltip&& style(ContainerStyle (*fn)()) && { style_ = fn(); return std::move(*this); }

    const Element& content() const { return parts_[0]; }
    const Element& tip() const { return parts_[1]; }
    TooltipSide side() const { return side_; }
    std::chrono::milliseconds delay_value() const { return delay_; }

    Length width() const override { return parts_[0].widget().width(); }
    Length height() const override { return parts_[0].widget().height(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    std::unique_ptr<Overlay> overlay(Tree& tree, Layout layout) override;
    StateBox initial_state() const override;
    // The tip has state of its own but no place in the layout: the overlay lays it out.
    std::span<Element> child_elements() override { return parts_; }

private:
    std::array<Element, 2> parts_;  // content, tip
    TooltipSide side_;
    float gap_ = 0;
    Padding padding_;
    std::chrono::milliseconds delay_{0};
    ContainerStyle style_;
};

inline Tooltip tooltip(Element content, Element tip, TooltipSide side) {
    return Tooltip(std::move(content), std::move(tip), side);
}

}  // namespace yurn::ui
