#pragma once
// The application icon that every window carries.

#include <cstdint>
#include <optional>
#include <span>

#include "toolkit/image_renderer.hpp"

namespace yurn {

inline constexpr int kWindowIconSide = 128;

// The icon as the program stores it: PNG bytes (src/theme/window_icon.png, drawn by
// tools/make-window-icon), embedded at build time.
std::span<const std::uint8_t> window_icon_png();

// A fresh copy of the 128 x 128 straight-alpha RGBA icon, decoded once per process on first use
// (any thread); nothing when it could not be decoded. Each caller owns its copy.
std::optional<ui::RgbaImage> window_icon();

}  // namespace yurn
