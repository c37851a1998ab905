// The remote-audio heartbeat on a clock of the test's own: every deadline on the 10 ms grid, and a
// stall restarts the grid instead of bursting.
#include <gtest/gtest.h>

#include <optional>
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

// The output mixes on a 10 ms beat of its own; the pulls move to kPullLead before it, a little
// each pass, and stay there.
TEST(PlayoutPuller, PullsSettleJustAheadOfTheOutputsBeat) {
    for (const auto beat_offset : {0us, 2'500us, 4'900us, 5'100us, 7'000us, 9'990us}) {
        auto clock = std::make_shared<FakeClock>();
        const auto start = clock->t;
        std::vector<PullClock::time_point> at;
        std::atomic<int> count{0};
        std::mutex done_mutex;
        std::condition_variable done;
        // The beat's latest instant before now (the output mixed then).
        auto beat = [&]() -> std::optional<PullClock::time_point> {
            const auto since = (clock->t - (start + beat_offset)) % kPullPeriod;
            return clock->t - (since < 0ns ? since + kPullPeriod : since);
        };
        PlayoutPuller puller([&] {
            at.push_back(clock->t);
            if (++count >= 60) done.notify_all();
        }, clock, beat);
        puller.start();
        {
            std::unique_lock lock(done_mutex);
            done.wait(lock, [&] { return count >= 60; });
        }
        puller.stop();
        ASSERT_GE(at.size(), 60u);
        for (std::size_t i = 1; i < 60; ++i) {
            EXPECT_GE(at[i] - at[i - 1], kPullPeriod - kPullSlew) << i;
            EXPECT_LE(at[i] - at[i - 1], kPullPeriod + kPullSlew) << i;
        }
        // Settled: each of the last pulls comes kPullLead before a mix.
        for (std::size_t i = 40; i < 60; ++i) {
            auto before = (start + beat_offset - at[i]) % kPullPeriod;
            if (before < 0ns) before += kPullPeriod;
            EXPECT_EQ(before, kPullLead) << beat_offset.count() << " us, pull " << i;
        }
    }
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
