#include "rtc/frame_scale.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "libyuv/scale.h"
#include "rtc/native_video.hpp"

namespace {

using namespace yurn::rtc;

std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& v : out) v = static_cast<std::uint8_t>(random());
    return out;
}

// The same samples as libyuv's bilinear scaling, which the encoders used for this ratio.
TEST(TwoThirds, EqualsLibyuvBilinearScaling) {
    struct Case {
        int width, height, stride;
    };
    const Case cases[] = {{1920, 1080, 1920}, {960, 540, 960}, {3, 3, 3}, {9, 6, 16}, {1923, 1083, 1980}};
    for (const Case& c : cases) {
        const int dst_width = c.width * 2 / 3;
        const int dst_height = c.height * 2 / 3;
        const auto src = noise(static_cast<std::size_t>(c.stride) * c.height, static_cast<unsigned>(c.width));
        // A stride wider than the row: what lies past the row stays untouched.
        const int dst_stride = dst_width + 5;
        std::vector<std::uint8_t> ours(static_cast<std::size_t>(dst_stride) * dst_height, 0xee);
        std::vector<std::uint8_t> theirs(ours.size(), 0xee);
        ASSERT_TRUE(scale_plane_two_thirds(src.data(), c.stride, c.width, c.height, ours.data(), dst_stride, dst_width,
                                           dst_height))
            << c.width << "x" << c.height;
        libyuv::ScalePlane(src.data(), c.stride, c.width, c.height, theirs.data(), dst_stride, dst_width, dst_height,
                           libyuv::kFilterBilinear);
        EXPECT_EQ(ours, theirs) << c.width << "x" << c.height;
    }
}

TEST(TwoThirds, OtherSizesAreLeftToTheGeneralScaler) {
    struct Case {
        const char* name;
        int width, height, dst_width, dst_height;
        bool plane, i420;
    };
    const Case cases[] = {
        {"full HD to 720p", 1920, 1080, 1280, 720, true, true},
        {"one row short", 1920, 1080, 1280, 719, false, false},
        {"the same size", 1280, 720, 1280, 720, false, false},
        {"a half", 1920, 1080, 960, 540, false, false},
        {"enlarged", 1280, 720, 1920, 1080, false, false},
        // The chroma planes of 3 x 3 are 2 x 2, and those of 2 x 2 are 1 x 1: not two thirds.
        {"chroma not two thirds", 3, 3, 2, 2, true, false},
        {"wider than any frame", 9000, 3, 6000, 2, false, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> src(static_cast<std::size_t>(c.width) * c.height, 100);
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(c.dst_width) * c.dst_height, 7);
        EXPECT_EQ(scale_plane_two_thirds(src.data(), c.width, c.width, c.height, dst.data(), c.dst_width, c.dst_width,
                                         c.dst_height),
                  c.plane)
            << c.name;
        if (!c.plane) {
            EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 7)) << c.name << ": nothing written";
        }

        I420Frame frame = I420Frame::black(c.width, c.height);
        I420Frame out = I420Frame::black(c.dst_width, c.dst_height);
        std::fill(out.y.begin(), out.y.end(), 7);
        EXPECT_EQ(scale_i420_two_thirds({frame.y.data(), frame.width, frame.u.data(), frame.chroma_width(),
                                         frame.v.data(), frame.chroma_width(), frame.width, frame.height},
                                        {out.y.data(), out.width, out.u.data(), out.chroma_width(), out.v.data(),
                                         out.chroma_width(), out.width, out.height}),
                  c.i420)
            << c.name;
        if (!c.i420) {
            EXPECT_EQ(out.y, std::vector<std::uint8_t>(out.y.size(), 7)) << c.name << ": nothing written";
        }
    }
}

// Frames scaled for sending come out as before the quick path, for every plane.
TEST(TwoThirds, ScaledFramesEqualLibyuvsForEveryPlane) {
    I420Frame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.y = noise(1920u * 1080u, 1);
    frame.u = noise(960u * 540u, 2);
    frame.v = noise(960u * 540u, 3);
    frame.timestamp_us = 1234;
    const I420Frame ours = scale_i420(frame, 1280, 720);
    I420Frame theirs = I420Frame::black(1280, 720);
    libyuv::I420Scale(frame.y.data(), 1920, frame.u.data(), 960, frame.v.data(), 960, 1920, 1080, theirs.y.data(), 1280,
                      theirs.u.data(), 640, theirs.v.data(), 640, 1280, 720, libyuv::kFilterBox);
    EXPECT_EQ(ours.width, 1280);
    EXPECT_EQ(ours.height, 720);
    EXPECT_EQ(ours.timestamp_us, 1234);
    EXPECT_EQ(ours.y, theirs.y);
    EXPECT_EQ(ours.u, theirs.u);
    EXPECT_EQ(ours.v, theirs.v);
}

}  // namespace
