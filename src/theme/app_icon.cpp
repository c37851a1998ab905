#include "theme/app_icon.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/svg.hpp"

namespace yurn {
namespace {

// A stored picture, not themed artwork: the window system shows it outside the program's colours.
constexpr const char* kIconSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 128 128'>"
    "<defs><linearGradient id='face' x1='0' y1='0' x2='0' y2='1'>"
    "<stop offset='0' stop-color='#334249'/><stop offset='1' stop-color='#1d2327'/></linearGradient></defs>"
    "<rect x='6' y='6' width='116' height='116' rx='26' fill='url(#face)' stroke='#4b5b62' stroke-width='3'/>"
    "<g fill='none' stroke-linecap='round' stroke-linejoin='round' stroke-width='13'>"
    "<path d='M36 34l28 32 28-32M64 66v30' stroke='#bdcbdc'/>"
    "<path d='M84 96l14-14' stroke='#7298c6'/>"
    "</g></svg>";

std::optional<ui::RgbaImage> make_icon() {
    const std::vector<std::uint32_t> premultiplied = ui::rasterize_svg(kIconSvg, kWindowIconSide, kWindowIconSide);
    const std::size_t count = static_cast<std::size_t>(kWindowIconSide) * kWindowIconSide;
    if (premultiplied.size() != count) return std::nullopt;
    ui::RgbaImage image;
    image.width = kWindowIconSide;
    image.height = kWindowIconSide;
    image.pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = premultiplied[i];
        const std::uint32_t alpha = word >> 24;
        std::uint8_t* out = image.pixels.data() + i * 4;
        out[3] = static_cast<std::uint8_t>(alpha);
        if (alpha == 0) continue;  // fully transparent stays all zero
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t value = (word >> (16 - 8 * c)) & 0xFF;
            // Back to straight alpha, rounded to nearest.
            const std::uint32_t straight = (value * 255 + alpha / 2) / alpha;
            out[c] = static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
        }
    }
    return image;
}

}  // namespace

std::optional<ui::RgbaImage> window_icon() {
    // Made once; callers arriving meanwhile wait, later ones only read. Each gets its own copy.
    static const std::optional<ui::RgbaImage> icon = make_icon();
    return icon;
}

}  // namespace yurn
