#include "theme/app_icon.hpp"

#include <cstdint>
#include <vector>

namespace yurn {
namespace {

std::optional<ui::RgbaImage> decode_icon() {
    const std::span<const std::uint8_t> png = window_icon_png();
    std::optional<ui::RgbaImage> icon = ui::decode_rgba(png.data(), png.size());
    if (!icon || icon->width <= 0 || icon->height <= 0) return std::nullopt;
    const std::size_t expected = static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4;
    if (icon->pixels.size() % 4 != 0 || icon->pixels.size() != expected) return std::nullopt;
    return icon;
}

}  // namespace

std::optional<ui::RgbaImage> window_icon() {
    // Decoded once; callers arriving meanwhile wait, later ones only read. Each gets its own copy.
    static const std::optional<ui::RgbaImage> icon = decode_icon();
    return icon;
}

}  // namespace yurn
