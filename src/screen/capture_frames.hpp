#pragma once
// Checks and conversion of captured desktop frames to what the share sends.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/native_video.hpp"
#include "screen/desktop_capture.hpp"
#include "screen/screen_capturer.hpp"
#include "util/result.hpp"

namespace yurn::screen {

// The size a frame is sent at: within 1920 x 1080 (1080 x 1920 for a portrait source), never
// enlarged; a scaled frame has even sides of at least 2.
std::pair<int, int> fit_send_size(int width, int height);

// A frame within the size limits whose rows fit in its buffer, converted to I420 and scaled to its
// send size; otherwise the sentence that ends the capture.
Result<rtc::I420Frame> desktop_frame_to_i420(const DesktopFrameView& frame);
// The same into `into`, whose planes are written over and keep their storage when the size stays.
// When `picture` is given it gets, for a frame sent at its own size, the frame's pixels as the
// interface paints them (opaque words 0xffRRGGBB, rows without padding), made in the same pass
// over the captured pixels; for a scaled frame it is left empty.
Status desktop_frame_to_i420(const DesktopFrameView& frame, rtc::I420Frame& into,
                             std::vector<std::uint8_t>* picture = nullptr);

}  // namespace yurn::screen
