#include "views/main_view.hpp"

#include "toolkit/style.hpp"
#include "toolkit/widgets.hpp"

namespace yurn {

namespace {

// Stand-ins for the theme's surface.deep, text.ink and text.muted until the theme exists.
constexpr ui::Color deep_surface = ui::Color::from_rgb8(0x1e, 0x1f, 0x22);
constexpr ui::Color ink = ui::Color::from_rgb8(0xf2, 0xf3, 0xf5);
constexpr ui::Color muted = ui::Color::from_rgb8(0x94, 0x9b, 0xa4);

ui::ContainerStyle deep_surface_style() {
    ui::ContainerStyle style;
    style.background = ui::Background(deep_surface);
    style.text_color = ink;
    return style;
}

}  // namespace

ui::Element closing_screen() {
    // The word-mark above the texts comes with the logo.
    auto content = ui::column({ui::text(closing_title_text).size(18).color(ink),
                               ui::text(closing_detail_text).size(13).color(muted)})
                       .spacing(12)
                       .align_x(ui::Alignment::Start);
    return ui::container(std::move(content))
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .center()
        .style(deep_surface_style());
}

ui::Element main_view(const AppState& state, ui::WindowId /*window*/) {
    if (state.close_started_at) return closing_screen();
    return ui::container(ui::space())
        .width(ui::Length::fill())
        .height(ui::Length::fill())
        .style(deep_surface_style());
}

}  // namespace yurn
