#include "application/capture_hand_off.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace yurn {
namespace {

using namespace std::chrono_literals;

PcmFrame frame_of(std::int16_t value) {
    PcmFrame frame{};
    frame.fill(value);
    return frame;
}

class CaptureHandOffTest : public testing::Test {
protected:
    ChannelPair<std::string> status = make_channel<std::string>(1);
    ManualClock clock;
    CaptureHandOff hand_off{status.sender, std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<std::uint64_t>>(4), std::make_shared<HandedOffFrameQueue>(3),
                            4};
};

TEST_F(CaptureHandOffTest, FramesArriveWithTheInstantOfTheHandOff) {
    push_captured_frame(hand_off, frame_of(1), clock);
    clock.advance(10ms);
    push_captured_frame(hand_off, frame_of(2), clock);
    auto first = hand_off.frames->try_pop();
    auto second = hand_off.frames->try_pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->frame[0], 1);
    EXPECT_EQ(second->handed_at - first->handed_at, 10ms);
}

TEST_F(CaptureHandOffTest, AFullQueueKeepsTheNewestFrames) {
    for (std::int16_t i = 1; i <= 5; ++i) push_captured_frame(hand_off, frame_of(i), clock);
    ASSERT_EQ(hand_off.frames->size(), 3u);
    EXPECT_EQ(hand_off.frames->try_pop()->frame[0], 3);
    EXPECT_EQ(hand_off.frames->try_pop()->frame[0], 4);
    EXPECT_EQ(hand_off.frames->try_pop()->frame[0], 5);
}

TEST_F(CaptureHandOffTest, ANewerCaptureOrAStopEndsDelivery) {
    hand_off.current_generation->store(5);
    push_captured_frame(hand_off, frame_of(1), clock);
    report_capture_text(hand_off, "Choose an application's audio before sharing.");
    EXPECT_TRUE(hand_off.frames->empty());
    EXPECT_FALSE(status.receiver.try_recv().has_value());

    hand_off.current_generation->store(4);
    hand_off.stop->store(true);
    push_captured_frame(hand_off, frame_of(1), clock);
    EXPECT_TRUE(hand_off.frames->empty());
}

TEST_F(CaptureHandOffTest, ATextOfferedWhileThePreviousIsUnreadIsDropped) {
    report_capture_text(hand_off, "first");
    report_capture_text(hand_off, "second");
    EXPECT_EQ(*status.receiver.try_recv().value, "first");
    EXPECT_FALSE(status.receiver.try_recv().has_value());

    status.receiver.close();
    report_capture_text(hand_off, "nobody reads this");
}

}  // namespace
}  // namespace yurn
