#include "util/clock.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace yurn
