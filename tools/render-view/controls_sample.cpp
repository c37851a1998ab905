// The "controls" sample: the interactive widgets in their default, theme-derived looks, with the
// pick list's menu open, a focused text input and a scrolled list.

#include <string>
#include <vector>

#include "samples.hpp"
#include "toolkit/checkbox.hpp"
#include "toolkit/pick_list.hpp"
#include "toolkit/progress_bar.hpp"
#include "toolkit/rich_text.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/slider.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/wrapping_row.hpp"

namespace yurn::ui {
namespace {

struct Ignored {};

Element caption(std::string s) {
    return text(std::move(s)).size(12).color(mix(theme().palette.text, theme().palette.background, 0.4F));
}

Element heading(std::string s) { return text(std::move(s)).size(14).weight(FontWeight::Medium); }

ContainerStyle panel() {
    const Palette& p = theme().palette;
    ContainerStyle s;
    s.background = p.background;
    s.border = Border{mix(p.background, p.text, 0.15F), 1, 6};
    s.shadow = Shadow{Color::black().with_alpha(0.08F), {0, 2}, 8};
    return s;
}

ContainerStyle chip() {
    const Palette& p = theme().palette;
    ContainerStyle s;
    s.background = weaker(p.primary, 0.82F);
    s.border = Border{Color::transparent(), 0, 4};
    return s;
}

Element section(std::string title, Element body) {
    return container(column({heading(std::move(title)), std::move(body)}).spacing(10).width(Length::fill()))
        .width(Length::fill())
        .padding(16)
        .style(panel());
}

Element inputs() {
    auto edited = [](std::string) { return Ignored{}; };
    return section("Text inputs",
                   column({text_input("Write a message", "Hello there, this field has the focus").id("message").on_input(edited),
                           text_input("Search GIFs", "").on_input(edited),
                           text_input("Password", "hunter2").secure().on_input(edited),
                           text_input("Read-only", "No handler, so it cannot be edited")})
                       .spacing(8)
                       .width(Length::fill()));
}

Element sliders() {
    auto changed = [](float) { return Ignored{}; };
    return section("Slider and progress",
                   column({row({text("Volume").size(13).width(90), slider(0, 200, 130, changed).step(1),
                                text("130 %").size(13).width(48)})
                               .spacing(12)
                               .align_y(Alignment::Center),
                           row({text("Threshold").size(13).width(90), slider(-60, 0, -42, changed).step(0.5F),
                                text("-42 dB").size(13).width(48)})
                               .spacing(12)
                               .align_y(Alignment::Center),
                           row({text("Upload").size(13).width(90), progress_bar(0, 100, 62).height(8), text("62 %").size(13).width(48)})
                               .spacing(12)
                               .align_y(Alignment::Center)})
                       .spacing(12)
                       .width(Length::fill()));
}

Element choices() {
    const std::vector<std::string> devices{"Default microphone", "USB headset", "Webcam microphone", "Line in"};
    auto chosen = [](std::string) { return Ignored{}; };
    auto toggled = [](bool) { return Ignored{}; };
    return section("Choices",
                   column({caption("Input device"),
                           container(pick_list(devices, std::optional<std::string>("USB headset"), chosen).width(Length::fill()))
                               .id("devices")
                               .width(Length::fill()),
                           space().height(118),  // room for the open menu
                           row({checkbox("Noise suppression", true).on_toggle(toggled),
                                checkbox("Echo cancellation", false).on_toggle(toggled),
                                checkbox("Disabled", true)})
                               .spacing(20),
                           row({toggler("Push to talk", true).on_toggle(toggled), toggler("Open mic", false).on_toggle(toggled)})
                               .spacing(20)})
                       .spacing(8)
                       .width(Length::fill()));
}

Element message() {
    const Palette& p = theme().palette;
    return section("Rich text",
                   column({rich_text({span("Ada").weight_of(FontWeight::Medium), span("  14:02").size_of(11).color_of(
                                                                                         mix(p.text, p.background, 0.45F))}),
                           rich_text({span("The build notes are at "), span("example.org …").color_of(p.primary).link_to(Ignored{}),
                                      span(" and a very long word follows: "),
                                      span(std::string("supercalifragilistic") + "expialidocious" + "antidisestablishmentarianism"),
                                      span(" then "), span("bold").weight_of(FontWeight::Bold),
                                      span(", ").color_of(p.text), span("danger").color_of(p.danger),
                                      span(" and "), span("success").color_of(p.success), span(".")})
                               .size(13),
                           container(rich_text({span("Unbroken: ").color_of(mix(p.text, p.background, 0.45F)),
                                                span(std::string("averylongwordthatgoesonandonwithoutasingleplace") +
                                                     "whereitcouldbreaksoitbreaksinsidetheword")
                                                    .color_of(p.primary)
                                                    .link_to(Ignored{})})
                                         .size(13))
                               .max_width(300),
                           wrapping_row({container(text("gif").size(12)).padding(Padding(3, 8)).style(chip()),
                                         container(text("meme").size(12)).padding(Padding(3, 8)).style(chip()),
                                         container(text("screen share").size(12)).padding(Padding(3, 8)).style(chip()),
                                         container(text("voice").size(12)).padding(Padding(3, 8)).style(chip()),
                                         container(text("push to talk").size(12)).padding(Padding(3, 8)).style(chip()),
                                         container(text("noise gate").size(12)).padding(Padding(3, 8)).style(chip())})
                               .spacing(6)
                               .line_spacing(6)})
                       .spacing(10)
                       .width(Length::fill()));
}

Element history() {
    std::vector<Element> lines;
    for (int i = 1; i <= 40; ++i)
        lines.push_back(text("Message " + std::to_string(i) + " in a long history").size(13));
    return section("Scrollable",
                   scrollable(column(std::move(lines)).spacing(6).width(Length::fill()))
                       .id("history")
                       .vertical(Scrollbar().width(8).scroller_width(8).margin(2))
                       .height(170)
                       .width(Length::fill()));
}

Element controls() {
    set_theme(default_theme());
    ContainerStyle page;
    page.background = mix(theme().palette.background, theme().palette.text, 0.04F);
    return container(row({column({inputs(), sliders(), message()}).spacing(16).width(Length::fill_portion(1)),
                          column({choices(), history()}).spacing(16).width(Length::fill_portion(1))})
                         .spacing(16))
        .width(Length::fill())
        .height(Length::fill())
        .padding(24)
        .style(page);
}

void drive(render_view::SampleDriver& d) {
    if (auto history = d.bounds_of("history")) d.scroll(history->center(), {0, 120});
    if (auto devices = d.bounds_of("devices")) {
        d.click(devices->center());
        d.move_to({devices->x + 40, devices->bottom() + 68});
    }
    // Last: the click that opens the menu would otherwise take the focus away again.
    d.focus("message");
}

[[maybe_unused]] const bool registered = render_view::register_sample(
    {"controls", "text inputs, sliders, a pick list with its menu, checkboxes, togglers, rich text and a scrollable",
     controls, drive});

}  // namespace
}  // namespace yurn::ui
