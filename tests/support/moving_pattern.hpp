#pragma once
// The picture the test pattern window draws, and a coarse check that a received frame shows it:
// four quadrants of fixed colours over the top nine tenths, and along the foot a black strip in
// which a white bar moves, so that every frame differs from the one before.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace yurn::test {

struct PatternColour {
    std::uint8_t r, g, b;
};

inline constexpr std::array<PatternColour, 4> kPatternQuadrants = {{
    {230, 40, 40},    // top left
    {40, 200, 60},    // top right
    {40, 80, 230},    // bottom left
    {240, 240, 240},  // bottom right
}};

// Where the quadrants end and the moving strip begins.
inline int pattern_strip_top(int height) { return height - height / 10; }

// The bar's left edge in frame `frame`: a tenth of the width wide, moving 8 pixels a frame.
inline int pattern_bar_left(int width, std::uint64_t frame) {
    const int travel = width - width / 10;
    return travel > 0 ? static_cast<int>((frame * 8) % static_cast<std::uint64_t>(travel)) : 0;
}

// True when at least nine in ten points of a grid inside each quadrant (away from its edges,
// which scaling and video coding blur) are within `tolerance` of its colour on every channel.
// `pixels` is width x height 32-bit words 0xffRRGGBB in the machine's byte order, as screen
// frames carry them, rows without padding.
inline bool shows_moving_pattern(std::span<const std::uint8_t> pixels, int width, int height, int tolerance = 48) {
    if (width < 16 || height < 16 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return false;
    const int half_w = width / 2;
    const int half_h = pattern_strip_top(height) / 2;
    for (int q = 0; q < 4; ++q) {
        const int x0 = (q % 2) * half_w;
        const int y0 = (q / 2) * half_h;
        const PatternColour want = kPatternQuadrants[q];
        int good = 0;
        int total = 0;
        for (int i = 1; i <= 5; ++i) {
            for (int j = 1; j <= 5; ++j) {
                const int x = x0 + half_w * (10 + 13 * i) / 100;
                const int y = y0 + half_h * (10 + 13 * j) / 100;
                std::uint32_t word = 0;
                std::memcpy(&word, &pixels[(static_cast<std::size_t>(y) * width + x) * 4], 4);
                const std::uint8_t p[3] = {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                                           static_cast<std::uint8_t>(word)};
                const auto near = [&](std::uint8_t got, std::uint8_t expected) {
                    return got + tolerance >= expected && got <= expected + tolerance;
                };
                ++total;
                if (near(p[0], want.r) && near(p[1], want.g) && near(p[2], want.b)) ++good;
            }
        }
        if (good * 10 < total * 9) return false;
    }
    return true;
}

}  // namespace yurn::test
