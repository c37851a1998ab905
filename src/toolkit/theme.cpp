#include "toolkit/theme.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace yurn::ui {
namespace {

Theme& current() {
    static Theme theme = default_theme();
    return theme;
}

float clamp01(float v) { return std::isnan(v) ? 0.0F : std::clamp(v, 0.0F, 1.0F); }

float luminance(Color c) { return 0.2126F * c.r + 0.7152F * c.g + 0.0722F * c.b; }

}  // namespace

Theme default_theme() {
    return Theme{"Light",
                 Palette{
                     Color::white(),
                     Color::black(),
                     Color::from_rgb8(0x5e, 0x7c, 0xe2),
                     Color::from_rgb8(0x12, 0x66, 0x4f),
                     Color::from_rgb8(0xff, 0xc1, 0x4e),
                     Color::from_rgb8(0xc3, 0x42, 0x3f),
                 }};
}

void set_theme(Theme theme) { current() = std::move(theme); }

const Theme& theme() { return current(); }

Color mix(Color a, Color b, float t) {
    t = clamp01(t);
    auto lerp = [t](float x, float y) { return x + (y - x) * t; };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

Color weaker(Color c, float amount) {
    const Color bg = theme().palette.background;
    return mix(c, Color{bg.r, bg.g, bg.b, c.a}, amount);
}

Color stronger(Color c, float amount) {
    // Darker on a light background, lighter on a dark one.
    const Color away = luminance(theme().palette.background) > 0.5F ? Color::black() : Color::white();
    return mix(c, Color{away.r, away.g, away.b, c.a}, amount);
}

Color theme_text_color() { return theme().palette.text; }

Color readable_on(Color background) {
    const Palette& p = theme().palette;
    // Whichever of the palette's two ends stands out more against the colour.
    const float l = luminance(background);
    const float to_text = std::abs(luminance(p.text) - l);
    const float to_background = std::abs(luminance(p.background) - l);
    return to_text >= to_background ? p.text : p.background;
}

}  // namespace yurn::ui
