#include "audio/voice_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace yurn {
namespace {

using Block = std::array<std::int32_t, kPcmFrameSamples>;

// The limiter as plainly as it can be written: a 65-entry ring and a full search per sample.
struct ReferenceLimiter {
    std::size_t index = 0;
    double gain = 1.0;
    std::array<std::int32_t, 65> delay{};

    std::int16_t step(std::int32_t x) {
        delay[(index + 64) % 65] = x;
        double target = 1.0;
        for (std::size_t d = 0; d <= 64; ++d) {
            const double v = std::fabs(static_cast<double>(delay[(index + d) % 65]));
            const double need = std::min(30720.0 / std::max(v, 1.0), 1.0) + static_cast<double>(d) / 64.0;
            target = std::min(target, need);
        }
        gain = std::min(gain + (1.0 - gain) / 9600.0, target);
        const double y = std::clamp(std::round(static_cast<double>(delay[index]) * gain), -32768.0, 32767.0);
        index = (index + 1) % 65;
        return static_cast<std::int16_t>(y);
    }
};

Block constant_block(std::int32_t value) {
    Block block;
    block.fill(value);
    return block;
}

PcmFrame run(VoiceLimiter& limiter, const Block& in) {
    PcmFrame out{};
    limiter.process(in, out);
    return out;
}

TEST(VoiceLimiter, OutputsEachSampleSixtyFourSamplesLater) {
    VoiceLimiter limiter;
    Block in{};
    in[0] = 1234;
    in[450] = -5000;
    const PcmFrame first = run(limiter, in);
    const PcmFrame second = run(limiter, Block{});

    for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(first[k], 0) << k;
    EXPECT_EQ(first[64], 1234);
    EXPECT_EQ(second[34], -5000);  // 450 + 64 - 480
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 479);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0), 479);
    EXPECT_EQ(limiter.write_index(), (2 * 480) % 65);
    EXPECT_EQ(limiter.gain(), 1.0);
}

// A single peak of twice the ceiling over a steady 1000: the gain falls 1/64 per sample over the
// 32 samples before the peak, the peak leaves at exactly 30720, and the gain then recovers.
TEST(VoiceLimiter, AttackRampsDownLinearlyBeforeAPeak) {
    VoiceLimiter limiter;
    Block in = constant_block(1000);
    in[200] = 61440;  // needs gain 0.5; output position 264
    const PcmFrame out = run(limiter, in);

    struct Case {
        std::size_t distance;  // samples before the peak leaves
        std::int16_t expected;
    };
    const Case cases[] = {
        {64, 1000}, {40, 1000}, {32, 1000},  // 0.5 + d/64 >= 1: untouched
        {31, 984},                           // 0.984375
        {24, 875},                           // 0.875
        {16, 750},                           // 0.75
        {8, 625},                            // 0.625
        {1, 516},                            // 0.515625 -> 515.625
        {0, 30720},                          // 61440 * 0.5
    };
    for (const Case& c : cases) EXPECT_EQ(out[264 - c.distance], c.expected) << "distance " << c.distance;

    // Release: the first sample after the peak is at 0.5 + 0.5/9600.
    EXPECT_EQ(out[265], 500);
    EXPECT_NEAR(limiter.gain(), 1.0 - 0.5 * std::pow(1.0 - 1.0 / 9600.0, 479 - 264), 1e-12);
}

TEST(VoiceLimiter, ReleaseHasTimeConstantOf9600Samples) {
    VoiceLimiter limiter;
    Block in = constant_block(0);
    in[0] = 61440;  // leaves at position 64 with gain 0.5
    run(limiter, in);
    // 479 - 64 release steps in the first block, then 20 blocks of 480 (9600 samples, 0.2 s).
    PcmFrame out{};
    for (int block = 0; block < 20; ++block) out = run(limiter, constant_block(10000));
    const double expected = 1.0 - 0.5 * std::pow(1.0 - 1.0 / 9600.0, 415 + 9600);
    EXPECT_NEAR(limiter.gain(), expected, 1e-12);
    EXPECT_NEAR(expected, 1.0 - 0.5 / std::exp(1.0), 0.01);  // about 63 % of the way back
    EXPECT_EQ(out[479], static_cast<std::int16_t>(std::round(10000.0 * limiter.gain())));
}

struct SignalCase {
    std::string name;
    std::function<std::int32_t(std::size_t)> sample;  // by absolute sample index
};

// Bit-exact agreement with the plain reference over signals that exercise the attack, the
// release, sustained overload, the ceiling boundary and the 32-bit extremes.
TEST(VoiceLimiter, MatchesPlainReference) {
    std::uint32_t seed = 12345;
    const auto noise = [&seed](std::size_t) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::int32_t>(static_cast<std::int64_t>(seed % 400001u) - 200000);
    };
    std::vector<SignalCase> cases = {
        {"silence", [](std::size_t) { return 0; }},
        {"at ceiling", [](std::size_t) { return 30720; }},
        {"just over ceiling", [](std::size_t n) { return n % 2 == 0 ? 30721 : -30721; }},
        {"square 60000", [](std::size_t n) { return (n / 50) % 2 == 0 ? 60000 : -60000; }},
        {"burst then quiet", [](std::size_t n) { return n < 700 ? 90000 : 3000; }},
        {"sparse spikes", [](std::size_t n) { return n % 97 == 0 ? 100000 : 500; }},
        {"int32 extremes",
         [](std::size_t n) {
             return n % 3 == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
         }},
        {"noise", noise},
        {"rising ramp", [](std::size_t n) { return static_cast<std::int32_t>(n * 60); }},
        {"slow loud sine",
         [](std::size_t n) { return static_cast<std::int32_t>(std::lround(80000.0 * std::sin(0.003 * n))); }},
    };
    // One isolated peak each, so the attack before it shows wherever it falls in the ring.
    for (std::size_t at : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 129u, 450u, 1000u}) {
        cases.push_back({"peak at " + std::to_string(at),
                         [at](std::size_t n) { return n == at ? -90000 : 1000; }});
    }
    // A lone peak so little over the ceiling that the gain has not moved by the end of its block,
    // in the last 50 samples of a quiet block: the next quiet block must not pass straight through.
    for (std::size_t at : {430u, 470u, 479u}) {
        for (std::int32_t peak : {30721, -30800, 31500}) {
            cases.push_back({"lone peak " + std::to_string(peak) + " at " + std::to_string(at),
                             [at, peak](std::size_t n) { return n == at ? peak : 1000; }});
        }
    }
    for (const SignalCase& c : cases) {
        VoiceLimiter limiter;
        ReferenceLimiter reference;
        std::size_t n = 0;
        for (int block = 0; block < 8; ++block) {
            Block in;
            for (auto& v : in) v = c.sample(n++);
            const PcmFrame out = run(limiter, in);
            for (std::size_t k = 0; k < kPcmFrameSamples; ++k) {
                ASSERT_EQ(out[k], reference.step(in[k])) << c.name << " block " << block << " sample " << k;
                ASSERT_LE(std::abs(out[k]), kLimiterCeiling) << c.name;
            }
            ASSERT_EQ(limiter.gain(), reference.gain) << c.name << " block " << block;
            ASSERT_EQ(limiter.write_index(), reference.index) << c.name;
        }
    }
}

// The recovery step must be the division's double. The gains first in the table are ones where
// (1 - g) times the reciprocal of 9600, added to g, rounds to the neighbouring double, in each
// binade the step has a shortcut for: the product's sum lies exactly on a midpoint, or (the
// second pair in each of the upper two) 2^-68 or 2^-67 short of one. Then the binades' edges,
// next to 1.0, and a gain too small for the shortcuts.
TEST(VoiceLimiter, ReleaseStepIsTheDivisionWhereTheProductRoundsTheOtherWay) {
    const double gains[] = {
        0x1.70a0108bd434p-1,  0x1.6fba8fa0d1d4p-1,  0x1.796302981de4p-1,  0x1.76b826fa8864p-1,   // (0.5, 1]
        0x1.1ace21ff407c2p-2, 0x1.ec1a8ea03204p-2,  0x1.d118d9405aa4p-2,  0x1.b5098b676924p-2,   // (0.25, 0.5]
        0x1.08938c14cb2c4p-3, 0x1.f20cd961570c4p-3, 0x1.4d368fc496d45p-3,                         // (0.125, 0.25]
        0.5, std::nextafter(0.5, 1.0), std::nextafter(0.5, 0.0), 0.25, std::nextafter(0.25, 0.0), 0.125,
        std::nextafter(0.125, 0.0), std::nextafter(1.0, 0.0), 1e-5,
    };
    for (const double g : gains) EXPECT_EQ(limiter_release_step(g), g + (1.0 - g) / 9600.0) << std::hexfloat << g;
}

TEST(VoiceLimiter, ResetForgetsDelayLineAndGain) {
    VoiceLimiter limiter;
    run(limiter, constant_block(100000));
    ASSERT_LT(limiter.gain(), 1.0);
    limiter.reset();
    EXPECT_EQ(limiter.gain(), 1.0);
    EXPECT_EQ(limiter.write_index(), 0u);
    EXPECT_TRUE(std::all_of(limiter.delay().begin(), limiter.delay().end(), [](std::int32_t v) { return v == 0; }));
    // Nothing of the loud block comes out, and a quiet block passes at unity.
    const PcmFrame out = run(limiter, constant_block(700));
    for (std::size_t k = 0; k < 64; ++k) ASSERT_EQ(out[k], 0);
    for (std::size_t k = 64; k < kPcmFrameSamples; ++k) ASSERT_EQ(out[k], 700);
}

}  // namespace
}  // namespace yurn
