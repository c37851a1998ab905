#pragma once
// Style values: colours, backgrounds, borders and shadows, and the styles of the built-in widgets.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "toolkit/geometry.hpp"

namespace yurn::ui {

// Straight (not premultiplied) RGBA, each channel from 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color from_rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a = 1) {
        return {r / 255.0F, g / 255.0F, b / 255.0F, a};
    }
    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    constexpr bool operator==(const Color&) const = default;
};

struct ColorStop {
    float offset = 0;  // 0..1 along the gradient line
    Color color;
    constexpr bool operator==(const ColorStop&) const = default;
};

// A linear gradient through the centre of the box. Angle 0 runs from the bottom edge to the top
// edge and the angle turns clockwise, so pi/2 runs left to right and pi top to bottom.
class LinearGradient {
public:
    static constexpr std::size_t kMaxStops = 8;

    constexpr explicit LinearGradient(float angle_radians = 0) : angle_(angle_radians) {}

    // Stops past the eighth, and offsets outside 0..1 or not a number, are dropped.
    constexpr LinearGradient add_stop(float offset, Color color) const {
        LinearGradient g = *this;
        if (g.count_ < kMaxStops && offset >= 0 && offset <= 1) g.stops_[g.count_++] = {offset, color};
        return g;
    }

    constexpr float angle() const { return angle_; }
    constexpr std::size_t stop_count() const { return count_; }
    constexpr const ColorStop& stop(std::size_t i) const { return stops_[i]; }
    constexpr bool operator==(const LinearGradient&) const = default;

private:
    float angle_;
    std::array<ColorStop, kMaxStops> stops_{};
    std::size_t count_ = 0;
};

using Background = std::variant<Color, LinearGradient>;

struct Radius {
    float top_left = 0;
    float top_right = 0;
    float bottom_right = 0;
    float bottom_left = 0;

    constexpr Radius() = default;
    constexpr Radius(float all) : top_left(all), top_right(all), bottom_right(all), bottom_left(all) {}
    constexpr Radius(float tl, float tr, float br, float bl) : top_left(tl), top_right(tr), bottom_right(br), bottom_left(bl) {}
    constexpr bool is_zero() const { return top_left <= 0 && top_right <= 0 && bottom_right <= 0 && bottom_left <= 0; }
    constexpr bool operator==(const Radius&) const = default;
};

// A border of width 0 draws no line, but its radii still round the background.
struct Border {
    Color color = Color::transparent();
    float width = 0;
    Radius radius;
    constexpr bool operator==(const Border&) const = default;
};

struct Shadow {
    Color color = Color::transparent();
    Vector offset;
    float blur_radius = 0;
    constexpr bool visible() const { return color.a > 0; }
    constexpr bool operator==(const Shadow&) const = default;
};

// The toolkit theme's text colour (theme.hpp), where the drawing starts.
Color theme_text_color();

// What a parent hands down while drawing.
struct InheritedStyle {
    Color text_color = theme_text_color();
};

struct ContainerStyle {
    std::optional<Color> text_color;  // absent: the text keeps its own or the surrounding colour
    std::optional<Background> background;
    Border border;
    Shadow shadow;
    bool operator==(const ContainerStyle&) const = default;
};

enum class ButtonStatus : std::uint8_t { Active, Hovered, Pressed, Disabled };

struct ButtonStyle {
    std::optional<Background> background;
    Color text_color = Color::black();
    Border border;
    Shadow shadow;
    bool operator==(const ButtonStyle&) const = default;
};

using ButtonStyleFn = std::function<ButtonStyle(ButtonStatus)>;

// A plain grey look, for buttons that were given no style.
ButtonStyle default_button_style(ButtonStatus status);

}  // namespace yurn::ui
