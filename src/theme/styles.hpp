#pragma once
// The named styles every view attaches. A style is a function of the widget's status (and of the
// few values a view fixes when it builds the widget) made of colour tokens and fixed numbers.
//
// No style keeps a colour: each asks the theme for its tokens on every evaluation, so a theme
// file changes every widget at once. Where a style changes an alpha it says so: a factor
// multiplies the token's own alpha, a replacement sets it.
//
// Styles with inputs come in two forms: `name(inputs..., status)` gives the record for one status,
// and `name(inputs...)` gives the callback object that a widget calls with its status.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "theme/icons.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/style.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/text_input.hpp"

namespace yurn {

// ---- icon styles: a colour that replaces every colour of an SVG icon

enum class IconStatus : std::uint8_t { Idle, Hovered };

struct IconStyle {
    std::optional<ui::Color> color;
    bool operator==(const IconStyle&) const = default;
};

using IconStyleFn = std::function<IconStyle(IconStatus)>;

// The icon drawn with the style's idle colour as its tint. The toolkit's svg does not follow the
// pointer, so callers that want a hover look pass the status they track themselves.
ui::Svg styled_icon(ui::Svg icon, const IconStyleFn& style, IconStatus status = IconStatus::Idle);

// ---- widget styles

ui::TextInputStyle input_style(ui::TextInputStatus status);
ui::PickListStyle pick_list_style(ui::PickListStatus status);
ui::MenuStyle menu_style();
ui::ButtonStyle quiet_button_style(ui::ButtonStatus status);
ui::ScrollableStyle scrollbar_style(ui::ScrollableStatus status);
// The text bubble of a chat message: bubble.base blended with 28 % of the tint, always opaque.
// The corner flag sharpens the top-left corner (set) or the top-right one (clear).
ui::ContainerStyle bubble_style(ui::Color tint, bool corner);
// The raised button; its gradient runs from the left edge to the right one.
ui::ButtonStyle gradient_button_style(ui::ButtonStatus status);
ui::ButtonStyle voice_toggle_style(bool engaged, ui::ButtonStatus status);
ui::ButtonStyleFn voice_toggle_style(bool engaged);
ui::ButtonStyle selectable_button_style(bool selected, float radius, ui::ButtonStatus status);
ui::ButtonStyleFn selectable_button_style(bool selected, float radius);
ui::ContainerStyle card_style();
ui::ContainerStyle fill_style(ui::Color colour);
// The icon of a voice toolbar button: hover tint, else the enabled or the disabled one.
ui::Svg voice_toolbar_icon_style(Icon kind, int size, bool enabled, bool hovered);

// ---- solid fills (fill_style of one token)

ui::ContainerStyle toolbar_edge_style();
ui::ContainerStyle bar_surface_style();
ui::ContainerStyle rail_surface_style();
ui::ContainerStyle deep_surface_style();
ui::ContainerStyle voice_toolbar_surface_style();
ui::ContainerStyle screen_canvas_style();
ui::ContainerStyle account_surface_style();
ui::ContainerStyle success_surface_style();
ui::ContainerStyle tooltip_style();
ui::ContainerStyle section_divider_style();
ui::ContainerStyle date_divider_style();
ui::ContainerStyle rail_divider_style();
ui::ContainerStyle veil_style();
// The given colour, or fully transparent without one.
ui::ContainerStyle optional_fill_style(std::optional<ui::Color> colour);

// ---- framed, rounded and special containers

ui::ContainerStyle notice_surface_style(bool error);
ui::ContainerStyle context_surface_style();
ui::ContainerStyle rail_panel_style();
ui::ContainerStyle chip_style(ui::Color colour);
ui::ContainerStyle left_tab_style(bool filled);
ui::ContainerStyle picker_frame_style();
ui::ContainerStyle screen_overlay_style();
// Background and border fade with the opacity; a hidden tile keeps only its border.
ui::ContainerStyle screen_tile_style(bool hide, float opacity);
ui::ContainerStyle voice_person_style();
ui::ContainerStyle voice_glass_style();
// A 2-pixel frame that turns red when the voice status text reports a problem.
ui::ContainerStyle voice_status_frame_style(std::string_view status_text);
ui::ContainerStyle avatar_style(ui::Color colour, bool alert, bool speaking);
// The user's own outbox bubbles, tinted by the avatar colour of the signed-in name ("You" while
// nobody is signed in).
ui::ContainerStyle own_bubble_style(std::optional<std::string_view> signed_in_name);

// ---- gradient containers

// The band over the bottom of the chat history while it is not at its end.
ui::ContainerStyle fade_style();
ui::ContainerStyle workspace_gradient_style();
// The floating screen stage's edges: from transparent to surface.deep at the given alpha,
// rightwards (the left edge) and downwards (the bottom edge).
ui::ContainerStyle edge_fade_right_style(float opacity);
ui::ContainerStyle edge_fade_down_style(float opacity);

// ---- buttons

ui::ButtonStyle settings_tab_style(bool selected, ui::ButtonStatus status);
ui::ButtonStyleFn settings_tab_style(bool selected);
ui::ButtonStyle bar_tab_style(bool selected, ui::ButtonStatus status);
ui::ButtonStyleFn bar_tab_style(bool selected);
ui::ButtonStyle bare_button_style(bool bare, ui::ButtonStatus status);
ui::ButtonStyleFn bare_button_style(bool bare);
// Channels from 0 to 1; the alpha is the style's own (0.9 at rest, 1 under the pointer).
ui::ButtonStyle tinted_button_style(float red, float green, float blue, ui::ButtonStatus status);
ui::ButtonStyleFn tinted_button_style(float red, float green, float blue);
ui::ButtonStyle link_card_style(ui::ButtonStatus status);
// A disabled toolbar button reports no hover, so the caller passes the hover it tracks.
ui::ButtonStyle voice_toolbar_button_style(bool engaged, bool enabled, bool hovered, ui::ButtonStatus status);
ui::ButtonStyleFn voice_toolbar_button_style(bool engaged, bool enabled, bool hovered);
ui::ButtonStyle settings_icon_button_style(bool selected, ui::ButtonStatus status);
ui::ButtonStyleFn settings_icon_button_style(bool selected);
ui::ButtonStyle voice_panel_icon_button_style(bool selected, ui::ButtonStatus status);
ui::ButtonStyleFn voice_panel_icon_button_style(bool selected);

// ---- scrollables, sliders and icons

// While the history is pinned to its newest end the vertical scroller is hidden.
ui::ScrollableStyle chat_scrollbar_style(bool history_at_end, ui::ScrollableStatus status);
ui::ScrollableStyleFn chat_scrollbar_style(bool history_at_end);
ui::SliderStyle voice_slider_style(ui::SliderStatus status);
IconStyle icon_colour_style(ui::Color colour, IconStatus status);
IconStyleFn icon_colour_style(ui::Color colour);
IconStyle preset_icon_style(IconStatus status);

}  // namespace yurn
