#include "screen/capture_frames.hpp"

#include <algorithm>

#include "libyuv/convert.h"

namespace yurn::screen {

std::pair<int, int> fit_send_size(int width, int height) {
    const bool portrait = width < height;
    const int max_width = portrait ? capture_fit_height : capture_fit_width;
    const int max_height = portrait ? capture_fit_width : capture_fit_height;
    if (width <= max_width && height <= max_height) return {width, height};
    // In whole numbers, so that the limiting side comes out exactly at its limit.
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const auto even = [](std::int64_t side) { return std::max(2, static_cast<int>(side) & ~1); };
    if (w * max_height >= h * max_width) return {even(max_width), even(h * max_width / w)};
    return {even(w * max_height / h), even(max_height)};
}

Result<rtc::I420Frame> desktop_frame_to_i420(const DesktopFrameView& frame) {
    const int width = frame.width;
    const int height = frame.height;
    const auto side_ok = [](int side) {
        return side >= static_cast<int>(capture_min_side) && side <= static_cast<int>(capture_max_side);
    };
    if (!side_ok(width) || !side_ok(height) ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > capture_max_pixels) {
        return fail(capture_too_large_text);
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    if (frame.data == nullptr || frame.stride < 0 || static_cast<std::size_t>(frame.stride) < row_bytes ||
        frame.size < static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(height - 1) + row_bytes) {
        return fail(capture_invalid_frame_text);
    }
    rtc::I420Frame full;
    full.width = width;
    full.height = height;
    full.y.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto chroma = static_cast<std::size_t>(full.chroma_width()) * static_cast<std::size_t>(full.chroma_height());
    full.u.resize(chroma);
    full.v.resize(chroma);
    // libyuv's "ARGB" is B, G, R, A in memory order, as the capturer gives it.
    libyuv::ARGBToI420(frame.data, frame.stride, full.y.data(), width, full.u.data(), full.chroma_width(),
                       full.v.data(), full.chroma_width(), width, height);
    const auto [send_width, send_height] = fit_send_size(width, height);
    if (send_width == width && send_height == height) return full;
    return rtc::scale_i420(full, send_width, send_height);
}

}  // namespace yurn::screen
