#include "media/media_preview.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace yurn {
namespace {

using namespace std::chrono_literals;

void le16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// An animated GIF on a canvas of the given size: a looping animation of 1 x 1 frames at the top
// left, red and blue by turns, each shown for its delay in hundredths of a second.
std::string animated_gif(unsigned width, unsigned height, std::vector<unsigned> delays_cs) {
    std::string out = "GIF89a";
    le16(out, width);
    le16(out, height);
    out += std::string("\x80\x00\x00", 3);                  // a global table of two colours
    out += std::string("\xFF\x00\x00\x00\x00\xFF", 6);      // red, blue
    out += std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (std::size_t i = 0; i < delays_cs.size(); ++i) {
        out += std::string("!\xF9\x04\x00", 4);
        le16(out, delays_cs[i]);
        out += std::string("\x00\x00", 2);
        out += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // LZW with two-bit codes: clear, the colour index, end.
        out += i % 2 == 0 ? std::string("\x02\x02\x44\x01\x00", 5) : std::string("\x02\x02\x4C\x01\x00", 5);
    }
    out += ';';
    return out;
}

// The start of an animated WebP whose frames never arrive.
std::string truncated_webp() {
    std::string out = "RIFF";
    out += std::string("\x00\x10\x00\x00", 4);
    out += "WEBPVP8X";
    out += std::string("\x0A\x00\x00\x00", 4);
    out += std::string("\x02\x00\x00\x00", 4);  // animated
    out += std::string("\x0F\x00\x00\x0F\x00\x00", 6);  // 16 x 16
    out += "ANIM";
    out += std::string("\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);
    out += "ANMF";
    out += std::string("\x40\x00\x00\x00\x00\x00", 6);
    return out;
}

TEST(MediaPreviewTest, FramesEndAtTheSumOfTheirDelays) {
    const Result<MediaPreview> preview = decode_media_preview(animated_gif(1, 1, {5, 10, 20}));
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_EQ(preview->frames.size(), 3u);
    EXPECT_EQ(preview->frames[0].display_time, 50ms);
    EXPECT_EQ(preview->frames[1].display_time, 150ms);
    EXPECT_EQ(preview->frames[2].display_time, 350ms);
    EXPECT_EQ(preview->total_time, 350ms);
    EXPECT_EQ(preview->total_bytes, 12u);
    EXPECT_EQ(preview->frames[0].rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(preview->frames[1].rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(MediaPreviewTest, FramesWithoutAUsableDelayShowForATenthOfASecond) {
    const Result<MediaPreview> preview = decode_media_preview(animated_gif(1, 1, {0, 1}));
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_EQ(preview->frames.size(), 2u);
    EXPECT_EQ(preview->frames[0].display_time, default_frame_delay);
    EXPECT_EQ(preview->total_time, 2 * default_frame_delay);
}

struct BadPreview {
    const char* name;
    std::string bytes;
    std::string failure;
};

class BadPreviewTest : public ::testing::TestWithParam<BadPreview> {};

TEST_P(BadPreviewTest, IsRefusedWithASentence) {
    const Result<MediaPreview> preview = decode_media_preview(GetParam().bytes);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadPreviewTest,
    ::testing::Values(
        BadPreview{"FiveThousandFrames", animated_gif(1, 1, std::vector<unsigned>(5000, 4)),
                   "The animation has too many frames."},
        BadPreview{"TwoThousandPixelsSquare", animated_gif(2000, 2000, {4, 4}), "The picture is too large."},
        BadPreview{"ThirtyThousandPixelsSquare", animated_gif(30000, 30000, {4, 4}), "The picture is too large."},
        BadPreview{"TooManyDecodedBytes", animated_gif(1000, 1000, std::vector<unsigned>(8, 4)),
                   "The animation is too large."},
        BadPreview{"TooManyBytes", animated_gif(1, 1, {4}) + std::string(max_preview_download_bytes, '\0'),
                   "The picture is too large."},
        BadPreview{"TruncatedWebp", truncated_webp(), "The picture cannot be read."},
        BadPreview{"NotAPicture", "<html>hello</html>", "The picture cannot be read."},
        BadPreview{"Empty", "", "The picture is empty."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace yurn
