#include "rtc/frame_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

namespace {

using yurn::rtc::FramePairs;

// What reached the encoder: each frame's first sample (its number here), rate and channels.
using Delivered = std::vector<std::tuple<std::int16_t, int, int>>;

void push(FramePairs& pairs, std::int16_t number, int rate, int channels, Delivered& out) {
    const std::vector<std::int16_t> frame(static_cast<std::size_t>(rate / 100 * channels), number);
    pairs.push(frame, rate, channels, [&](std::span<const std::int16_t> s, int r, int c) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(r / 100 * c));
        out.emplace_back(s.front(), r, c);
    });
}

TEST(FramePairs, FramesLeaveInOrderTwoAtATimeEachWithItsOwnFormat) {
    FramePairs pairs;
    Delivered out;
    push(pairs, 1, 48000, 1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(pairs.holding());
    push(pairs, 2, 48000, 1, out);
    EXPECT_EQ(out, (Delivered{{1, 48000, 1}, {2, 48000, 1}}));
    // The held frame keeps its own samples and format while the next one differs.
    push(pairs, 3, 16000, 2, out);
    push(pairs, 4, 48000, 1, out);
    push(pairs, 5, 48000, 1, out);
    EXPECT_EQ(out, (Delivered{{1, 48000, 1}, {2, 48000, 1}, {3, 16000, 2}, {4, 48000, 1}}));
    EXPECT_TRUE(pairs.holding());
}

TEST(FramePairs, AClearedFrameIsNeverDeliveredLater) {
    FramePairs pairs;
    Delivered out;
    push(pairs, 1, 48000, 1, out);
    pairs.clear();
    EXPECT_FALSE(pairs.holding());
    push(pairs, 2, 48000, 1, out);
    EXPECT_TRUE(out.empty());
    push(pairs, 3, 48000, 1, out);
    EXPECT_EQ(out, (Delivered{{2, 48000, 1}, {3, 48000, 1}}));
}

}  // namespace
