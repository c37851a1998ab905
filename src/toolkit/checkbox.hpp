#pragma once
// Two-state controls with a label: a checkbox (a box with a check mark) and a toggler (a switch).
// Both are controlled: the view passes the state in and gets the flipped state back as a message.
// Without a toggle handler they are disabled.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/style.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

// The status of a checkbox or toggler, with whether it is on.
struct ToggleStatus {
    enum class Kind : std::uint8_t { Active, Hovered, Disabled };
    Kind kind = Kind::Active;
    bool is_checked = false;

    static constexpr ToggleStatus active(bool checked) { return {Kind::Active, checked}; }
    static constexpr ToggleStatus hovered(bool checked) { return {Kind::Hovered, checked}; }
    static constexpr ToggleStatus disabled(bool checked) { return {Kind::Disabled, checked}; }
    constexpr bool operator==(const ToggleStatus&) const = default;
};

using CheckboxStatus = ToggleStatus;
using TogglerStatus = ToggleStatus;

struct CheckboxStyle {
    Background background = Color::white();  // inside the box
    Color icon_color = Color::black();       // the check mark
    Border border;
    std::optional<Color> text_color;  // the label; absent: the surrounding colour
    bool operator==(const CheckboxStyle&) const = default;
};

// The track is a pill the knob slides along; the knob is a circle inside it.
struct TogglerStyle {
    Background background = Color::black();  // the track
    float background_border_width = 0;
    Color background_border_color = Color::transparent();
    Background foreground = Color::white();  // the knob
    float foreground_border_width = 0;
    Color foreground_border_color = Color::transparent();
    std::optional<Color> text_color;
    bool operator==(const TogglerStyle&) const = default;
};

using CheckboxStyleFn = std::function<CheckboxStyle(CheckboxStatus)>;
using TogglerStyleFn = std::function<TogglerStyle(TogglerStatus)>;

// The looks of controls that were given no style, derived from the toolkit theme.
CheckboxStyle default_checkbox_style(CheckboxStatus status);
TogglerStyle default_toggler_style(TogglerStatus status);

// What the two controls share: a label beside a square (checkbox) or a track (toggler). The whole
// widget, label included, is the click target.
class ToggleControl : public Widget {
public:
    ToggleControl(std::string label, bool checked) : label_(std::move(label)), checked_(checked) {}

    bool is_checked() const { return checked_; }
    const std::string& label() const { return label_; }
    bool is_enabled() const { return static_cast<bool>(on_toggle_); }
    ToggleStatus status(const Tree& tree, Layout layout, Cursor cursor) const;

    Length width() const override { return width_; }
    Length height() const override { return Length::shrink(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    StateBox initial_state() const override;

protected:
    // The square or track, and where the label sits, within the widget's bounds.
    virtual Size control_size() const = 0;
    Rectangle control_bounds(const Rectangle& bounds) const;
    Rectangle label_bounds(const Rectangle& bounds) const;
    TextRun label_run() const;
    void draw_label(Renderer& renderer, const InheritedStyle& style, const Rectangle& bounds,
                    const std::optional<Color>& color) const;

    std::string label_;
    bool checked_;
    std::function<Message(bool)> on_toggle_;
    float size_ = 16;
    float spacing_ = 8;
    float text_size_ = 13;
    std::string family_;
    Length width_ = Length::shrink();
    bool label_first_ = false;  // togglers may put the label before the switch

private:
    Size label_size_;
};

#define YURN_UI_TOGGLE_BUILDERS(Self)                                                                   \
    template <class F>                                                                                  \
    Self&& on_toggle(F&& f) && {                                                                        \
        on_toggle_ = [fn = std::forward<F>(f)](bool v) { return to_message(fn(v)); };                   \
        return std::move(*this);                                                                        \
    }                                                                                                   \
    Self&& size(float v) && { size_ = v; return std::move(*this); }                                     \
    Self&& spacing(float v) && { spacing_ = v; return std::move(*this); }                               \
    Self&& text_size(float v) && { text_size_ = v; return std::move(*this); }                           \
    Self&& font(std::string family) && { family_ = std::move(family); return std::move(*this); }        \
    Self&& width(Length v) && { width_ = v; return std::move(*this); }                                  \
    using ToggleControl::width;

class Checkbox final : public ToggleControl {
public:
    Checkbox(std::string label, bool checked) : ToggleControl(std::move(label), checked) {}
    YURN_UI_TOGGLE_BUILDERS(Checkbox)
    Checkbox&& style(CheckboxStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }

    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

protected:
    Size control_size() const override { return {size_, size_}; }

private:
    CheckboxStyleFn style_;
};

// `size` is the track's height; the track is twice as long.
class Toggler final : public ToggleControl {
public:
    Toggler(std::string label, bool checked) : ToggleControl(std::move(label), checked) {}
    YURN_UI_TOGGLE_BUILDERS(Toggler)
    Toggler&& style(TogglerStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }
    Toggler&& label_first(bool v = true) && { label_first_ = v; return std::move(*this); }

    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

protected:
    Size control_size() const override { return {size_ * 2, size_}; }

private:
    TogglerStyleFn style_;
};

#undef YURN_UI_TOGGLE_BUILDERS

inline Checkbox checkbox(std::string label, bool checked) { return Checkbox(std::move(label), checked); }
inline Toggler toggler(std::string label, bool checked) { return Toggler(std::move(label), checked); }

}  // namespace yurn::ui
