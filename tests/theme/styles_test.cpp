#include "theme/styles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "theme/theme.hpp"
#include "toolkit/testing.hpp"

namespace yurn {
namespace {

using ui::Background;
using ui::ButtonStatus;
using ui::ButtonStyle;
using ui::Color;
using ui::ContainerStyle;
using ui::LinearGradient;
using ui::Radius;

constexpr ButtonStatus kActive = ButtonStatus::Active;
constexpr ButtonStatus kHovered = ButtonStatus::Hovered;
constexpr ButtonStatus kPressed = ButtonStatus::Pressed;
constexpr ButtonStatus kDisabled = ButtonStatus::Disabled;
constexpr ButtonStatus kAllStatuses[] = {kActive, kHovered, kPressed, kDisabled};

Color t(const char* token) { return theme_colour(token); }
std::optional<Background> solid(const char* token) { return Background(t(token)); }

const char* name_of(ButtonStatus s) {
    switch (s) {
        case ButtonStatus::Active: return "Active";
        case ButtonStatus::Hovered: return "Hovered";
        case ButtonStatus::Pressed: return "Pressed";
        case ButtonStatus::Disabled: return "Disabled";
    }
    return "?";
}

const LinearGradient& gradient_of(const std::optional<Background>& background) {
    static const LinearGradient none;
    if (!background || !std::holds_alternative<LinearGradient>(*background)) {
        ADD_FAILURE() << "expected a gradient background";
        return none;
    }
    return std::get<LinearGradient>(*background);
}

// ---- text inputs, pick lists, menus

TEST(InputStyle, OnlyFocusChangesTheBorder) {
    struct Case {
        ui::TextInputStatus status;
        const char* border;
    };
    const Case cases[] = {{ui::TextInputStatus::Active, "input.border"},
                          {ui::TextInputStatus::Hovered, "input.border"},
                          {ui::TextInputStatus::Focused, "input.focus"},
                          {ui::TextInputStatus::Disabled, "input.border"}};
    for (const Case& c : cases) {
        const ui::TextInputStyle s = input_style(c.status);
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(s.background, Background(t("input.surface")));
        EXPECT_EQ(s.border, (ui::Border{t(c.border), 1, Radius(3)}));
        EXPECT_EQ(s.icon_color, t("text.muted"));
        EXPECT_EQ(s.placeholder_color, t("text.muted"));
        EXPECT_EQ(s.value_color, t("text.ink"));
        EXPECT_EQ(s.selection_color, t("input.selection"));
    }
}

TEST(PickListStyles, PickListIgnoresItsStatusAndMenuHasNoShadow) {
    for (const auto status : {ui::PickListStatus::Active, ui::PickListStatus::Hovered, ui::PickListStatus::Opened}) {
        const ui::PickListStyle s = pick_list_style(status);
        EXPECT_EQ(s.background, Background(t("picker.menu")));
        EXPECT_EQ(s.text_color, t("text.ink"));
        EXPECT_EQ(s.placeholder_color, t("text.muted"));
        EXPECT_EQ(s.handle_color, t("text.ink"));
        EXPECT_EQ(s.border, (ui::Border{t("input.border"), 1, Radius(3)}));
    }
    const ui::MenuStyle m = menu_style();
    EXPECT_EQ(m.background, Background(t("menu.surface")));
    EXPECT_EQ(m.border, (ui::Border{t("input.border"), 1, Radius(3)}));
    EXPECT_EQ(m.text_color, t("text.ink"));
    EXPECT_EQ(m.selected_background, Background(t("menu.selection")));
    EXPECT_EQ(m.selected_text_color, t("text.white"));
    EXPECT_FALSE(m.shadow.visible());
}

// ---- quiet buttons and the styles built on them

TEST(QuietButtonStyles, BackgroundAndTextPerStatus) {
    struct Case {
        const char* style;
        std::function<ButtonStyle(ButtonStatus)> fn;
        ButtonStatus status;
        std::optional<Background> background;
    };
    const auto hover = solid("button.quiet.hover.alpha_0.35");
    std::vector<Case> cases = {
        {"quiet", quiet_button_style, kActive, std::nullopt},
        {"quiet", quiet_button_style, kHovered, hover},
        {"quiet", quiet_button_style, kPressed, std::nullopt},
        {"quiet", quiet_button_style, kDisabled, std::nullopt},
        {"settings tab, selected", settings_tab_style(true), kActive, solid("settings.selected")},
        {"settings tab, selected", settings_tab_style(true), kHovered, solid("settings.selected")},
        {"settings tab, selected", settings_tab_style(true), kDisabled, solid("settings.selected")},
        {"settings tab", settings_tab_style(false), kHovered, hover},
        {"settings tab", settings_tab_style(false), kActive, std::nullopt},
        {"bar tab, selected", bar_tab_style(true), kPressed, solid("surface.bar")},
        {"bar tab, selected", bar_tab_style(true), kHovered, solid("surface.bar")},
        {"bar tab", bar_tab_style(false), kHovered, hover},
        {"bare", bare_button_style(true), kHovered, std::nullopt},
        {"bare", bare_button_style(true), kActive, std::nullopt},
        {"not bare", bare_button_style(false), kHovered, hover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + name_of(c.status));
        const ButtonStyle s = c.fn(c.status);
        EXPECT_EQ(s.background, c.background);
        // Quiet buttons are not dimmed when disabled.
        EXPECT_EQ(s.text_color, t("text.ink"));
        EXPECT_EQ(s.border, (ui::Border{Color::transparent(), 0, Radius(4)}));
        EXPECT_FALSE(s.shadow.visible());
    }
}

TEST(QuietButtonStyles, LinkCardLooksTheSameDisabledAsAtRest) {
    struct Case {
        ButtonStatus status;
        const char* background;
    };
    const Case cases[] = {{kActive, "link.card.rest"},
                          {kHovered, "link.card.hover"},
                          {kPressed, "link.card.pressed"},
                          {kDisabled, "link.card.rest"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.status));
        const ButtonStyle s = link_card_style(c.status);
        EXPECT_EQ(s.background, solid(c.background));
        EXPECT_EQ(s.text_color, t("text.ink"));
        EXPECT_EQ(s.border, (ui::Border{Color::transparent(), 0, Radius(8)}));
        EXPECT_FALSE(s.shadow.visible());
    }
}

TEST(QuietButtonStyles, TintedButtonKeepsRestingAlphaWhenDisabled) {
    const std::pair<ButtonStatus, float> cases[] = {{kActive, 0.9F}, {kHovered, 1.0F}, {kPressed, 1.0F}, {kDisabled, 0.9F}};
    for (const auto& [status, alpha] : cases) {
        SCOPED_TRACE(name_of(status));
        const ButtonStyle s = tinted_button_style(0.2F, 0.4F, 0.6F)(status);
        EXPECT_EQ(s.background, Background(Color{0.2F, 0.4F, 0.6F, alpha}));
        EXPECT_EQ(s.border.radius, Radius(4));
        EXPECT_EQ(s.text_color, t("text.ink"));
    }
}

// ---- the raised gradient button

TEST(GradientButtonStyle, HorizontalGradientTextAndShadowPerStatus) {
    struct Case {
        ButtonStatus status;
        const char* left;
        const char* right;
        const char* text;
        float shadow_alpha;  // 0: no shadow
        ui::Vector offset;
        float blur;
    };
    const Case cases[] = {
        {kActive, "button.rest.top", "button.rest.bottom", "button.text", 0.14F, {0, 1}, 3},
        {kHovered, "button.hover.top", "button.hover.bottom", "button.text", 0.22F, {0, 2}, 6},
        {kPressed, "button.pressed.top", "button.pressed.bottom", "button.text", 0, {}, 0},
        {kDisabled, "button.disabled.top", "button.disabled.bottom", "text.muted", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.status));
        const ButtonStyle s = gradient_button_style(c.status);
        const LinearGradient& g = gradient_of(s.background);
        EXPECT_FLOAT_EQ(g.angle(), std::numbers::pi_v<float> / 2);
        ASSERT_EQ(g.stop_count(), 2U);
        EXPECT_EQ(g.stop(0), (ui::ColorStop{0, t(c.left)}));
        EXPECT_EQ(g.stop(1), (ui::ColorStop{1, t(c.right)}));
        EXPECT_EQ(s.text_color, t(c.text));
        EXPECT_EQ(s.border, (ui::Border{Color::transparent(), 0, Radius(4)}));
        if (c.shadow_alpha > 0) {
            EXPECT_EQ(s.shadow.color, t("color.0_0_0").with_alpha(c.shadow_alpha));
            EXPECT_EQ(s.shadow.offset, c.offset);
            EXPECT_FLOAT_EQ(s.shadow.blur_radius, c.blur);
        } else {
            EXPECT_FALSE(s.shadow.visible());
        }
    }
}

// ---- voice toggles and the toolbar buttons built on them

TEST(VoiceToggleStyles, BackgroundPerEngagedFlagAndStatus) {
    struct Case {
        bool engaged;
        ButtonStatus status;
        std::optional<Background> background;
        const char* text;
    };
    const Case cases[] = {
        {true, kActive, solid("voice.toggle.off"), "button.text"},
        {true, kHovered, solid("voice.toggle.off"), "button.text"},
        {true, kPressed, solid("voice.toggle.off"), "button.text"},
        {true, kDisabled, std::nullopt, "text.muted"},
        {false, kActive, std::nullopt, "button.text"},
        {false, kHovered, solid("voice.toggle.hover"), "button.text"},
        {false, kPressed, solid("voice.toggle.pressed"), "button.text"},
        {false, kDisabled, std::nullopt, "text.muted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engaged ? "engaged " : "") + name_of(c.status));
        const ButtonStyle s = voice_toggle_style(c.engaged)(c.status);
        EXPECT_EQ(s.background, c.background);  // never the gradient
        EXPECT_EQ(s.text_color, t(c.text));
        EXPECT_EQ(s.border, (ui::Border{Color::transparent(), 0, Radius(4)}));
        EXPECT_FALSE(s.shadow.visible());
    }
}

TEST(VoiceToggleStyles, ToolbarButtonShowsTrackedHoverWhenDisabled) {
    struct Case {
        bool engaged, enabled, hovered;
        ButtonStatus status;
        std::optional<Background> background;
    };
    const Case cases[] = {
        // A disabled button reports Disabled; only the tracked hover fills it.
        {false, false, true, kDisabled, solid("voice.toolbar.hover")},
        {true, false, true, kDisabled, solid("voice.toolbar.hover")},
        {false, false, false, kDisabled, std::nullopt},
        {true, false, false, kDisabled, std::nullopt},
        // Enabled ones look like the voice toggle; engaged counts only while enabled.
        {true, true, false, kActive, solid("voice.toggle.off")},
        {true, true, true, kHovered, solid("voice.toggle.off")},
        {false, true, true, kHovered, solid("voice.toggle.hover")},
        {false, true, false, kActive, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "engaged " << c.engaged << " enabled " << c.enabled << " hovered "
                                          << c.hovered << " " << name_of(c.status));
        EXPECT_EQ(voice_toolbar_button_style(c.engaged, c.enabled, c.hovered)(c.status).background, c.background);
    }
}

// ---- selectable buttons

TEST(SelectableButtonStyles, SelectedKeepsItsSurfaceUnderThePointer) {
    struct Case {
        const char* style;
        std::function<ButtonStyle(ButtonStatus)> fn;
        ButtonStatus status;
        std::optional<Background> background;
        Color border;
        float radius;
    };
    const Color selection = t("preset.selection");
    const Color none = Color::transparent();
    const auto hover = solid("button.quiet.hover.alpha_0.35");
    std::vector<Case> cases;
    for (ButtonStatus st : kAllStatuses) {
        cases.push_back({"selectable r5, selected", selectable_button_style(true, 5), st, solid("preset.surface"), selection, 5});
        cases.push_back({"settings icon, selected", settings_icon_button_style(true), st, solid("preset.surface"), selection, 7});
        cases.push_back({"voice panel icon, selected", voice_panel_icon_button_style(true), st,
                         solid("preset.selection.alpha_0.1"), selection, 4});
        const auto quiet = st == kHovered ? hover : std::nullopt;
        cases.push_back({"selectable r5", selectable_button_style(false, 5), st, quiet, none, 5});
        cases.push_back({"settings icon", settings_icon_button_style(false), st, quiet, none, 7});
        cases.push_back({"voice panel icon", voice_panel_icon_button_style(false), st, quiet, none, 4});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + name_of(c.status));
        const ButtonStyle s = c.fn(c.status);
        EXPECT_EQ(s.background, c.background);
        EXPECT_EQ(s.border, (ui::Border{c.border, 1, Radius(c.radius)}));
        EXPECT_EQ(s.text_color, t("text.ink"));
    }
}

// ---- scrollables

TEST(ScrollbarStyles, ScrollerAlphaFollowsStatusAndHistoryPin) {
    using ui::ScrollableStatus;
    struct Case {
        const char* style;
        std::function<ui::ScrollableStyle(ScrollableStatus)> fn;
        ScrollableStatus status;
        float vertical_alpha;
        float horizontal_alpha;
    };
    const float thumb = t("scrollbar.thumb").a;
    const std::vector<Case> cases = {
        {"scrollbar", scrollbar_style, ScrollableStatus::active(), 0.22F * thumb, 0.22F * thumb},
        {"scrollbar", scrollbar_style, ScrollableStatus::hovered(), 0.5F * thumb, 0.5F * thumb},
        {"scrollbar", scrollbar_style, ScrollableStatus::hovered(true), 0.5F * thumb, 0.5F * thumb},
        {"scrollbar", scrollbar_style, ScrollableStatus::dragged(), 0.5F * thumb, 0.5F * thumb},
        {"chat, at end", chat_scrollbar_style(true), ScrollableStatus::active(), 0, 0.22F * thumb},
        {"chat, at end", chat_scrollbar_style(true), ScrollableStatus::hovered(), 0, 0.5F * thumb},
        {"chat, at end", chat_scrollbar_style(true), ScrollableStatus::dragged(), 0, 0.5F * thumb},
        {"chat", chat_scrollbar_style(false), ScrollableStatus::active(), 0.22F * thumb, 0.22F * thumb},
        {"chat", chat_scrollbar_style(false), ScrollableStatus::hovered(), 0.5F * thumb, 0.5F * thumb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.style << " status " << static_cast<int>(c.status.kind));
        const ui::ScrollableStyle s = c.fn(c.status);
        EXPECT_FLOAT_EQ(s.vertical_rail.scroller.background.a, c.vertical_alpha);
        EXPECT_FLOAT_EQ(s.horizontal_rail.scroller.background.a, c.horizontal_alpha);
        for (const ui::RailStyle* rail : {&s.vertical_rail, &s.horizontal_rail}) {
            EXPECT_FALSE(rail->background.has_value());
            EXPECT_EQ(rail->border, (ui::Border{Color::transparent(), 0, Radius(0)}));
            EXPECT_EQ(rail->scroller.border, (ui::Border{Color::transparent(), 0, Radius(4)}));
        }
        const Color h = s.horizontal_rail.scroller.background;
        const Color thumb_rgb = t("scrollbar.thumb");
        EXPECT_EQ((Color{h.r, h.g, h.b, 1}), thumb_rgb.with_alpha(1));
    }
}

// ---- containers

TEST(ContainerStyles, SolidFillsAreSquareTokenFillsWithInkText) {
    struct Case {
        const char* style;
        ContainerStyle value;
        Color background;
    };
    const std::vector<Case> cases = {
        {"toolbar_edge", toolbar_edge_style(), t("voice.toolbar.edge")},
        {"bar_surface", bar_surface_style(), t("surface.bar")},
        {"rail_surface", rail_surface_style(), t("surface.rail")},
        {"deep_surface", deep_surface_style(), t("surface.deep")},
        {"voice_toolbar_surface", voice_toolbar_surface_style(), t("voice.toolbar.surface")},
        {"screen_canvas", screen_canvas_style(), t("screen.canvas")},
        {"account_surface", account_surface_style(), t("account.surface")},
        {"success_surface", success_surface_style(), t("status.success")},
        {"tooltip", tooltip_style(), t("tooltip.surface")},
        {"section_divider", section_divider_style(), t("divider.section.alpha_0.2")},
        {"date_divider", date_divider_style(), t("divider.date.alpha_0.13")},
        {"rail_divider", rail_divider_style(), t("divider.rail.alpha_0.4")},
        {"veil", veil_style(), t("overlay.veil")},
        {"optional_fill with a colour", optional_fill_style(t("link.ink")), t("link.ink")},
        {"optional_fill without", optional_fill_style(std::nullopt), Color::transparent()},
        {"fill", fill_style(Color{0.1F, 0.2F, 0.3F, 0.4F}), Color{0.1F, 0.2F, 0.3F, 0.4F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(c.value.background, Background(c.background));
        EXPECT_EQ(c.value.text_color, t("text.ink"));
        EXPECT_EQ(c.value.border, (ui::Border{Color::transparent(), 0, Radius(0)}));
        EXPECT_FALSE(c.value.shadow.visible());
    }
    // The alpha in a name is not the drawn alpha.
    EXPECT_FLOAT_EQ(std::get<Color>(*date_divider_style().background).a, 0.13F);
    EXPECT_FLOAT_EQ(std::get<Color>(*veil_style().background).a, 0.75F);
}

TEST(ContainerStyles, FramedAndRoundedSurfaces) {
    struct Case {
        const char* style;
        ContainerStyle value;
        std::optional<Background> background;
        std::optional<Color> text;
        ui::Border border;
    };
    const Color ink = t("text.ink");
    const Color none = Color::transparent();
    const std::vector<Case> cases = {
        {"card", card_style(), solid("surface.deep"), ink, {t("control.frame"), 1, Radius(7)}},
        {"notice", notice_surface_style(false), solid("notice.surface"), ink, {none, 0, Radius(6)}},
        {"notice, error", notice_surface_style(true), solid("notice.error.surface"), ink, {none, 0, Radius(6)}},
        {"context", context_surface_style(), solid("context.surface"), ink, {none, 0, Radius(4)}},
        {"rail panel", rail_panel_style(), solid("surface.rail"), ink, {none, 0, Radius(6)}},
        {"chip", chip_style(t("yurn.2")), solid("yurn.2"), ink, {none, 0, Radius(4)}},
        {"left tab, filled", left_tab_style(true), solid("surface.deep"), std::nullopt, {none, 0, Radius(7, 0, 0, 7)}},
        {"left tab", left_tab_style(false), std::nullopt, std::nullopt, {none, 0, Radius(7, 0, 0, 7)}},
        {"picker frame", picker_frame_style(), solid("picker.surface"), std::nullopt, {t("picker.border"), 1, Radius(4)}},
        {"screen overlay", screen_overlay_style(), solid("screen.overlay.alpha_0.92"), std::nullopt, {none, 0, Radius(6)}},
        {"voice person", voice_person_style(), solid("voice.person.surface.alpha_0.045"), std::nullopt,
         {t("voice.person.border.alpha_0.07"), 1, Radius(8)}},
        {"voice glass", voice_glass_style(), solid("surface.rail"), ink, {t("voice.glass.border.alpha_0.13"), 1, Radius(12)}},
        {"status frame, fine", voice_status_frame_style("Connected \u00b7 microphone muted"), std::nullopt, std::nullopt,
         {none, 2, Radius(6)}},
        {"status frame, problem", voice_status_frame_style("Voice connection lost."), std::nullopt, std::nullopt,
         {t("status.error"), 2, Radius(6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(c.value.background, c.background);
        EXPECT_EQ(c.value.text_color, c.text);
        EXPECT_EQ(c.value.border, c.border);
        EXPECT_FALSE(c.value.shadow.visible());
    }
    // Drawn at the alpha of the value, not the name.
    EXPECT_FLOAT_EQ(std::get<Color>(*voice_person_style().background).a, 0.035F);
    EXPECT_FLOAT_EQ(voice_person_style().border.color.a, 0.06F);
    EXPECT_FLOAT_EQ(voice_glass_style().border.color.a, 0.16F);
}

TEST(ContainerStyles, ScreenTileFadesWithOpacityAndHidesItsCanvas) {
    struct Case {
        bool hide;
        float opacity;
        float background_alpha;
        float border_alpha;
    };
    const float canvas = t("screen.canvas").a;
    const float frame = t("control.frame").a;
    const Case cases[] = {
        {false, 1, canvas, frame},
        {false, 0.4F, 0.4F * canvas, 0.4F * frame},
        {true, 1, 0, frame},
        {false, 0, 0, 0},
        {true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hide " << c.hide << " opacity " << c.opacity);
        const ContainerStyle s = screen_tile_style(c.hide, c.opacity);
        EXPECT_FLOAT_EQ(std::get<Color>(*s.background).a, c.background_alpha);
        EXPECT_FLOAT_EQ(s.border.color.a, c.border_alpha);
        EXPECT_FLOAT_EQ(s.border.width, 1);
        EXPECT_EQ(s.border.radius, Radius(2));
        const Color b = s.border.color;
        EXPECT_EQ((Color{b.r, b.g, b.b, 1}), t("control.frame").with_alpha(1));
    }
}

TEST(ContainerStyles, AvatarRingAndGlow) {
    struct Case {
        bool alert, speaking;
        ui::Border border;
        bool glow;
    };
    const Color c = t("avatar.3");
    const Case cases[] = {
        {true, true, {t("status.error"), 3, Radius(100)}, false},
        {true, false, {t("status.error"), 3, Radius(100)}, false},
        {false, true, {t("voice.speaking"), 3, Radius(100)}, true},
        {false, false, {Color::transparent(), 0, Radius(100)}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "alert " << k.alert << " speaking " << k.speaking);
        const ContainerStyle s = avatar_style(c, k.alert, k.speaking);
        EXPECT_EQ(s.background, Background(c));
        EXPECT_EQ(s.text_color, t("text.ink"));
        EXPECT_EQ(s.border, k.border);
        if (k.glow) {
            EXPECT_EQ(s.shadow, (ui::Shadow{t("voice.glow.alpha_0.2"), {0, 0}, 14}));
        } else {
            EXPECT_FALSE(s.shadow.visible());
        }
    }
}

TEST(ContainerStyles, BubblesBlendTheTintAndSharpenOneCorner) {
    const Color base = t("bubble.base");
    const Color tint{1, 1, 1, 0};  // transparent white: its alpha plays no part
    const ContainerStyle own = bubble_style(tint, true);
    const Color mixed = std::get<Color>(*own.background);
    EXPECT_FLOAT_EQ(mixed.r, 0.72F * base.r + 0.28F);
    EXPECT_FLOAT_EQ(mixed.g, 0.72F * base.g + 0.28F);
    EXPECT_FLOAT_EQ(mixed.b, 0.72F * base.b + 0.28F);
    EXPECT_FLOAT_EQ(mixed.a, 1);
    EXPECT_EQ(own.text_color, t("text.ink"));
    EXPECT_EQ(own.border, (ui::Border{Color::transparent(), 0, Radius(2, 8, 8, 8)}));
    EXPECT_EQ(bubble_style(tint, false).border.radius, Radius(8, 2, 8, 8));
    EXPECT_FALSE(own.shadow.visible());

    // The user's own outbox bubbles: "You" while signed out hashes to entry 0, an empty name to 1.
    struct Case {
        std::optional<std::string_view> name;
        const char* palette_token;
    };
    const Case cases[] = {{std::nullopt, "avatar.0"}, {"You", "avatar.0"}, {"", "avatar.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.palette_token);
        EXPECT_EQ(own_bubble_style(c.name), bubble_style(t(c.palette_token), true));
    }
}

TEST(ContainerStyles, GradientsRunAlongTheirEdges) {
    struct Case {
        const char* style;
        ContainerStyle value;
        float angle;
        std::vector<ui::ColorStop> stops;
    };
    const float pi = std::numbers::pi_v<float>;
    const Color deep = t("surface.deep");
    const std::vector<Case> cases = {
        {"fade", fade_style(), pi, {{0, Color{0, 0, 0, 0}}, {0.5F, deep.with_alpha(0.72F)}, {1, deep.with_alpha(0.96F)}}},
        {"workspace", workspace_gradient_style(), pi / 2, {{0, deep}, {0.12F, deep}, {1, t("workspace.gradient.end")}}},
        {"edge fade right", edge_fade_right_style(0.4F), pi / 2, {{0, Color::transparent()}, {1, deep.with_alpha(0.4F)}}},
        {"edge fade down", edge_fade_down_style(1), pi, {{0, deep.with_alpha(1)}, {1, Color::transparent()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        const LinearGradient& g = gradient_of(c.value.background);
        EXPECT_FLOAT_EQ(g.angle(), c.angle);
        ASSERT_EQ(g.stop_count(), c.stops.size());
        for (std::size_t i = 0; i < c.stops.size(); ++i) EXPECT_EQ(g.stop(i), c.stops[i]) << "stop " << i;
        EXPECT_FALSE(c.value.text_color.has_value());
        EXPECT_FLOAT_EQ(c.value.border.width, 0);
    }
}

// ---- sliders and icons

TEST(SliderAndIconStyles, VoiceSliderIsTheSameInEveryStatus) {
    for (const auto status : {ui::SliderStatus::Active, ui::SliderStatus::Hovered, ui::SliderStatus::Dragged}) {
        const ui::SliderStyle s = voice_slider_style(status);
        EXPECT_EQ(s.rail.before, Background(t("voice.slider.fill")));
        EXPECT_EQ(s.rail.after, Background(t("voice.slider.rail")));
        EXPECT_FLOAT_EQ(s.rail.width, 4);
        EXPECT_EQ(s.rail.border, (ui::Border{Color::transparent(), 0, Radius(2)}));
        EXPECT_EQ(s.handle.shape, ui::HandleShape::circle(7));
        EXPECT_EQ(s.handle.background, Background(t("voice.slider.handle")));
        EXPECT_FLOAT_EQ(s.handle.border_width, 0);
        EXPECT_EQ(s.handle.border_color, Color::transparent());
    }
}

TEST(SliderAndIconStyles, IconColoursDoNotFollowThePointer) {
    const Color c{0.3F, 0.6F, 0.9F, 1};
    for (const IconStatus st : {IconStatus::Idle, IconStatus::Hovered}) {
        EXPECT_EQ(icon_colour_style(c)(st).color, c);
        EXPECT_EQ(preset_icon_style(st).color, t("preset.ink"));
    }
    // The toolbar icon's tint is chosen when it is built: hover first, then enabled.
    struct Case {
        bool enabled, hovered;
        const char* tint;
    };
    const Case cases[] = {{true, true, "voice.toolbar.icon.hover"},
                          {false, true, "voice.toolbar.icon.hover"},
                          {true, false, "voice.toolbar.icon"},
                          {false, false, "voice.toolbar.icon.disabled"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tint);
        ui::Element e = voice_toolbar_icon_style(Icon::MicrophoneOn, 25, k.enabled, k.hovered);
        ui::testing::RecordingRenderer renderer;
        const ui::Node node(ui::Size{25, 25});
        e.widget().draw(ui::Tree::of(e), renderer, {}, ui::Layout(node), ui::Cursor{}, ui::Rectangle{0, 0, 100, 100});
        ASSERT_EQ(renderer.svgs.size(), 1U);
        EXPECT_EQ(renderer.svgs[0].tint, t(k.tint));
        EXPECT_FLOAT_EQ(renderer.svgs[0].opacity, 1);
        EXPECT_EQ(e.widget().width(), ui::Length(25));
        EXPECT_EQ(e.widget().height(), ui::Length(25));
    }
}

// ---- a theme file reaches every style

// Run in a fresh process, where the theme is built from the file the test names.
bool theme_file_reached_the_styles() {
    auto near = [](float a, float b) { return a > b - 1e-6F && a < b + 1e-6F; };
    const float idle = scrollbar_style(ui::ScrollableStatus::active()).vertical_rail.scroller.background.a;
    const float hover = scrollbar_style(ui::ScrollableStatus::hovered()).vertical_rail.scroller.background.a;
    const LinearGradient fade = std::get<LinearGradient>(*fade_style().background);
    const LinearGradient raised = std::get<LinearGradient>(*gradient_button_style(kActive).background);
    return near(idle, 0.11F) && near(hover, 0.25F) && near(fade.stop(1).color.a, 0.72F) &&
           near(fade.stop(2).color.a, 0.96F) && raised.stop(0).color == Color{1, 0, 0, 1};
}

TEST(StylesFollowTheThemeFile, AlphaFactorsMultiplyAndReplacementsIgnoreTheTokenAlpha) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    test::write_file(dir / "theme.json", R"({"colors": {
        "scrollbar.thumb": [0.5, 0.5, 0.5, 0.5],
        "surface.deep": [0.1, 0.2, 0.3, 0.5],
        "button.rest.top": [1, 0, 0, 1]}})");
    test::ScopedEnv env("YURN_THEME_FILE", (dir / "theme.json").string());
    EXPECT_EXIT(std::exit(theme_file_reached_the_styles() ? 0 : 1), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace yurn
