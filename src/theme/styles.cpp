#include "theme/styles.hpp"

#include <numbers>
#include <utility>

#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/theme.hpp"

namespace yurn {
namespace {

using ui::Background;
using ui::Border;
using ui::ButtonStatus;
using ui::ButtonStyle;
using ui::Color;
using ui::ContainerStyle;
using ui::LinearGradient;
using ui::Radius;
using ui::Shadow;

constexpr float kHalfTurn = std::numbers::pi_v<float>;
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;

Color colour(ColourToken token) { return theme_colour(token); }

// The token's colour with its own alpha multiplied by `factor`.
Color faded(ColourToken token, float factor) {
    const Color c = colour(token);
    return c.with_alpha(c.a * factor);
}

Border frame(Color c, float width, Radius radius) { return Border{c, width, radius}; }
Border rounded(Radius radius) { return Border{Color::transparent(), 0, radius}; }

ContainerStyle surface(ColourToken background, std::optional<ColourToken> text, Border border) {
    ContainerStyle s;
    s.background = Background(colour(background));
    if (text) s.text_color = colour(*text);
    s.border = border;
    return s;
}

template <class F>
ui::ButtonStyleFn bind_status(F f) {
    return [f = std::move(f)](ButtonStatus status) { return f(status); };
}

}  // namespace

// ---- icon styles

ui::Svg styled_icon(ui::Svg icon, const IconStyleFn& style, IconStatus status) {
    if (!style) return icon;
    if (const auto c = style(status).color) return std::move(icon).tint(*c);
    return icon;
}

// ---- widget styles

ui::TextInputStyle input_style(ui::TextInputStatus status) {
    ui::TextInputStyle s;
    s.background = Background(colour("input.surface"));
    const bool focused = status == ui::TextInputStatus::Focused;
    s.border = frame(colour(focused ? "input.focus" : "input.border"), 1, 3);
    s.icon_color = colour("text.muted");
    s.placeholder_color = colour("text.muted");
    s.value_color = colour("text.ink");
    s.selection_color = colour("input.selection");
    return s;
}

ui::PickListStyle pick_list_style(ui::PickListStatus) {
    ui::PickListStyle s;
    s.background = Background(colour("picker.menu"));
    s.text_color = colour("text.ink");
    s.placeholder_color = colour("text.muted");
    s.handle_color = colour("text.ink");
    s.border = frame(colour("input.border"), 1, 3);
    return s;
}

ui::MenuStyle menu_style() {
    ui::MenuStyle s;
    s.background = Background(colour("menu.surface"));
    s.border = frame(colour("input.border"), 1, 3);
    s.text_color = colour("text.ink");
    s.selected_background = Background(colour("menu.selection"));
    s.selected_text_color = colour("text.white");
    s.shadow = Shadow{};
    return s;
}

ButtonStyle quiet_button_style(ButtonStatus status) {
    ButtonStyle s;
    if (status == ButtonStatus::Hovered) s.background = Background(colour("button.quiet.hover.alpha_0.35"));
    s.text_color = colour("text.ink");
    s.border = rounded(4);
    s.shadow = Shadow{};
    return s;
}

ui::ScrollableStyle scrollbar_style(ui::ScrollableStatus status) {
    ui::ScrollableStyle s = ui::default_scrollable_style(status);
    const float factor = status.kind == ui::ScrollableStatus::Kind::Active ? 0.22F : 0.5F;
    for (ui::RailStyle* rail : {&s.vertical_rail, &s.horizontal_rail}) {
        rail->background.reset();
        rail->border = rounded(0);
        rail->scroller.background = faded("scrollbar.thumb", factor);
        rail->scroller.border = rounded(4);
    }
    return s;
}

ContainerStyle bubble_style(Color tint, bool corner) {
    const Color base = colour("bubble.base");
    auto blend = [](float b, float t) { return 0.72F * b + 0.28F * t; };
    ContainerStyle s;
    s.text_color = colour("text.ink");
    s.background = Background(Color{blend(base.r, tint.r), blend(base.g, tint.g), blend(base.b, tint.b), 1});
    s.border = rounded(Radius(corner ? 2.0F : 8.0F, corner ? 8.0F : 2.0F, 8, 8));
    return s;
}

ButtonStyle gradient_button_style(ButtonStatus status) {
    struct Look {
        ColourToken left;
        ColourToken right;
        ColourToken text;
    };
    Look look{"button.rest.top", "button.rest.bottom", "button.text"};
    ButtonStyle s;
    switch (status) {
        case ButtonStatus::Active:
            s.shadow = Shadow{faded("color.0_0_0", 0.14F), {0, 1}, 3};
            break;
        case ButtonStatus::Hovered:
            look = {"button.hover.top", "button.hover.bottom", "button.text"};
            s.shadow = Shadow{faded("color.0_0_0", 0.22F), {0, 2}, 6};
            break;
        case ButtonStatus::Pressed:
            look = {"button.pressed.top", "button.pressed.bottom", "button.text"};
            break;
        case ButtonStatus::Disabled:
            look = {"button.disabled.top", "button.disabled.bottom", "text.muted"};
            break;
    }
    s.background = Background(LinearGradient(kQuarterTurn).add_stop(0, colour(look.left)).add_stop(1, colour(look.right)));
    s.text_color = colour(look.text);
    s.border = rounded(4);
    return s;
}

ButtonStyle voice_toggle_style(bool engaged, ButtonStatus status) {
    ButtonStyle s;
    s.text_color = gradient_button_style(status).text_color;
    s.border = rounded(4);
    s.shadow = Shadow{};
    if (status == ButtonStatus::Disabled) return s;
    if (engaged) {
        s.background = Background(colour("voice.toggle.off"));
    } else if (status == ButtonStatus::Hovered) {
        s.background = Background(colour("voice.toggle.hover"));
    } else if (status == ButtonStatus::Pressed) {
        s.background = Background(colour("voice.toggle.pressed"));
    }
    return s;
}

ui::ButtonStyleFn voice_toggle_style(bool engaged) {
    return bind_status([engaged](ButtonStatus st) { return voice_toggle_style(engaged, st); });
}

ButtonStyle selectable_button_style(bool selected, float radius, ButtonStatus status) {
    ButtonStyle s = quiet_button_style(status);
    s.border.width = 1;
    s.border.radius = Radius(radius);
    if (selected) {
        s.border.color = colour("preset.selection");
        s.background = Background(colour("preset.surface"));
    } else {
        s.border.color = Color::transparent();
    }
    return s;
}

ui::ButtonStyleFn selectable_button_style(bool selected, float radius) {
    return bind_status([selected, radius](ButtonStatus st) { return selectable_button_style(selected, radius, st); });
}

ContainerStyle card_style() { return surface("surface.deep", "text.ink", frame(colour("control.frame"), 1, 7)); }

ContainerStyle fill_style(Color c) {
    ContainerStyle s;
    s.text_color = colour("text.ink");
    s.background = Background(c);
    s.border = rounded(0);
    return s;
}

ui::Svg voice_toolbar_icon_style(Icon kind, int size, bool enabled, bool hovered) {
    // Chosen once, when the element is built; the style answers the same in both statuses.
    const ColourToken token = hovered ? "voice.toolbar.icon.hover"
                              : enabled ? "voice.toolbar.icon"
                                        : "voice.toolbar.icon.disabled";
    return styled_icon(icon(kind, size, 1.0F), icon_colour_style(colour(token)));
}

// ---- solid fills

ContainerStyle toolbar_edge_style() { return fill_style(colour("voice.toolbar.edge")); }
ContainerStyle bar_surface_style() { return fill_style(colour("surface.bar")); }
ContainerStyle rail_surface_style() { return fill_style(colour("surface.rail")); }
ContainerStyle deep_surface_style() { return fill_style(colour("surface.deep")); }
ContainerStyle voice_toolbar_surface_style() { return fill_style(colour("voice.toolbar.surface")); }
ContainerStyle screen_canvas_style() { return fill_style(colour("screen.canvas")); }
ContainerStyle account_surface_style() { return fill_style(colour("account.surface")); }
ContainerStyle success_surface_style() { return fill_style(colour("status.success")); }
ContainerStyle tooltip_style() { return fill_style(colour("tooltip.surface")); }
ContainerStyle section_divider_style() { return fill_style(colour("divider.section.alpha_0.2")); }
ContainerStyle date_divider_style() { return fill_style(colour("divider.date.alpha_0.13")); }
ContainerStyle rail_divider_style() { return fill_style(colour("divider.rail.alpha_0.4")); }
ContainerStyle veil_style() { return fill_style(colour("overlay.veil")); }
ContainerStyle optional_fill_style(std::optional<Color> c) { return fill_style(c.value_or(Color::transparent())); }

// ---- framed, rounded and special containers

ContainerStyle notice_surface_style(bool error) {
    return surface(error ? "notice.error.surface" : "notice.surface", "text.ink", rounded(6));
}
ContainerStyle context_surface_style() { return surface("context.surface", "text.ink", rounded(4)); }
ContainerStyle rail_panel_style() { return surface("surface.rail", "text.ink", rounded(6)); }

ContainerStyle chip_style(Color c) {
    ContainerStyle s;
    s.background = Background(c);
    s.text_color = colour("text.ink");
    s.border = rounded(4);
    return s;
}

ContainerStyle left_tab_style(bool filled) {
    ContainerStyle s;
    if (filled) s.background = Background(colour("surface.deep"));
    s.border = rounded(Radius(7, 0, 0, 7));
    return s;
}

ContainerStyle picker_frame_style() { return surface("picker.surface", std::nullopt, frame(colour("picker.border"), 1, 4)); }
ContainerStyle screen_overlay_style() { return surface("screen.overlay.alpha_0.92", std::nullopt, rounded(6)); }

ContainerStyle screen_tile_style(bool hide, float opacity) {
    ContainerStyle s;
    s.background = Background(hide ? Color::transparent() : faded("screen.canvas", opacity));
    s.border = frame(faded("control.frame", opacity), 1, 2);
    return s;
}

ContainerStyle voice_person_style() {
    return surface("voice.person.surface.alpha_0.045", std::nullopt, frame(colour("voice.person.border.alpha_0.07"), 1, 8));
}

ContainerStyle voice_glass_style() {
    return surface("surface.rail", "text.ink", frame(colour("voice.glass.border.alpha_0.13"), 1, 12));
}

ContainerStyle voice_status_frame_style(std::string_view status_text) {
    ContainerStyle s;
    s.border = frame(status_is_problem(status_text) ? colour("status.error") : Color::transparent(), 2, 6);
    return s;
}

ContainerStyle avatar_style(Color c, bool alert, bool speaking) {
    ContainerStyle s;
    s.background = Background(c);
    s.text_color = colour("text.ink");
    s.border = rounded(100);
    if (alert) {
        s.border = frame(colour("status.error"), 3, 100);
    } else if (speaking) {
        s.border = frame(colour("voice.speaking"), 3, 100);
        s.shadow = Shadow{colour("voice.glow.alpha_0.2"), {0, 0}, 14};
    }
    return s;
}

ContainerStyle own_bubble_style(std::optional<std::string_view> signed_in_name) {
    const std::string_view name = signed_in_name.value_or("You");
    return bubble_style(active_theme().avatar_palette[avatar_colour_index(name)], true);
}

// ---- gradient containers

namespace {
ContainerStyle gradient(LinearGradient g) {
    ContainerStyle s;
    s.background = Background(g);
    return s;
}
}  // namespace

ContainerStyle fade_style() {
    const Color deep = colour("surface.deep");
    return gradient(LinearGradient(kHalfTurn)
                        .add_stop(0, Color::transparent())
                        .add_stop(0.5F, deep.with_alpha(0.72F))
                        .add_stop(1, deep.with_alpha(0.96F)));
}

ContainerStyle workspace_gradient_style() {
    const Color deep = colour("surface.deep");
    return gradient(LinearGradient(kQuarterTurn)
                        .add_stop(0, deep)
                        .add_stop(0.12F, deep)
                        .add_stop(1, colour("workspace.gradient.end")));
}

ContainerStyle edge_fade_right_style(float opacity) {
    const Color edge = colour("surface.deep").with_alpha(opacity);
    return gradient(LinearGradient(kQuarterTurn).add_stop(0, Color::transparent()).add_stop(1, edge));
}

ContainerStyle edge_fade_down_style(float opacity) {
    const Color edge = colour("surface.deep").with_alpha(opacity);
    return gradient(LinearGradient(kHalfTurn).add_stop(0, edge).add_stop(1, Color::transparent()));
}

// ---- buttons

ButtonStyle settings_tab_style(bool selected, ButtonStatus status) {
    ButtonStyle s = quiet_button_style(status);
    if (selected) s.background = Background(colour("settings.selected"));
    return s;
}
ui::ButtonStyleFn settings_tab_style(bool selected) {
    return bind_status([selected](ButtonStatus st) { return settings_tab_style(selected, st); });
}

ButtonStyle bar_tab_style(bool selected, ButtonStatus status) {
    ButtonStyle s = quiet_button_style(status);
    if (selected) s.background = Background(colour("surface.bar"));
    return s;
}
ui::ButtonStyleFn bar_tab_style(bool selected) {
    return bind_status([selected](ButtonStatus st) { return bar_tab_style(selected, st); });
}

ButtonStyle bare_button_style(bool bare, ButtonStatus status) {
    ButtonStyle s = quiet_button_style(status);
    if (bare) s.background.reset();
    return s;
}
ui::ButtonStyleFn bare_button_style(bool bare) {
    return bind_status([bare](ButtonStatus st) { return bare_button_style(bare, st); });
}

ButtonStyle tinted_button_style(float red, float green, float blue, ButtonStatus status) {
    ButtonStyle s = quiet_button_style(status);
    const bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
    s.background = Background(Color{red, green, blue, lit ? 1.0F : 0.9F});
    s.border.radius = Radius(4);
    return s;
}
ui::ButtonStyleFn tinted_button_style(float red, float green, float blue) {
    return bind_status([=](ButtonStatus st) { return tinted_button_style(red, green, blue, st); });
}

ButtonStyle link_card_style(ButtonStatus status) {
    ColourToken token = "link.card.rest";
    if (status == ButtonStatus::Hovered) token = "link.card.hover";
    if (status == ButtonStatus::Pressed) token = "link.card.pressed";
    ButtonStyle s;
    s.background = Background(colour(token));
    s.text_color = colour("text.ink");
    s.border = rounded(8);
    return s;
}

ButtonStyle voice_toolbar_button_style(bool engaged, bool enabled, bool hovered, ButtonStatus status) {
    ButtonStyle s = voice_toggle_style(engaged && enabled, status);
    if (!enabled && hovered) s.background = Background(colour("voice.toolbar.hover"));
    return s;
}
ui::ButtonStyleFn voice_toolbar_button_style(bool engaged, bool enabled, bool hovered) {
    return bind_status([=](ButtonStatus st) { return voice_toolbar_button_style(engaged, enabled, hovered, st); });
}

ButtonStyle settings_icon_button_style(bool selected, ButtonStatus status) {
    return selectable_button_style(selected, 7, status);
}
ui::ButtonStyleFn settings_icon_button_style(bool selected) {
    return bind_status([selected](ButtonStatus st) { return settings_icon_button_style(selected, st); });
}

ButtonStyle voice_panel_icon_button_style(bool selected, ButtonStatus status) {
    ButtonStyle s = selectable_button_style(selected, 4, status);
    if (selected) s.background = Background(colour("preset.selection.alpha_0.1"));
    return s;
}
ui::ButtonStyleFn voice_panel_icon_button_style(bool selected) {
    return bind_status([selected](ButtonStatus st) { return voice_panel_icon_button_style(selected, st); });
}

// ---- scrollables, sliders and icons

ui::ScrollableStyle chat_scrollbar_style(bool history_at_end, ui::ScrollableStatus status) {
    ui::ScrollableStyle s = scrollbar_style(status);
    if (history_at_end) s.vertical_rail.scroller.background = Color::transparent();
    return s;
}
ui::ScrollableStyleFn chat_scrollbar_style(bool history_at_end) {
    return [history_at_end](ui::ScrollableStatus st) { return chat_scrollbar_style(history_at_end, st); };
}

ui::SliderStyle voice_slider_style(ui::SliderStatus) {
    ui::SliderStyle s;
    s.rail.before = Background(colour("voice.slider.fill"));
    s.rail.after = Background(colour("voice.slider.rail"));
    s.rail.width = 4;
    s.rail.border = rounded(2);
    s.handle.shape = ui::HandleShape::circle(7);
    s.handle.background = Background(colour("voice.slider.handle"));
    s.handle.border_width = 0;
    s.handle.border_color = Color::transparent();
    return s;
}

IconStyle icon_colour_style(Color c, IconStatus) { return IconStyle{c}; }
IconStyleFn icon_colour_style(Color c) {
    return [c](IconStatus st) { return icon_colour_style(c, st); };
}

IconStyle preset_icon_style(IconStatus) { return IconStyle{colour("preset.ink")}; }

}  // namespace yurn
