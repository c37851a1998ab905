#pragma once
// The button builders: every clickable control of one kind looks and behaves the same in every
// view. Views pick the label, the icon, the width and the message; a button given no message is
// disabled, drawn in its disabled style and emits nothing.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "theme/icons.hpp"
#include "util/status_text.hpp"
#include "toolkit/message.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The application's message variants carry a static `number`; handed over bare they would be
// wrapped as themselves and the application would never recognise them.
template <class T>
concept BareMessageVariant = requires { T::number; };
}  // namespace detail

// What a press emits, or nothing. Takes the application's whole message value (or a ready
// `ui::Message`), so that the runtime hands back exactly what the application unwraps.
class Press {
public:
    Press() = default;
    Press(std::nullopt_t) {}
    Press(ui::Message message) : message_(std::move(message)) {}
    Press(std::optional<ui::Message> message) : message_(std::move(message)) {}

    template <class T>
        requires(!std::same_as<std::remove_cvref_t<T>, Press> && !std::same_as<std::remove_cvref_t<T>, ui::Message> &&
                 !std::same_as<std::remove_cvref_t<T>, std::nullopt_t> && !detail::is_optional<std::remove_cvref_t<T>>::value &&
                 !detail::BareMessageVariant<std::remove_cvref_t<T>>)
    Press(T&& value) : message_(ui::Message::of(std::forward<T>(value))) {}

    template <class T>
        requires(!std::same_as<T, ui::Message> && !detail::BareMessageVariant<T>)
    Press(std::optional<T> value) {
        if (value) message_ = ui::Message::of(std::move(*value));
    }

    const std::optional<ui::Message>& message() const& { return message_; }
    std::optional<ui::Message> take() && { return std::move(message_); }
    explicit operator bool() const { return message_.has_value(); }

private:
    std::optional<ui::Message> message_;
};

// Labels of destructive actions (whole text, case-sensitive).
bool is_danger_label(std::string_view label);

// A raised button `width` wide and 42 high, its label (size 13) centred. `danger` marks a
// destructive action; it looks like any other button.
ui::Element text_button(std::string label, Press on_press, float width, bool danger = false);
// `text_button` with `danger` set for the destructive labels.
ui::Element action_button(std::string label, Press on_press, float width);
// A raised button of fill width with an optional icon (20, half opacity when disabled) and an
// optional label; an empty label with the icon gives an icon-only button.
ui::Element icon_text_button(std::string label, Press on_press, bool show_icon, Icon kind, bool danger = false);
// A quiet 38 x 38 icon button with its tooltip below it.
ui::Element icon_button(Icon kind, Press on_press, std::string tooltip);

// What the voice toolbar's pointer area emits: the slot of the button entered, nothing on leaving.
using ToolbarHoverFn = std::function<ui::Message(std::optional<std::uint8_t> slot)>;

// A 40 x 40 voice toolbar toggle with its tooltip above it. `hovered` is the application's record
// of the pointer (a disabled button reports no hover of its own); a disabled one emits nothing.
ui::Element voice_toolbar_button(Icon kind, Press on_press, bool enabled, bool engaged, std::string tooltip,
                                 std::uint8_t slot, bool hovered, const ToolbarHoverFn& on_hover);
// A 40 x 40 audio setup button of the voice panel with its tooltip at its left.
ui::Element voice_panel_icon_button(Icon kind, Press on_press, bool selected, std::string tooltip);
// A 56 x 60 icon button of the settings views with its tooltip above it.
ui::Element settings_icon_button(Icon kind, Press on_press, bool selected, std::string tooltip);
// A tab button `width` wide: its label over an underline `width` - 28 wide that shows when selected.
ui::Element link_text(std::string label, Press on_press, float width, bool selected);

}  // namespace yurn
