#pragma once
// The picture of a screen share: the latest frame, fitted into its bounds and centred (enlarged
// as well as reduced). The last frame the renderer has finished loading stays on screen while the
// next one loads, so a new frame never flashes an empty area; equal keys keep the shown frame
// across rebuilds, a different key starts empty.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/image.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// One frame's pixels as screen sharing hands them over: opaque 32-bit words 0xffRRGGBB in the
// machine's byte order, width * height * 4 bytes, and the frame's number, which tells frames apart.
struct ScreenPicture {
    std::uint64_t sequence = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image handle of a frame, made once per frame however often the views are built (by every
// window that shows it) and sharing the frame's pixels; nothing for pixels that do not match
// their size.
std::optional<ui::ImageHandle> screen_picture_handle(const ScreenPicture& picture);

ui::Element screen_image(const ui::ImageHandle& image, std::string key, ui::Length width, ui::Length height,
                         float opacity);

}  // namespace yurn
