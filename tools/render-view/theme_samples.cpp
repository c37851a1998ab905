// The "theme" sample: every icon at two sizes, every button kind in each of its statuses, and
// avatars with their presence dots, all in the built-in theme.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "samples.hpp"
#include "theme/buttons.hpp"
#include "theme/elements.hpp"
#include "theme/icons.hpp"
#include "theme/styles.hpp"
#include "theme/theme.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {
namespace {

using ui::Alignment;
using ui::ButtonStatus;
using ui::Element;
using ui::Length;

struct Ignored {};

constexpr ButtonStatus kStatuses[] = {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed,
                                      ButtonStatus::Disabled};

const char* status_name(ButtonStatus s) {
    switch (s) {
        case ButtonStatus::Active: return "Active";
        case ButtonStatus::Hovered: return "Hovered";
        case ButtonStatus::Pressed: return "Pressed";
        case ButtonStatus::Disabled: return "Disabled";
    }
    return "";
}

Element caption(std::string s) { return ui::text(std::move(s)).size(11).color(muted_text()); }
Element heading(std::string s) { return ui::text(std::move(s)).size(13).font("Noto Sans", ui::FontWeight::Medium); }

// A button that always draws `status`: a static picture of that look.
Element frozen(Element content, const ui::ButtonStyleFn& style, ButtonStatus status) {
    return ui::button(std::move(content)).padding(0).on_press(Ignored{}).style(
        [style, status](ButtonStatus) { return style(status); });
}

Element label(std::string s) { return ui::text(std::move(s)).size(13).line_height(1.3F); }

// One button kind: its name, then one frozen copy per status.
Element kind_row(std::string name, const std::function<Element(ButtonStatus)>& content, const ui::ButtonStyleFn& style) {
    std::vector<Element> cells;
    cells.push_back(ui::container(caption(std::move(name))).width(190));
    for (ButtonStatus s : kStatuses)
        cells.push_back(ui::container(frozen(content(s), style, s)).width(170));
    return ui::row(std::move(cells)).spacing(8).align_y(Alignment::Center);
}

Element icons_at(int size, std::uint32_t first, std::uint32_t last) {
    std::vector<Element> cells;
    for (std::uint32_t k = first; k < last; ++k) cells.push_back(icon(k, size));
    return ui::row(std::move(cells)).spacing(size < 30 ? 12 : 8).align_y(Alignment::Center);
}

Element icons_section() {
    return ui::column({heading("Icons at 20 and 42"), icons_at(20, 0, kIconCount), icons_at(42, 0, 14),
                       icons_at(42, 14, kIconCount)})
        .spacing(8);
}

Element buttons_section() {
    std::vector<Element> rows;
    {
        std::vector<Element> head;
        head.push_back(ui::container(heading("Buttons")).width(190));
        for (ButtonStatus s : kStatuses) head.push_back(ui::container(caption(status_name(s))).width(170));
        rows.push_back(ui::row(std::move(head)).spacing(8));
    }
    auto boxed = [](Element inside, float w, float h) {
        return Element(ui::container(std::move(inside)).width(w).height(h).padding(ui::Padding(0, 12, 0, 12)).center());
    };
    rows.push_back(kind_row("text_button", [&](ButtonStatus) { return boxed(label("Send"), 120, 42); },
                            gradient_button_style));
    rows.push_back(kind_row("action_button (danger)", [&](ButtonStatus) { return boxed(label("Leave voice"), 140, 42); },
                            gradient_button_style));
    rows.push_back(kind_row(
        "icon_text_button",
        [&](ButtonStatus s) {
            const float opacity = s == ButtonStatus::Disabled ? 0.5F : 1.0F;
            return boxed(ui::row({icon(Icon::JoinCall, 20, opacity), label("Join voice")}).spacing(8).align_y(Alignment::Center),
                         150, 42);
        },
        gradient_button_style));
    rows.push_back(kind_row("icon_button", [](ButtonStatus) {
        return Element(ui::container(icon(Icon::Settings, 20)).width(38).height(38).center());
    }, quiet_button_style));
    for (const bool engaged : {false, true}) {
        rows.push_back(kind_row(engaged ? "voice_toolbar_button, engaged" : "voice_toolbar_button",
                                [](ButtonStatus s) {
                                    const bool enabled = s != ButtonStatus::Disabled;
                                    return Element(ui::container(voice_toolbar_icon_style(Icon::MicrophoneOn, 25, enabled,
                                                                                          s == ButtonStatus::Hovered))
                                                       .width(40)
                                                       .height(40)
                                                       .center());
                                },
                                [engaged](ButtonStatus s) {
                                    return voice_toolbar_button_style(engaged, s != ButtonStatus::Disabled, false, s);
                                }));
    }
    rows.push_back(kind_row("voice_toolbar, disabled + hover",
                            [](ButtonStatus) {
                                return Element(ui::container(voice_toolbar_icon_style(Icon::Headphones, 25, false, true))
                                                   .width(40)
                                                   .height(40)
                                                   .center());
                            },
                            voice_toolbar_button_style(false, false, true)));
    for (const bool selected : {false, true}) {
        rows.push_back(kind_row(selected ? "voice_panel_icon_button, selected" : "voice_panel_icon_button",
                                [](ButtonStatus) {
                                    return Element(ui::container(styled_icon(icon(Icon::Headset, 25), preset_icon_style))
                                                       .width(40)
                                                       .height(40)
                                                       .center());
                                },
                                voice_panel_icon_button_style(selected)));
    }
    for (const bool selected : {false, true}) {
        rows.push_back(kind_row(selected ? "settings_icon_button, selected" : "settings_icon_button",
                                [selected](ButtonStatus) {
                                    return Element(ui::container(icon(Icon::Sliders, 42, selected ? 1.0F : 0.65F))
                                                       .width(56)
                                                       .height(60)
                                                       .center());
                                },
                                settings_icon_button_style(selected)));
    }
    for (const bool selected : {false, true}) {
        rows.push_back(kind_row(selected ? "link_text, selected" : "link_text",
                                [selected](ButtonStatus) {
                                    const ui::Color ink = theme_colour(selected ? "link.ink" : "text.ink");
                                    auto line = ui::container(ui::space()).width(62).height(2).style(
                                        optional_fill_style(selected ? std::optional(theme_colour("link.ink")) : std::nullopt));
                                    return Element(ui::container(ui::column({ui::text("GIFs").size(13).color(ink), std::move(line)})
                                                                     .spacing(5)
                                                                     .align_x(Alignment::Center))
                                                       .width(90)
                                                       .height(42)
                                                       .center());
                                },
                                gradient_button_style));
    }
    rows.push_back(kind_row("link card", [&](ButtonStatus) { return boxed(label("Open video on YouTube"), 170, 42); },
                            link_card_style));
    const ui::Color tint = active_theme().yurn_palette[2];
    rows.push_back(kind_row("tinted (Yurn colour)", [](ButtonStatus) {
        return Element(ui::container(icon(Icon::Settings, 20)).width(38).height(38).center());
    }, tinted_button_style(tint.r, tint.g, tint.b)));
    return ui::column(std::move(rows)).spacing(6);
}

Element live_builders() {
    return ui::column({heading("Builders as views use them (disabled where they have no message)"),
                       ui::row({text_button("Send", Ignored{}, 100), action_button("Stop sharing", std::nullopt, 130),
                                ui::container(icon_text_button("New", Ignored{}, true, Icon::Plus)).width(110),
                                ui::container(icon_text_button("", std::nullopt, true, Icon::AddPerson)).width(50),
                                icon_button(Icon::Close, Ignored{}, "Close"),
                                voice_toolbar_button(Icon::MicrophoneOff, Ignored{}, true, true, "Unmute", 0, false, {}),
                                voice_panel_icon_button(Icon::SystemOutput, Ignored{}, true, "System output"),
                                settings_icon_button(Icon::People, Ignored{}, false, "Members"),
                                link_text("Memes", Ignored{}, 90, true)})
                           .spacing(10)
                           .align_y(Alignment::Center)})
        .spacing(8);
}

Element avatars_section() {
    const Person ada{"Ada Lovelace", "u1", "active"};
    const Person grace{"grace hopper", "u2", "away"};
    const Person sasha{"\u00dfasha x", "u3", "active"};
    const Person empty{"", "u4", "Active"};
    return ui::column({heading("Avatars (46 alert, 30 speaking, 28, 20 with presence)"),
                       ui::row({avatar("Ada Lovelace", 46, false, true), avatar("grace hopper", 30, true),
                                avatar("Linus", 28), avatar("You", 28), avatar("\u00e9lan vital", 28),
                                presence_label(avatar(ada.name, 20, true), ada), presence_label(avatar(grace.name, 20), grace),
                                presence_label(avatar(sasha.name, 20), sasha), presence_label(avatar(empty.name, 20), empty)})
                           .spacing(16)
                           .align_y(Alignment::Center)})
        .spacing(10);
}

Element theme_sample() {
    install_toolkit_theme();
    auto content = ui::column({icons_section(), date_divider_rule(), buttons_section(), date_divider_rule(), live_builders(),
                               date_divider_rule(), avatars_section()})
                       .spacing(14)
                       .width(Length::fill());
    return ui::container(std::move(content))
        .width(Length::fill())
        .height(Length::fill())
        .padding(20)
        .style(deep_surface_style);
}

const bool registered = ui::render_view::register_sample(
    {"theme", "icons, every button kind per status, avatars with presence dots", theme_sample, {},
     ui::render_view::SampleCanvas{std::nullopt, true}});

}  // namespace
}  // namespace yurn
