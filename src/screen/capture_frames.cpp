#include "screen/capture_frames.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

void opaque_words(const std::uint8_t* src, std::uint8_t* dst, std::size_t count) {
    for (std::size_t x = 0; x < count; ++x) {
        std::uint32_t word;
        std::memcpy(&word, src + x * 4, 4);
        word |= 0xff000000U;
        std::memcpy(dst + x * 4, &word, 4);
    }
}

// Rows [first, end) of the capturer's words 0x??RRGGBB as opaque words: only the unused top byte
// needs setting. The picture (8 MB at 1920 x 1080) is streamed past the cache: the interface
// reads it only later, and plain stores would first read in every line they write.
void rows_to_xrgb32(const DesktopFrameView& frame, int first, int end, std::uint8_t* out) {
    static_assert(std::endian::native == std::endian::little);
    const auto width = static_cast<std::size_t>(frame.width);
    for (int y = first; y < end; ++y) {
        const std::uint8_t* src = frame.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.stride);
        std::uint8_t* dst = out + static_cast<std::size_t>(y) * width * 4;
#if defined(__SSE2__)
        std::size_t x = 0;
        // Words up to the first 16-byte boundary of the row (the picture's words are 4-aligned).
        while (x < width && (reinterpret_cast<std::uintptr_t>(dst + x * 4) & 15U) != 0) {
            opaque_words(src + x * 4, dst + x * 4, 1);
            ++x;
        }
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000U));
        for (; x + 4 <= width; x += 4) {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_or_si128(words, opaque));
        }
        opaque_words(src + x * 4, dst + x * 4, width - x);
#else
        opaque_words(src, dst, width);
#endif
    }
#if defined(__SSE2__)
    // Streamed stores are not ordered with the later release that hands the picture on.
    _mm_sfence();
#endif
}

// Rows converted at a time when the picture is made beside the planes: a band of a 1920-pixel
// frame (120 KB) is still in the cache for the second pass over it.
constexpr int kBandRows = 16;

}  // namespace

Status desktop_frame_to_i420(const DesktopFrameView& frame, rtc::I420Frame& into, std::vector<std::uint8_t>* picture) {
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
    const auto [send_width, send_height] = fit_send_size(width, height);
    const bool scaled = send_width != width || send_height != height;
    rtc::I420Frame full;
    rtc::I420Frame& target = scaled ? full : into;
    target.width = width;
    target.height = height;
    target.y.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int chroma_width = target.chroma_width();
    const auto chroma = static_cast<std::size_t>(chroma_width) * static_cast<std::size_t>(target.chroma_height());
    target.u.resize(chroma);
    target.v.resize(chroma);
    if (picture && scaled) picture->clear();
    if (picture && !scaled) picture->resize(row_bytes * static_cast<std::size_t>(height));
    // Bands of an even number of rows, so that each band's chroma rows are its own.
    const int band = picture && !scaled ? kBandRows : height;
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        const auto chroma_row = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(chroma_width);
        // libyuv's "ARGB" is B, G, R, A in memory order, as the capturer gives it.
        libyuv::ARGBToI420(frame.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.stride),
                           frame.stride, target.y.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                           width, target.u.data() + chroma_row, chroma_width, target.v.data() + chroma_row,
                           chroma_width, width, rows);
        if (picture && !scaled) rows_to_xrgb32(frame, y, y + rows, picture->data());
    }
    if (scaled) into = rtc::scale_i420(full, send_width, send_height);
    return {};
}

Result<rtc::I420Frame> desktop_frame_to_i420(const DesktopFrameView& frame) {
    rtc::I420Frame out;
    if (Status converted = desktop_frame_to_i420(frame, out); !converted) return fail(converted.error());
    return out;
}

}  // namespace yurn::screen
