// The PNG writer, read back by the system's PNG decoder: every pixel comes back exactly, with and
// without alpha, for sides where the filter's row differences wrap around and for a single pixel.

#include "media/png_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/image_transfer.hpp"
#include "support/test_images.hpp"

namespace yurn {
namespace {

// Every channel changes from pixel to pixel and from row to row, up and down, so that the
// differences to the row above cover the whole byte range.
std::uint32_t busy_pixel(int x, int y, bool alpha) {
    const std::uint32_t r = static_cast<std::uint32_t>(x * 37 + y * 11) & 0xff;
    const std::uint32_t g = static_cast<std::uint32_t>((y % 2 == 0 ? 255 - x * 5 : x * 13) + y) & 0xff;
    const std::uint32_t b = static_cast<std::uint32_t>(x * y * 7 + 128) & 0xff;
    // Alpha keeps off 0, where a decoder may give any colour.
    const std::uint32_t a = alpha ? 1 + (static_cast<std::uint32_t>(x * 29 + y * 53) % 255) : 0xff;
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(PngWriter, WritesEveryPixelBackExactly) {
    struct Case {
        int width, height;
        bool alpha;
        int level;
    };
    const Case cases[] = {
        {1, 1, false, kPngFastLevel}, {1, 1, true, kPngFastLevel},  {37, 23, false, kPngFastLevel},
        {37, 23, true, kPngFastLevel}, {64, 3, false, kPngTightLevel}, {5, 80, true, kPngTightLevel},
    };
    for (const Case& c : cases) {
        // Rows padded past their pixels, as a picture's rows may be.
        const std::size_t stride = static_cast<std::size_t>(c.width + 3) * 4;
        std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(c.height), 0xee);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t p = busy_pixel(x, y, c.alpha);
                std::memcpy(rows.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, &p, 4);
            }
        const auto png = write_png(PngPixels{rows.data(), c.width, c.height, stride, c.alpha}, c.level);
        ASSERT_TRUE(png) << c.width << "x" << c.height;
        EXPECT_EQ(read_png_size(*png), (PngSize{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)}));
        const test::DecodedPicture decoded = test::decode_picture(*png);
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (decoded.at(x, y) != busy_pixel(x, y, c.alpha) && wrong++ < 3)
                    ADD_FAILURE() << c.width << "x" << c.height << " alpha " << c.alpha << " at " << x << "," << y
                                  << ": " << std::hex << decoded.at(x, y) << " for " << busy_pixel(x, y, c.alpha);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PngWriter, WritesNothingForAnEmptyPicture) {
    const std::uint32_t pixel = 0xff000000u;
    const auto* data = reinterpret_cast<const std::uint8_t*>(&pixel);
    EXPECT_FALSE(write_png(PngPixels{data, 0, 1, 4, false}));
    EXPECT_FALSE(write_png(PngPixels{data, 1, 0, 4, false}));
    EXPECT_FALSE(write_png(PngPixels{nullptr, 1, 1, 4, false}));
}

}  // namespace
}  // namespace yurn
