#pragma once
// Turning a downloaded GIF or meme preview into the frames the picker and the chat animate.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/media_types.hpp"
#include "util/result.hpp"

namespace yurn {

inline constexpr std::size_t max_preview_download_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t max_preview_frames = 300;
inline constexpr std::uint64_t max_preview_frame_pixels = 1024 * 1024;
inline constexpr std::uint64_t max_preview_decoded_bytes = 24 * 1024 * 1024;
// What a frame without a usable delay is shown for, as browsers do.
inline constexpr std::chrono::milliseconds default_frame_delay{100};

// The preview's frames with the time each one ends, counted from the start; a failure sentence when
// the file is beyond the bounds above, truncated or not a picture.
Result<MediaPreview> decode_media_preview(std::string_view bytes);

}  // namespace yurn
