#pragma once
// Decoding every frame of an animated picture (GIF, WebP) into RGBA, within bounds that untrusted
// files cannot push past: the encoded size, the frame count, the pixels of a frame and the bytes of
// all frames together.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/image_renderer.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// Bounds on a decoded animation, checked from the file's header before any pixel is decoded
// where the format tells (size, frame count), and again as frames arrive.
struct FrameLimits {
    std::size_t max_bytes = 0;         // of the encoded file
    std::size_t max_frames = 0;
    std::uint64_t max_frame_pixels = 0;
    std::uint64_t max_decoded_bytes = 0;  // RGBA of all frames together
};

struct DecodedFrame {
    RgbaImage image;
    int delay_ms = 0;  // as the file gives it; 0 or less when it gives none
};

// The frames of an animated (or still) GIF, WebP, PNG or JPEG, each the whole canvas, in order;
// a failure sentence when the file is beyond a limit, truncated or cannot be read. GIFs go through
// our own reader (gif_frames.hpp), the rest through Qt's.
Result<std::vector<DecodedFrame>> decode_frames(const std::uint8_t* data, std::size_t size, const FrameLimits& limits);

}  // namespace yurn::ui
