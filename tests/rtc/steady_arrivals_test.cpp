// The receive jitter buffer's target delay when our pulls come late and when packets do, on a
// simulated clock: 20 ms Opus packets, pulls of 10 ms, and the library's NetEq ticks counted by
// those pulls as its GetAudio counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "rtc/steady_arrivals.hpp"
#include "system_wrappers/include/clock.h"

namespace {

using yurn::rtc::SteadyArrivalsControllerFactory;

constexpr int kPacketMs = 20;
constexpr int kSamplesPerMs = 48;

struct Outcome {
    int max_target_ms = 0;     // over the last 10 s
    int max_arrival_delay_ms = 0;
};

// 20 s in 1 ms steps. `late_pull(n)`: how late pull n starts (the puller catches up after it, so
// pulls are never lost); `late_packet(k)`: how late packet k leaves the network.
Outcome simulate(const std::function<int(int)>& late_pull, const std::function<int(int)>& late_packet) {
    webrtc::SimulatedClock clock(webrtc::Timestamp::Millis(1'000'000));
    webrtc::TickTimer pulls;  // the jitter buffer's own count: one tick per 10 ms pulled
    webrtc::NetEqController::Config config;
    config.allow_time_stretching = true;
    config.enable_rtx_handling = false;
    config.max_packets_in_buffer = 200;
    config.base_min_delay_ms = 0;
    config.tick_timer = &pulls;
    config.clock = &clock;
    auto controller = SteadyArrivalsControllerFactory().CreateNetEqController(config);
    controller->SetSampleRate(48000, 480);

    constexpr int kRunMs = 20'000;
    Outcome run;
    int next_pull = 0, next_packet = 0, last_pull_at = 0;
    for (int now = 0; now < kRunMs; ++now) {
        while (next_packet * kPacketMs + late_packet(next_packet) <= now) {
            webrtc::NetEqController::PacketArrivedInfo info{};
            info.packet_length_samples = kPacketMs * kSamplesPerMs;
            info.main_timestamp = static_cast<uint32_t>(next_packet * kPacketMs * kSamplesPerMs);
            info.main_sequence_number = static_cast<uint16_t>(next_packet);
            if (auto delay = controller->PacketArrived(48000, true, info))
                run.max_arrival_delay_ms = std::max(run.max_arrival_delay_ms, *delay);
            ++next_packet;
        }
        // A late pull holds back the pulls due behind it; then they run one after another.
        for (;;) {
            const int at = std::max(next_pull * 10 + late_pull(next_pull), last_pull_at);
            if (at > now) break;
            pulls.Increment();
            last_pull_at = at;
            ++next_pull;
        }
        if (now >= kRunMs / 2 && now % 10 == 0) run.max_target_ms = std::max(run.max_target_ms, controller->TargetLevelMs());
        clock.AdvanceTimeMilliseconds(1);
    }
    return run;
}

int on_time(int) { return 0; }

TEST(SteadyArrivals, LatePullsDoNotRaiseTheTargetForPacketsThatCameOnTime) {
    // A busy machine: one pull in seven starts 25 ms late, one in 50 starts 60 ms late.
    const Outcome run = simulate([](int n) { return n % 50 == 0 ? 60 : n % 7 == 0 ? 25 : 0; }, on_time);
    EXPECT_EQ(run.max_target_ms, kPacketMs);
    EXPECT_LE(run.max_arrival_delay_ms, 10);  // no more than one tick of rounding
}

TEST(SteadyArrivals, PacketsThatComeLateStillRaiseIt) {
    struct Case {
        const char* name;
        std::function<int(int)> late_pull;
    } cases[] = {{"pulls on time", on_time}, {"pulls late", [](int n) { return n % 7 == 0 ? 25 : 0; }}};
    for (const auto& c : cases) {
        // One packet in ten is held 45 ms in the network.
        const Outcome run = simulate(c.late_pull, [](int k) { return k % 10 == 5 ? 45 : 0; });
        EXPECT_GE(run.max_arrival_delay_ms, 40) << c.name;
        EXPECT_GE(run.max_target_ms, 40) << c.name;
    }
}

}  // namespace
