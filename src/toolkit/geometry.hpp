#pragma once
// Core values of the toolkit, all in logical pixels: lengths, padding, points, rectangles and the
// limits a parent hands to a child during layout.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace yurn::ui {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// How a widget claims space along one axis.
class Length {
public:
    enum class Kind : std::uint8_t { Fixed, Fill, FillPortion, Shrink };

    // A plain number is a fixed length, so that `.width(24)` reads naturally.
    constexpr Length(float px) : kind_(Kind::Fixed), value_(px) {}
    constexpr Length(int px) : kind_(Kind::Fixed), value_(static_cast<float>(px)) {}

    static constexpr Length fixed(float px) { return Length(px); }
    static constexpr Length fill() { return Length(Kind::Fill, 1); }
    static constexpr Length fill_portion(std::uint16_t n) { return Length(Kind::FillPortion, n); }
    static constexpr Length shrink() { return Length(Kind::Shrink, 0); }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_fixed() const { return kind_ == Kind::Fixed; }
    constexpr bool is_shrink() const { return kind_ == Kind::Shrink; }
    // The share of the remaining space: 0 for fixed and shrink lengths.
    constexpr float fill_factor() const {
        return kind_ == Kind::Fill || kind_ == Kind::FillPortion ? value_ : 0.0F;
    }
    constexpr bool is_fill() const { return fill_factor() > 0; }
    // Only meaningful for fixed lengths.
    constexpr float value() const { return value_; }

    constexpr bool operator==(const Length&) const = default;

private:
    constexpr Length(Kind kind, float value) : kind_(kind), value_(value) {}

    Kind kind_;
    float value_;
};

struct Size {
    float width = 0;
    float height = 0;

    constexpr Size expand(float dw, float dh) const { return {width + dw, height + dh}; }
    constexpr bool operator==(const Size&) const = default;
};

struct Vector {
    float x = 0;
    float y = 0;

    constexpr Vector operator+(Vector o) const { return {x + o.x, y + o.y}; }
    constexpr Vector operator-(Vector o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const Vector&) const = default;
};

struct Point {
    float x = 0;
    float y = 0;

    constexpr Point operator+(Vector v) const { return {x + v.x, y + v.y}; }
    constexpr Vector operator-(Point o) const { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const Point&) const = default;
};

struct Rectangle {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    static constexpr Rectangle of(Point origin, Size size) { return {origin.x, origin.y, size.width, size.height}; }

    constexpr Point position() const { return {x, y}; }
    constexpr Size size() const { return {width, height}; }
    constexpr float right() const { return x + width; }
    constexpr float bottom() const { return y + height; }
    constexpr Point center() const { return {x + width / 2, y + height / 2}; }

    // Left and top edges inside, right and bottom edges outside.
    constexpr bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    constexpr bool intersects(const Rectangle& o) const {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
    // An empty rectangle (at the nearer corner) when the two do not overlap.
    constexpr Rectangle intersection(const Rectangle& o) const {
        const float l = std::max(x, o.x);
        const float t = std::max(y, o.y);
        const float r = std::min(right(), o.right());
        const float b = std::min(bottom(), o.bottom());
        return {l, t, std::max(0.0F, r - l), std::max(0.0F, b - t)};
    }
    constexpr Rectangle translated(Vector v) const { return {x + v.x, y + v.y, width, height}; }
    // Grows (or, with a negative amount, shrinks) on every side.
    constexpr Rectangle expanded(float by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }

    constexpr bool operator==(const Rectangle&) const = default;
};

struct Padding {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;

    constexpr Padding() = default;
    constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}
    constexpr Padding(float vertical, float horizontal)
        : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}

    constexpr float horizontal() const { return left + right; }
    constexpr float vertical() const { return top + bottom; }
    constexpr bool operator==(const Padding&) const = default;
};

enum class Alignment : std::uint8_t { Start, Center, End };

// Where an item of `item` length lands in `space`: an offset from the start.
constexpr float align_offset(Alignment alignment, float space, float item) {
    switch (alignment) {
        case Alignment::Start: return 0;
        case Alignment::Center: return (space - item) / 2;
        case Alignment::End: return space - item;
    }
    return 0;
}

// The smallest and largest size a widget may take. The maximum may be infinite (an unbounded axis);
// a fill length on an unbounded axis behaves like shrink, so no layout ever ends up infinite.
class Limits {
public:
    constexpr Limits(Size min, Size max) : min_(sanitize(min, 0)), max_(sanitize(max, kInfinity)) {
        min_.width = std::min(min_.width, max_.width);
        min_.height = std::min(min_.height, max_.height);
    }
    static constexpr Limits none() { return Limits({0, 0}, {kInfinity, kInfinity}); }
    static constexpr Limits up_to(Size max) { return Limits({0, 0}, max); }

    constexpr Size min() const { return min_; }
    constexpr Size max() const { return max_; }

    // A fixed length pins the axis, at least at the minimum; other lengths leave it open. A fixed
    // length larger than the maximum keeps its size: the widget overflows the space it was offered
    // (see `resolve`).
    constexpr Limits width(Length length) const {
        Limits l = *this;
        if (length.is_fixed()) {
            const float w = std::max(finite_or(length.value(), 0), min_.width);
            l.min_.width = l.max_.width = w;
        }
        return l;
    }
    constexpr Limits height(Length length) const {
        Limits l = *this;
        if (length.is_fixed()) {
            const float h = std::max(finite_or(length.value(), 0), min_.height);
            l.min_.height = l.max_.height = h;
        }
        return l;
    }
    constexpr Limits max_width(float w) const {
        Limits l = *this;
        l.max_.width = std::max(l.min_.width, std::min(l.max_.width, std::max(0.0F, w)));
        return l;
    }
    constexpr Limits max_height(float h) const {
        Limits l = *this;
        l.max_.height = std::max(l.min_.height, std::min(l.max_.height, std::max(0.0F, h)));
        return l;
    }
    // Takes the padding away from both bounds, never below zero.
    constexpr Limits shrink(const Padding& p) const {
        return Limits({std::max(0.0F, min_.width - p.horizontal()), std::max(0.0F, min_.height - p.vertical())},
                      {std::max(0.0F, max_.width - p.horizontal()), std::max(0.0F, max_.height - p.vertical())});
    }
    constexpr Limits loose() const { return Limits({0, 0}, max_); }

    // The size a widget of these lengths takes, given the size its content asks for. A fill length
    // takes the maximum; fixed and shrinking lengths are never squeezed below their own size or
    // the content's: what does not fit overflows the offered space and is clipped by an enclosing
    // container or scrollable, never drawn on top of its neighbours at a smaller size.
    constexpr Size resolve(Length w, Length h, Size intrinsic) const {
        return {resolve_axis(w, min_.width, max_.width, intrinsic.width),
                resolve_axis(h, min_.height, max_.height, intrinsic.height)};
    }

private:
    static constexpr float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
    static constexpr Size sanitize(Size s, float nan_value) {
        auto fix = [&](float v) { return std::isnan(v) ? nan_value : std::max(0.0F, v); };
        return {fix(s.width), fix(s.height)};
    }
    static constexpr float resolve_axis(Length length, float min, float max, float intrinsic) {
        if (length.is_fill() && std::isfinite(max)) return max;
        if (length.is_fixed()) return std::max(finite_or(length.value(), 0), min);
        return std::max(finite_or(intrinsic, 0), min);
    }

    Size min_;
    Size max_;
};

}  // namespace yurn::ui
