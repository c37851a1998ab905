#pragma once
// A PNG writer made for speed: every row after the first is stored as its difference to the row
// above (the "Up" filter), which costs a subtraction a byte and packs photographs about as well as
// choosing a filter per row, and the rows are deflated by libdeflate. Opaque pictures are written as
// 8-bit RGB, others as 8-bit RGBA with straight alpha.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace yurn {

// Pixels as 32-bit words 0xAARRGGBB (straight alpha), `stride` bytes from one row to the next.
struct PngPixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    bool alpha = false;  // false: every pixel is opaque and the alpha byte is not written
};

// Deflate levels: the fastest, and one that packs about 8 % tighter at several times the cost.
inline constexpr int kPngFastLevel = 1;
inline constexpr int kPngTightLevel = 6;

// The PNG file, or nothing when the sides are not 1 to 2^31 - 1 or the memory runs out.
std::optional<std::string> write_png(const PngPixels& pixels, int level = kPngFastLevel);

}  // namespace yurn
