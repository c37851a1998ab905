// How the streams of one application are mixed into the recording.

#include <gtest/gtest.h>

#include "audio/application_recorder.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

struct Out {
    std::vector<std::vector<std::int16_t>> packets;
    std::vector<bool> discontinuous;
};

PacketHandler into(Out& out) {
    return [&out](const RecordedPacket& p) {
        out.packets.emplace_back(p.samples.begin(), p.samples.end());
        out.discontinuous.push_back(p.discontinuity);
    };
}

std::vector<std::int16_t> filled(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

const Instant t0 = Instant{} + 1h;

TEST(StreamMix, StreamsInStepAreSummedWithSaturation) {
    StreamMix mix;
    Out out;
    std::vector<std::int16_t> first = {1000, 1000, -30000, 7};
    mix.add(1, first, t0);
    mix.add(2, std::vector<std::int16_t>{32000, 31000, -5000, 8}, t0);
    mix.add(3, std::vector<std::int16_t>{-200, 2000, 0, 9}, t0);
    mix.hand_over(t0, into(out));
    ASSERT_EQ(out.packets.size(), 1u);
    // The sum is clipped once, not after each stream (32,800 is over the top whatever the order).
    EXPECT_EQ(out.packets[0], (std::vector<std::int16_t>{32767, 32767, -32768, 24}));
    EXPECT_FALSE(out.discontinuous[0]);
}

TEST(StreamMix, AStreamBehindHoldsTheOthersBackUntilItFallsQuiet) {
    StreamMix mix;
    Out out;
    mix.add(1, filled(480, 1), t0);
    mix.add(2, filled(240, 2), t0);
    mix.hand_over(t0, into(out));  // only what both have
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.packets[0], filled(240, 3));

    mix.hand_over(t0 + 10ms, into(out));  // stream 2 has nothing yet but is still delivering
    EXPECT_EQ(out.packets.size(), 1u);

    // Quiet for longer than the hold-back: stream 1 goes on alone.
    mix.add(1, filled(480, 1), t0 + 41ms);
    mix.hand_over(t0 + 41ms, into(out));
    ASSERT_EQ(out.packets.size(), 2u);
    EXPECT_EQ(out.packets[1], filled(720, 1));
}

TEST(StreamMix, AStreamFarAheadLosesItsOldestAndTheNextPacketSaysSo) {
    StreamMix mix;
    Out out;
    mix.add(1, filled(kMaxStreamLead, 1), t0);
    mix.add(1, filled(480, 5), t0);
    mix.add(2, filled(480, 0), t0);
    mix.hand_over(t0, into(out));
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.packets[0], filled(480, 1));  // 480 of the oldest went
    EXPECT_TRUE(out.discontinuous[0]);
    mix.add(2, filled(480, 0), t0);
    mix.hand_over(t0, into(out));
    EXPECT_FALSE(out.discontinuous[1]);
}

TEST(StreamMix, ARemovedStreamNoLongerCountsAndALossIsToldOnce) {
    StreamMix mix;
    Out out;
    mix.add(1, filled(480, 7), t0);
    mix.add(2, filled(100, 7), t0);
    mix.remove(2);
    mix.mark_lost(1);
    mix.add_silence(1, 480, t0);
    mix.hand_over(t0, into(out));
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.packets[0].size(), 960u);
    EXPECT_EQ(out.packets[0][479], 7);
    EXPECT_EQ(out.packets[0][480], 0);
    EXPECT_TRUE(out.discontinuous[0]);
    mix.add(1, filled(480, 7), t0);
    mix.hand_over(t0, into(out));
    EXPECT_FALSE(out.discontinuous[1]);
}

}  // namespace
}  // namespace yurn
