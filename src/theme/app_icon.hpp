#pragma once
// The application icon that every window carries.

#include <optional>

#include "toolkit/image_renderer.hpp"

namespace yurn {

inline constexpr int kWindowIconSide = 128;

// A fresh copy of the 128 x 128 straight-alpha RGBA icon, made once per process on first use
// (any thread); nothing when it could not be made. Each caller owns its copy.
std::optional<ui::RgbaImage> window_icon();

}  // namespace yurn
