// The remote-audio heartbeat on a clock of the test's own: every deadline on the 10 ms grid, and a
// stall restarts the grid instead of bursting.
#include <gtest/gtest.h>

#include <vector>

#include "rtc/playout_puller.hpp"

namespace {

using namespace yurn::rtc;
using namespace std::chrono_literals;

// Time moves only when the puller waits (to its deadline) or when a pull says it took long.
struct FakeClock : PullClock {
    time_point now() override { return t; }
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point deadline,
                    const bool&) override {
        deadlines.push_back(deadline);
        if (deadline > t) t = deadline;
    }
    time_point t{std::chrono::seconds(50)};
    std::vector<time_point> deadlines;
};

TEST(PlayoutPuller, PullsOnAFixedTenMillisecondGrid) {
    auto clock = std::make_shared<FakeClock>();
    const auto start = clock->t;
    std::atomic<int> count{0};
    std::vector<PullClock::time_point> at;
    std::mutex done_mutex;
    std::condition_variable done;
    auto puller = std::make_unique<PlayoutPuller>([&] {
        at.push_back(clock->t);
        clock->t += 3ms;  // the decode itself takes time: the grid must not drift by it
        if (++count >= 100) done.notify_all();
    }, clock);
    puller->start();
    {
        std::unique_lock lock(done_mutex);
        done.wait(lock, [&] { return count >= 100; });
    }
    puller->stop();
    ASSERT_GE(at.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(at[i] - start, (i + 1) * kPullPeriod) << i;
}

TEST(PlayoutPuller, AStallStartsANewGridWithoutABurst) {
    auto clock = std::make_shared<FakeClock>();
    std::vector<PullClock::time_point> at;
    std::atomic<int> count{0};
    std::mutex done_mutex;
    std::condition_variable done;
    PlayoutPuller puller([&] {
        at.push_back(clock->t);
        ++count;
        if (count == 5) clock->t += 250ms;  // the machine stalled inside this pass
        if (count >= 10) done.notify_all();
    }, clock);
    puller.start();
    {
        std::unique_lock lock(done_mutex);
        done.wait(lock, [&] { return count >= 10; });
    }
    puller.stop();
    ASSERT_GE(at.size(), 10u);
    // After the stall the passes are 10 ms apart again, starting 10 ms after it ended.
    EXPECT_EQ(at[5] - at[4], 250ms + kPullPeriod);
    for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(at[i] - at[i - 1], kPullPeriod) << i;
}

TEST(PlayoutPuller, StopEndsAWaitingThreadAtOnceOnTheRealClock) {
    std::atomic<int> pulls{0};
    PlayoutPuller puller([&] { ++pulls; });
    puller.start();
    EXPECT_TRUE(puller.running());
    puller.stop();
    EXPECT_FALSE(puller.running());
    puller.stop();  // twice is fine
}

}  // namespace
