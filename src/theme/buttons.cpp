#include "theme/buttons.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::Length;
using ui::Padding;

constexpr float kTooltipGap = 5;

ui::Element tip_text(std::string text) { return ui::text(std::move(text)).size(12).line_height(1.3F); }

ui::Element with_tooltip(ui::Element content, std::string tip, ui::TooltipSide side, float padding,
                         ui::ContainerStyle (*style)()) {
    return ui::tooltip(std::move(content), tip_text(std::move(tip)), side).gap(kTooltipGap).padding(Padding(padding)).style(style);
}

ui::Button pressing(ui::Button button, Press on_press) {
    return std::move(button).on_press_maybe(std::move(on_press).take());
}

ui::Element label_text(std::string label) { return ui::text(std::move(label)).size(13).line_height(1.3F); }

// A label a little wider than the padded box keeps one line, centred over the padding; one wider
// than the whole button is cut at its edges.
ui::Element one_line_label(std::string label) {
    return ui::text(std::move(label)).size(13).line_height(1.3F).wrapping(ui::Wrapping::NoWrap);
}

}  // namespace

bool is_danger_label(std::string_view label) {
    static constexpr std::array<std::string_view, 5> kDanger = {"Sign out", "Stop sharing", "Delete setup", "Leave voice",
                                                                "Delete Yurn"};
    return std::find(kDanger.begin(), kDanger.end(), label) != kDanger.end();
}

ui::Element text_button(std::string label, Press on_press, float width, bool /*danger*/) {
    // Destructive buttons share the raised look: the style takes no danger flag.
    auto content = ui::container(ui::row({one_line_label(std::move(label))}).spacing(8).align_y(Alignment::Center))
                       .width(width)
                       .height(42)
                       .padding(Padding(0, 12, 0, 12))
                       .center()
                       .clip();
    return pressing(ui::button(std::move(content)).width(width).padding(0).style(gradient_button_style),
                    std::move(on_press));
}

ui::Element action_button(std::string label, Press on_press, float width) {
    const bool danger = is_danger_label(label);
    return text_button(std::move(label), std::move(on_press), width, danger);
}

ui::Element icon_text_button(std::string label, Press on_press, bool show_icon, Icon kind, bool /*danger*/) {
    std::vector<ui::Element> parts;
    if (show_icon) parts.emplace_back(icon(kind, 20, on_press ? 1.0F : 0.5F));
    if (!label.empty()) parts.push_back(label_text(std::move(label)));
    auto content = ui::container(ui::row(std::move(parts)).spacing(8).align_y(Alignment::Center))
                       .width(Length::fill())
                       .height(42)
                       .padding(Padding(0, 12, 0, 12))
                       .center();
    return pressing(ui::button(std::move(content)).width(Length::fill()).padding(0).style(gradient_button_style),
                    std::move(on_press));
}

ui::Element icon_button(Icon kind, Press on_press, std::string tooltip) {
    auto content = ui::container(icon(kind, 20, 1.0F)).width(38).height(38).center();
    auto button = pressing(ui::button(std::move(content)).padding(0).style(quiet_button_style), std::move(on_press));
    return with_tooltip(std::move(button), std::move(tooltip), ui::TooltipSide::Bottom, 8, tooltip_style);
}

ui::Element voice_toolbar_button(Icon kind, Press on_press, bool enabled, bool engaged, std::string tooltip,
                                 std::uint8_t slot, bool hovered, const ToolbarHoverFn& on_hover) {
    auto content = ui::container(voice_toolbar_icon_style(kind, 25, enabled, hovered)).width(40).height(40).center();
    auto button = ui::button(std::move(content)).padding(0).style(voice_toolbar_button_style(engaged, enabled, hovered));
    if (enabled) button = pressing(std::move(button), std::move(on_press));
    ui::Element area = on_hover ? ui::Element(ui::mouse_area(std::move(button)).on_enter(on_hover(slot)).on_exit(on_hover(std::nullopt)))
                                : ui::Element(ui::mouse_area(std::move(button)));
    return with_tooltip(std::move(area), std::move(tooltip), ui::TooltipSide::Top, 10, deep_surface_style);
}

ui::Element voice_panel_icon_button(Icon kind, Press on_press, bool selected, std::string tooltip) {
    auto inner = ui::container(styled_icon(icon(kind, 25, 1.0F), preset_icon_style))
                     .width(Length::fill())
                     .height(Length::fill())
                     .center();
    auto content = ui::container(std::move(inner)).width(40).height(40);
    auto button = pressing(ui::button(std::move(content)).padding(0).style(voice_panel_icon_button_style(selected)),
                           std::move(on_press));
    return with_tooltip(std::move(button), std::move(tooltip), ui::TooltipSide::Left, 10, deep_surface_style);
}

ui::Element settings_icon_button(Icon kind, Press on_press, bool selected, std::string tooltip) {
    auto column = ui::column({icon(kind, 42, selected ? 1.0F : 0.65F)}).align_x(Alignment::Center);
    auto content = ui::container(std::move(column)).width(56).height(60).center();
    auto button = pressing(ui::button(std::move(content)).padding(0).style(settings_icon_button_style(selected)),
                           std::move(on_press));
    return with_tooltip(std::move(button), std::move(tooltip), ui::TooltipSide::Top, 10, deep_surface_style);
}

ui::Element link_text(std::string label, Press on_press, float width, bool selected) {
    const ui::Color ink = theme_colour(selected ? "link.ink" : "text.ink");
    auto underline = ui::container(ui::space())
                         .width(std::max(0.0F, width - 28))
                         .height(2)
                         .style(optional_fill_style(selected ? std::optional(theme_colour("link.ink")) : std::nullopt));
    auto column = ui::column({ui::text(std::move(label)).size(13).line_height(1.3F).color(ink), std::move(underline)})
                      .spacing(5)
                      .align_x(Alignment::Center);
    auto content = ui::container(std::move(column)).width(width).height(42).center();
    return pressing(ui::button(std::move(content)).padding(0).style(gradient_button_style), std::move(on_press));
}

}  // namespace yurn
