#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace yurn {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesBothTimes) {
    ManualClock clock(1'700'000'000'000);
    const auto start = clock.now();
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(clock.unix_ms(), 1'700'000'001'500);
}

TEST(ManualClock, SmallStepsAddUp) {
    ManualClock clock(0);
    for (int i = 0; i < 3; ++i) clock.advance(400us);
    EXPECT_EQ(clock.unix_ms(), 1);
}

TEST(ManualClock, SetUnixMsLeavesMonotonicTimeAlone) {
    ManualClock clock(5000);
    const auto start = clock.now();
    clock.set_unix_ms(1000);
    EXPECT_EQ(clock.unix_ms(), 1000);
    EXPECT_EQ(clock.now(), start);
    clock.set_unix_ms(-20);
    EXPECT_EQ(clock.unix_ms(), 0);
}

TEST(ManualClock, ConcurrentAdvancesAreNotLost) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) clock.advance(1ms);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(clock.now() - start, 4000ms);
    EXPECT_EQ(clock.unix_ms(), 4000);
}

TEST(SystemClock, FollowsTheRealClocks) {
    const Clock& clock = system_clock();
    EXPECT_EQ(&clock, &system_clock());
    const auto wall = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const auto before = wall();
    const auto ms = clock.unix_ms();
    const auto after = wall();
    EXPECT_LE(before, ms);
    EXPECT_LE(ms, after);

    const auto steady_before = std::chrono::steady_clock::now();
    const auto now = clock.now();
    EXPECT_LE(steady_before, now);
    EXPECT_LE(now, std::chrono::steady_clock::now());
}

using Instant = std::chrono::steady_clock::time_point;
Instant at(std::chrono::steady_clock::duration since_epoch) { return Instant(since_epoch); }

TEST(NextOnGrid, IsTheFirstMultipleOfThePeriodAfterNow) {
    struct Case {
        std::chrono::steady_clock::duration now, period, expected;
    };
    const std::vector<Case> cases = {
        {500ms, 100ms, 600ms},                // woke exactly at its deadline: one period on
        {500ms + 1us, 100ms, 600ms},          // woke late: the period is kept, not stretched
        {600ms - 1ns, 100ms, 600ms},          // woke early: the same deadline again, never sooner
        {699ms, 100ms, 700ms},                // late by most of a period
        {750ms, 100ms, 800ms},                // a pass longer than the period: the next grid point, no burst
        {1230ms, 50ms, 1250ms},               // the three idle periods share their phase
        {1230ms, 100ms, 1300ms},
        {1230ms, 500ms, 1500ms},
        {-1ms, 100ms, 0ms},                   // before the epoch: the same grid
        {-100ms, 100ms, 0ms},
        {-250ms, 100ms, -200ms},
        {42ms, 0ms, 42ms},                    // no period: no wait
        {42ms, -5ms, 42ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_on_grid(at(c.now), c.period), at(c.expected))
            << "now " << c.now.count() << " ns, period " << c.period.count() << " ns";
    }
}

// Loops of 50, 100 and 500 ms that start at their own moments and wake up to 4 ms late keep their
// periods exactly and wake together: twenty instants a second in all, where their own phases would
// make 42.
TEST(NextOnGrid, LoopsThatWakeLateKeepTheirPeriodsAndShareTheirInstants) {
    const std::vector<std::chrono::milliseconds> periods = {50ms, 100ms, 100ms, 500ms};
    const std::vector<std::chrono::microseconds> starts = {1us, 17'003us, 64'999us, 333'333us};
    std::vector<Instant> instants;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        Instant deadline = next_on_grid(at(starts[i]), periods[i]);
        EXPECT_GT(deadline, at(starts[i]));
        EXPECT_LE(deadline - at(starts[i]), periods[i]);
        for (int wake = 0; wake < 40 && deadline < at(10s); ++wake) {
            const auto late = std::chrono::microseconds((wake * 977 + static_cast<int>(i) * 311) % 4000);
            const Instant next = next_on_grid(deadline + late, periods[i]);
            EXPECT_EQ(next - deadline, periods[i]) << "period " << periods[i].count() << " ms, wake " << wake;
            if (deadline >= at(1s) && deadline < at(2s)) instants.push_back(deadline);
            deadline = next;
        }
    }
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    EXPECT_EQ(instants.size(), 20u);
}

}  // namespace
}  // namespace yurn
