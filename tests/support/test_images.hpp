#pragma once
// Picture files made by tests: real PNG, JPEG and GIF bytes of a known pattern, and PNG headers
// that claim more than they hold.

#include <cstdint>
#include <string>
#include <vector>

namespace yurn::test {

// The pattern's pixel at (x, y) of a w x h picture, as 0xAARRGGBB: red follows x, green follows y,
// blue is fixed, fully opaque.
std::uint32_t pattern_pixel(int x, int y, int w, int h);

// The pattern encoded whole, as "PNG", "JPEG" (quality 90), "webp" or "BMP" (Qt writes no GIF).
std::string pattern_file(int w, int h, const char* format = "PNG");

// The pattern as PNG stored without compression, as some writers leave it.
std::string stored_png(int w, int h);

// A PNG whose header claims w x h pixels (with a valid checksum) and whose image data is only
// `data_bytes` of deflated zeros: for pictures that must be refused before they are decoded.
std::string png_claiming(std::uint32_t w, std::uint32_t h, std::size_t data_bytes = 0);

// A picture file decoded whole: its size and its pixels as 0xAARRGGBB, rows top to bottom.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};
DecodedPicture decode_picture(const std::string& file);

// Random pixels, which no encoder can make small.
std::string noise_png(int w, int h, unsigned seed);

// An animated GIF of `frames` frames of 1 x 1 pixel.
std::string animated_gif(int frames);

}  // namespace yurn::test
