// Low-precision delayed tasks of the room client's network thread fall on a shared grid; the
// others keep their due times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "rtc/coalescing_thread.hpp"
#include "rtc_base/time_utils.h"

namespace {

using yurn::rtc::coalesced_delay_ms;
using yurn::rtc::CoalescingThread;
using yurn::rtc::kCoalescingGridMs;

bool on_grid(std::int64_t ms) { return ms % kCoalescingGridMs == 0; }

// True when a multiple of the grid lies in [from, to].
bool grid_point_within(std::int64_t from, std::int64_t to) {
    for (std::int64_t t = from; t <= to; ++t)
        if (on_grid(t)) return true;
    return false;
}

TEST(CoalescedDelay, RoundsTheDueTimeUpToTheGrid) {
    struct Case {
        std::int64_t now, delay, expected;
    };
    const Case cases[] = {
        {0, 0, 0},          // due on the grid: unchanged
        {0, 1, 16},         // just past a grid point: the whole grid later
        {5, 10, 11},        // due at 15 runs at 16
        {5, 11, 11},        // due at 16 exactly
        {17, 0, 15},        // due now, between grid points
        {100, -3, 12},      // a negative delay counts as none
        {-5, 0, 5},         // a clock below zero
        {-20, 3, 4},
        {1'000'000'007, 17, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("now " + std::to_string(c.now) + ", delay " + std::to_string(c.delay));
        EXPECT_EQ(coalesced_delay_ms(c.now, c.delay, 16), c.expected);
    }
    // Never early, less than one grid late, always on the grid.
    for (std::int64_t now = -40; now < 40; ++now)
        for (std::int64_t delay = 0; delay < 40; ++delay) {
            const std::int64_t d = coalesced_delay_ms(now, delay, kCoalescingGridMs);
            ASSERT_GE(d, delay);
            ASSERT_LT(d, delay + kCoalescingGridMs);
            ASSERT_TRUE(on_grid(now + d)) << now << " + " << d;
        }
}

// The thread is never started here: its queue only holds the tasks, so GetDelay tells their due
// time. Clock readings before and after bracket the moments the thread read its own.
TEST(CoalescingThread, LowPrecisionTasksAreDueOnTheGridAndHighPrecisionOnesWhenAsked) {
    {
        CoalescingThread thread;
        const std::int64_t t0 = rtc::TimeMillis();
        thread.PostDelayedTask([] {}, webrtc::TimeDelta::Millis(1));
        const int delay = thread.GetDelay();
        const std::int64_t t1 = rtc::TimeMillis();
        EXPECT_TRUE(grid_point_within(t0 + delay, t1 + delay)) << t0 << " + " << delay;
        EXPECT_GE(t1 + delay, t0 + 1);
        EXPECT_LT(t0 + delay, t1 + 1 + kCoalescingGridMs);
    }
    {
        CoalescingThread thread;
        const std::int64_t t0 = rtc::TimeMillis();
        thread.PostDelayedHighPrecisionTask([] {}, webrtc::TimeDelta::Millis(7));
        const int delay = thread.GetDelay();
        const std::int64_t t1 = rtc::TimeMillis();
        EXPECT_GE(delay, 7 - (t1 - t0));
        EXPECT_LE(delay, 7);
    }
}

TEST(CoalescingThread, ARunningThreadRunsALowPrecisionTaskNoEarlierThanItsGridPoint) {
    CoalescingThread thread;
    thread.Start();
    std::promise<std::int64_t> ran;
    const std::int64_t posted = rtc::TimeMillis();
    thread.PostDelayedTask([&] { ran.set_value(rtc::TimeMillis()); }, webrtc::TimeDelta::Millis(2));
    auto at = ran.get_future();
    ASSERT_EQ(at.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(at.get(), posted + coalesced_delay_ms(posted, 2, kCoalescingGridMs));
    thread.Stop();
}

}  // namespace
