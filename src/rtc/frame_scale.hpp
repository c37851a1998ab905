#pragma once
// Reduction of 8-bit planes to exactly two thirds of their size, the ratio between a 1920 x 1080
// share and its 1280 x 720 layer. libyuv reaches every ratio but 3/4, 1/2, 3/8 and 1/4 through a
// general column filter that steps one pixel at a time, which took about 2.5 ms per 1080p frame
// on the encoder's thread; this gives the same values in a fifth of the time.

#include <cstdint>

namespace yurn::rtc {

// True when the destination sides are exactly two thirds of the source's (both at least 2).
constexpr bool two_thirds_of(int src_width, int src_height, int dst_width, int dst_height) {
    return dst_width >= 2 && dst_height >= 2 && 2 * src_width == 3 * dst_width && 2 * src_height == 3 * dst_height;
}

inline constexpr int kTwoThirdsMaxWidth = 8192;

// Bilinear reduction of a plane to two thirds of its size: each output sample lies a quarter of
// the way into a pair of source samples, weighted 3:1 or 1:3 with rounding, rows first, exactly
// as libyuv's bilinear scaling samples this ratio. Writes nothing and returns false unless the
// sizes are two_thirds_of each other and the source is at most kTwoThirdsMaxWidth wide.
bool scale_plane_two_thirds(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
                            int dst_stride, int dst_width, int dst_height);

// The three planes of an I420 picture (chroma planes of half its sides, rounded up).
struct I420Planes {
    const std::uint8_t* y;
    int stride_y;
    const std::uint8_t* u;
    int stride_u;
    const std::uint8_t* v;
    int stride_v;
    int width;
    int height;
};
struct I420WritablePlanes {
    std::uint8_t* y;
    int stride_y;
    std::uint8_t* u;
    int stride_u;
    std::uint8_t* v;
    int stride_v;
    int width;
    int height;
};

// All three planes at two thirds, or nothing written and false when one of them is not exactly
// two thirds of its source (the caller scales another way).
bool scale_i420_two_thirds(const I420Planes& src, const I420WritablePlanes& dst);

}  // namespace yurn::rtc
