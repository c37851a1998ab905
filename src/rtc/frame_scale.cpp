#include "rtc/frame_scale.hpp"

namespace yurn::rtc {

namespace {

inline std::uint8_t near_first(int a, int b) { return static_cast<std::uint8_t>((3 * a + b + 2) >> 2); }
inline std::uint8_t near_second(int a, int b) { return static_cast<std::uint8_t>((a + 3 * b + 2) >> 2); }

}  // namespace

// Built for the vector units the machine has: the compiler vectorizes both loops (the column
// groups of three with byte shuffles), which plain x86-64 code cannot.
__attribute__((target_clones("avx2", "ssse3", "default"))) bool scale_plane_two_thirds(
    const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst, int dst_stride,
    int dst_width, int dst_height) {
    if (!two_thirds_of(src_width, src_height, dst_width, dst_height) || src_width > kTwoThirdsMaxWidth) return false;
    const int groups = src_width / 3;
    // Two rows of the source, reduced vertically.
    alignas(64) std::uint8_t rows[2][kTwoThirdsMaxWidth];
    for (int y = 0; y + 2 < src_height; y += 3) {
        const std::uint8_t* r0 = src + static_cast<std::ptrdiff_t>(y) * src_stride;
        const std::uint8_t* r1 = r0 + src_stride;
        const std::uint8_t* r2 = r1 + src_stride;
        std::uint8_t* t0 = rows[0];
        std::uint8_t* t1 = rows[1];
        for (int x = 0; x < src_width; ++x) {
            t0[x] = near_first(r0[x], r1[x]);
            t1[x] = near_second(r1[x], r2[x]);
        }
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* t = rows[k];
            std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y / 3 * 2 + k) * dst_stride;
            for (int i = 0; i < groups; ++i) {
                const int a = t[3 * i];
                const int b = t[3 * i + 1];
                const int c = t[3 * i + 2];
                d[2 * i] = near_first(a, b);
                d[2 * i + 1] = near_second(b, c);
            }
        }
    }
    return true;
}

bool scale_i420_two_thirds(const I420Planes& src, const I420WritablePlanes& dst) {
    const auto half = [](int side) { return (side + 1) / 2; };
    if (!two_thirds_of(src.width, src.height, dst.width, dst.height) ||
        !two_thirds_of(half(src.width), half(src.height), half(dst.width), half(dst.height)) ||
        src.width > kTwoThirdsMaxWidth) {
        return false;
    }
    scale_plane_two_thirds(src.y, src.stride_y, src.width, src.height, dst.y, dst.stride_y, dst.width, dst.height);
    scale_plane_two_thirds(src.u, src.stride_u, half(src.width), half(src.height), dst.u, dst.stride_u,
                           half(dst.width), half(dst.height));
    scale_plane_two_thirds(src.v, src.stride_v, half(src.width), half(src.height), dst.v, dst.stride_v,
                           half(dst.width), half(dst.height));
    return true;
}

}  // namespace yurn::rtc
