#pragma once
// A field that shows the chosen option (or a placeholder) and opens a menu of options below it, or
// above it when there is no room below. A choice is made with the pointer or with Up, Down and Enter;
// Escape or a click elsewhere closes the menu without choosing.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/style.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

enum class PickListStatus : std::uint8_t { Active, Hovered, Opened };

struct PickListStyle {
    Background background = Color::white();
    Border border;
    Color text_color = Color::black();
    Color placeholder_color = Color::black();
    Color handle_color = Color::black();  // the arrow that opens the menu
    bool operator==(const PickListStyle&) const = default;
};

// The open menu. The selected entry is the one the pointer or the arrow keys point at.
struct MenuStyle {
    Background background = Color::white();
    Border border;
    Color text_color = Color::black();
    Color selected_text_color = Color::white();
    Background selected_background = Color::black();
    Shadow shadow;
    bool operator==(const MenuStyle&) const = default;
};

using PickListStyleFn = std::function<PickListStyle(PickListStatus)>;

// The looks of pick lists that were given no style, derived from the toolkit theme.
PickListStyle default_pick_list_style(PickListStatus status);
MenuStyle default_menu_style();

class PickList final : public Widget {
public:
    // `on_select` gets the index of the chosen label.
    PickList(std::vector<std::string> labels, std::optional<std::size_t> selected,
             std::function<Message(std::size_t)> on_select)
        : labels_(std::move(labels)), selected_(selected), on_select_(std::move(on_select)) {}

    PickList&& placeholder(std::string v) && { placeholder_ = std::move(v); return std::move(*this); }
    PickList&& text_size(float v) && { text_size_ = v; return std::move(*this); }
    PickList&& font(std::string family) && { family_ = std::move(family); return std::move(*this); }
    PickList&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    PickList&& width(Length v) && { width_ = v; return std::move(*this); }
    PickList&& style(PickListStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }
    PickList&& menu_style(MenuStyle s) && { menu_style_ = std::move(s); return std::move(*this); }
    PickList&& menu_style(MenuStyle (*fn)()) && { menu_style_ = fn(); return std::move(*this); }
    // At most this many entries show at once; the menu scrolls with the wheel past that.
    PickList&& menu_rows(std::size_t v) && { menu_rows_ = v; return std::move(*this); }

    const std::vector<std::string>& labels() const { return labels_; }
    const std::optional<std::size_t>& selected() const { return selected_; }
    bool is_open(const Tree& tree) const;
    PickListStatus status(const Tree& tree, Layout layout, Cursor cursor) const;

    Length width() const override { return width_; }
    Length height() const override { return Length::shrink(); }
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

    struct Menu;  // the overlay

private:
    PickListStyle style_for(PickListStatus status) const;
    TextRun run(const std::string& s) const;
    float row_height() const;

    std::vector<std::string> labels_;
    std::optional<std::size_t> selected_;
    std::function<Message(std::size_t)> on_select_;
    std::string placeholder_;
    float text_size_ = 13;
    std::string family_;
    Padding padding_{5, 10};
    Length width_ = Length::shrink();
    PickListStyleFn style_;
    std::optional<MenuStyle> menu_style_;
    std::size_t menu_rows_ = 8;
};

namespace detail {
template <class T>
std::string option_label(const T& value) {
    if constexpr (std::constructible_from<std::string, const T&>) {
        return std::string(value);
    } else {
        using std::to_string;
        return to_string(value);  // found by argument-dependent lookup, or std::to_string
    }
}
}  // namespace detail

// Options of any type with a label: a string itself, or what `to_string(option)` gives. `on_select`
// maps the chosen option to the view's message.
template <class T, class F>
PickList pick_list(std::vector<T> options, const std::optional<std::type_identity_t<T>>& selected, F&& on_select) {
    std::vector<std::string> labels;
    labels.reserve(options.size());
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < options.size(); ++i) {
        labels.push_back(detail::option_label(options[i]));
        if (!index && selected && options[i] == *selected) index = i;
    }
    auto shared = std::make_shared<const std::vector<T>>(std::move(options));
    return PickList(std::move(labels), index,
                    [shared, fn = std::forward<F>(on_select)](std::size_t i) { return to_message(fn((*shared)[i])); });
}

}  // namespace yurn::ui
