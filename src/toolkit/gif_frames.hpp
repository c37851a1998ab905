#pragma once
// Our own reader of animated GIFs: Qt's spends most of a preview's decoding time in per-pixel
// calls and fresh buffers, and previews are decoded for every result the picker shows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolkit/frames.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// Whether the bytes start as a GIF (87a or 89a) does.
bool is_gif(const std::uint8_t* data, std::size_t size);

// Every frame of a GIF composed onto its canvas as browsers show it (straight RGBA, transparent
// where nothing was drawn, each frame's disposal applied before the next), within `limits`; a
// failure sentence when the file is beyond a limit, ends inside a frame or its codes are broken.
// A frame whose codes stop early keeps what was drawn under the rest.
Result<std::vector<DecodedFrame>> decode_gif_frames(const std::uint8_t* data, std::size_t size, const FrameLimits& limits);

}  // namespace yurn::ui
