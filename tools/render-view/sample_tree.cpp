#include "sample_tree.hpp"

#include <numbers>
#include <string>

#include "samples.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/widgets.hpp"

namespace yurn::ui {
namespace {

constexpr Color kSurface = Color::from_rgb8(0x1e, 0x1f, 0x22);
constexpr Color kCard = Color::from_rgb8(0x2b, 0x2d, 0x31);
constexpr Color kText = Color::from_rgb8(0xf2, 0xf3, 0xf5);
constexpr Color kMuted = Color::from_rgb8(0xb5, 0xba, 0xc1);
constexpr Color kAccent = Color::from_rgb8(0x58, 0x65, 0xf2);

// A bell outline drawn in black; the tint gives it its colour.
constexpr const char* kBell =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
    R"(<path d="M12 2a6 6 0 0 0-6 6v4l-2 3v1h16v-1l-2-3V8a6 6 0 0 0-6-6zm-2 16a2 2 0 0 0 4 0z" fill="black"/></svg>)";

ContainerStyle card_style() {
    ContainerStyle s;
    s.background = kCard;
    s.border = {Color::from_rgb8(0x3f, 0x42, 0x48), 1, Radius(12)};
    s.shadow = {Color::black().with_alpha(0.45F), {0, 6}, 18};
    s.text_color = kText;
    return s;
}

ContainerStyle banner_style() {
    ContainerStyle s;
    s.background = LinearGradient(std::numbers::pi_v<float> / 2)
                       .add_stop(0, Color::from_rgb8(0x58, 0x65, 0xf2))
                       .add_stop(0.6F, Color::from_rgb8(0xeb, 0x45, 0x9e))
                       .add_stop(1, Color::from_rgb8(0xfe, 0xe7, 0x5c));
    s.border.radius = Radius(18, 18, 4, 4);
    s.shadow = {Color::from_rgb8(0xeb, 0x45, 0x9e, 0.35F), {0, 8}, 24};
    s.text_color = Color::white();
    return s;
}

ContainerStyle pill_style() {
    ContainerStyle s;
    s.background = LinearGradient(std::numbers::pi_v<float>)
                       .add_stop(0, Color::from_rgb8(0x23, 0xa5, 0x5a))
                       .add_stop(1, Color::from_rgb8(0x1a, 0x7f, 0x45));
    s.border.radius = Radius(999);
    s.text_color = Color::white();
    return s;
}

ContainerStyle avatar_style(Color c) {
    ContainerStyle s;
    s.background = c;
    s.border = {kSurface, 2, Radius(20)};
    return s;
}

Element message_row(std::string name, Color avatar, std::string body) {
    return row({container(text(name.substr(0, 1)).size(18).weight(FontWeight::Medium).color(Color::white()))
                    .width(40)
                    .height(40)
                    .center()
                    .style(avatar_style(avatar)),
                column({row({text(std::move(name)).weight(FontWeight::Medium).color(kText),
                             text("Today at 09:41").size(12).color(kMuted)})
                            .spacing(8)
                            .align_y(Alignment::End),
                        text(std::move(body)).color(kMuted).width(Length::fill())})
                    .spacing(4)
                    .width(Length::fill())})
        .spacing(12)
        .width(Length::fill());
}

}  // namespace

Element sample_tree() {
    Element banner = container(row({svg(SvgHandle::from_text(kBell)).width(28).height(28).tint(Color::white()),
                                    column({text("Gradients, radii and shadows").size(22).weight(FontWeight::Medium),
                                            text("Noto Sans Regular beside Noto Sans Medium").size(14)})
                                        .spacing(2)})
                                   .spacing(14)
                                   .align_y(Alignment::Center))
                         .width(Length::fill())
                         .padding(Padding(18, 22))
                         .style(banner_style());

    Element card = container(column({message_row("Ada", Color::from_rgb8(0xeb, 0x45, 0x9e),
                                                 "A regular body text that wraps onto a second line when the card is "
                                                 "narrow enough, with the name above it in the medium weight."),
                                     message_row("Grace", Color::from_rgb8(0x23, 0xa5, 0x5a), "Short and sweet."),
                                     row({svg(SvgHandle::from_text(kBell)).width(18).height(18).tint(kAccent),
                                          text("Tinted icon").color(kAccent).weight(FontWeight::Medium), horizontal_space(),
                                          container(text("Online").size(13).weight(FontWeight::Medium))
                                              .padding(Padding(4, 12))
                                              .style(pill_style())})
                                         .spacing(8)
                                         .align_y(Alignment::Center)})
                                 .spacing(18))
                       .width(Length::fill())
                       .max_width(640)
                       .padding(20)
                       .style(card_style());

    ContainerStyle surface;
    surface.background = kSurface;
    surface.text_color = kText;
    return container(column({std::move(banner), std::move(card)}).spacing(28).max_width(680))
        .width(Length::fill())
        .height(Length::fill())
        .padding(32)
        .align_x(Alignment::Center)
        .style(surface);
}

namespace {
[[maybe_unused]] const bool registered = render_view::register_sample(
    {std::string(render_view::kDefaultSample), "text, surfaces, gradients, shadows and a tinted icon", sample_tree, {}});
}  // namespace

}  // namespace yurn::ui
