#include "audio/test_tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace yurn {
namespace {

struct Tone {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    TestToneState state;

    explicit Tone(std::uint32_t rate, std::size_t channels = 1) : state(new_test_tone_state(stop, channels, rate)) {}

    template <class T>
    std::vector<T> frames(std::size_t samples) {
        std::vector<T> buffer(samples);
        test_tone_callback(state, std::span<T>(buffer));
        return buffer;
    }
};

// The tone as a closed form in double precision: 440 Hz at 0.04 of full scale under a 30 ms fade-in
// and a 100 ms fade-out that ends at 1.8 s.
double model(std::uint64_t frame, double rate) {
    const double t = static_cast<double>(frame) / rate;
    const double fade_in = std::min(t / 0.03, 1.0);
    const double fade_out = std::clamp((1.8 - t) / 0.1, 0.0, 1.0);
    return std::sin(2.0 * std::numbers::pi * 440.0 * t) * 0.04 * fade_in * fade_out;
}

// Single-precision values of chosen frames, worked out step by step apart from this code.
struct Golden {
    std::uint32_t rate;
    std::uint64_t frame;
    std::int16_t i16;
};
constexpr Golden kGolden[] = {
    {48000, 0, 0},       {48000, 3, 0},        {48000, 100, -45},   {48000, 719, -353},
    {48000, 1439, 1220}, {48000, 1440, 1246},  {48000, 1441, 1267}, {48000, 10000, -1134},
    {48000, 20000, 1135}, {48000, 40000, -1134}, {48000, 80000, 1136}, {48000, 81599, -77},
    {48000, 85000, 330}, {48000, 86399, 0},    {48000, 86400, 0},   {48000, 90000, 0},
    {44100, 0, 0},       {44100, 441, 256},    {44100, 1323, 1246}, {44100, 1324, 1269},
    {44100, 40000, 720}, {44100, 74970, -4},   {44100, 79380, 0},
};

TEST(TestTone, GoldenI16Samples) {
    for (std::uint32_t rate : {48000u, 44100u}) {
        Tone tone(rate);
        const auto samples = tone.frames<std::int16_t>(90001);
        for (const Golden& golden : kGolden) {
            if (golden.rate != rate) continue;
            EXPECT_EQ(samples[golden.frame], golden.i16) << rate << " Hz, frame " << golden.frame;
        }
    }
}

TEST(TestTone, FollowsTheFadedSineAndEndsAt86400FramesAt48kHz) {
    Tone tone(48000);
    const auto samples = tone.frames<float>(96000);
    float hold_peak = 0.0f;
    for (std::uint64_t n = 0; n < samples.size(); ++n) {
        // The single-precision phase drifts by up to about 2e-3 rad over the tone's 1.8 s.
        ASSERT_NEAR(samples[n], model(n, 48000.0), 1e-4) << "frame " << n;
        if (n >= 86400) {
            ASSERT_EQ(samples[n], 0.0f) << "frame " << n;
        }
        // The fade-in ends after 1440 frames and the fade-out starts at frame 81600.
        if (n < 1440) {
            ASSERT_LE(std::fabs(samples[n]), 0.04 * static_cast<double>(n) / 1440.0 + 1e-6) << n;
        }
        if (n > 81600) {
            ASSERT_LE(std::fabs(samples[n]), 0.04 * static_cast<double>(86400 - n) / 4800.0 + 1e-6) << n;
        }
        if (n >= 1440 && n < 81600) hold_peak = std::max(hold_peak, std::fabs(samples[n]));
    }
    EXPECT_NEAR(hold_peak, 0.04f, 1e-5);
    EXPECT_EQ(tone.state.frame_index, 96000u);
}

TEST(TestTone, FirstFrameIsSilentInEveryFormat) {
    EXPECT_EQ(Tone(48000).frames<float>(1)[0], 0.0f);
    EXPECT_EQ(Tone(48000).frames<double>(1)[0], 0.0);
    EXPECT_EQ(Tone(48000).frames<std::int32_t>(1)[0], 0);
    EXPECT_EQ(Tone(48000).frames<std::int16_t>(1)[0], 0);
    EXPECT_EQ(Tone(48000).frames<std::uint16_t>(1)[0], 32768);
}

TEST(TestTone, SixteenBitMagnitudeStaysWithin1310) {
    Tone signed_tone(48000);
    const auto i16 = signed_tone.frames<std::int16_t>(96000);
    int peak = 0;
    for (std::int16_t sample : i16) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    EXPECT_EQ(peak, 1310);  // 0.04 × 32768 = 1310.72, truncated

    Tone unsigned_tone(48000);
    const auto u16 = unsigned_tone.frames<std::uint16_t>(96000);
    EXPECT_EQ(*std::min_element(u16.begin(), u16.end()), 32768 - 1310);
    EXPECT_EQ(*std::max_element(u16.begin(), u16.end()), 32768 + 1310);
}

// Every format carries the same single-precision value, converted on its own terms.
TEST(TestTone, FormatsCarryTheSameValue) {
    constexpr std::size_t kFrames = 4000;  // the fade-in and part of the hold
    const auto f32 = Tone(44100).frames<float>(kFrames);
    const auto f64 = Tone(44100).frames<double>(kFrames);
    const auto i32 = Tone(44100).frames<std::int32_t>(kFrames);
    const auto i16 = Tone(44100).frames<std::int16_t>(kFrames);
    const auto u16 = Tone(44100).frames<std::uint16_t>(kFrames);
    for (std::size_t n = 0; n < kFrames; ++n) {
        const double v = f32[n];
        ASSERT_EQ(f64[n], v) << n;
        ASSERT_EQ(i32[n], static_cast<std::int32_t>(std::trunc(v * 2147483648.0))) << n;
        ASSERT_EQ(i16[n], static_cast<std::int16_t>(std::trunc(v * 32768.0))) << n;
        ASSERT_EQ(u16[n], static_cast<std::uint16_t>(i16[n] + 32768)) << n;
    }
}

TEST(TestTone, EveryChannelOfAFrameCarriesTheSameValue) {
    constexpr std::size_t kChannels = 6;
    constexpr std::size_t kFrames = 3000;
    Tone six(48000, kChannels);
    const auto interleaved = six.frames<float>(kFrames * kChannels);
    const auto mono = Tone(48000).frames<float>(kFrames);
    for (std::size_t frame = 0; frame < kFrames; ++frame) {
        for (std::size_t channel = 0; channel < kChannels; ++channel) {
            ASSERT_EQ(interleaved[frame * kChannels + channel], mono[frame]) << frame << "/" << channel;
        }
    }
    EXPECT_EQ(six.state.frame_index, kFrames);
}

TEST(TestTone, ShortLastFrameCountsAsAFrame) {
    Tone stereo(48000, 2);
    const auto samples = stereo.frames<float>(2007);  // 1003 whole frames and one half frame
    const auto mono = Tone(48000).frames<float>(1004);
    EXPECT_EQ(stereo.state.frame_index, 1004u);
    EXPECT_EQ(samples[2006], mono[1003]);
    EXPECT_EQ(samples[2005], mono[1002]);
}

TEST(TestTone, PhaseCarriesOverBetweenBuffersOfDifferentLengths) {
    Tone whole(44100);
    const auto one_call = whole.frames<float>(441 + 480 + 441);
    Tone pieces(44100);
    std::vector<float> joined;
    for (std::size_t length : {441, 480, 441}) {
        const auto part = pieces.frames<float>(length);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, one_call);
    EXPECT_EQ(pieces.state.phase, whole.state.phase);
}

TEST(TestTone, StopGivesSilenceAndHoldsTheClock) {
    Tone tone(48000);
    (void)tone.frames<float>(2500);
    const std::uint64_t frame_before = tone.state.frame_index;
    const float phase_before = tone.state.phase;
    ASSERT_NE(phase_before, 0.0f);

    tone.stop->store(true);
    const auto u16 = tone.frames<std::uint16_t>(960);
    EXPECT_TRUE(std::all_of(u16.begin(), u16.end(), [](std::uint16_t s) { return s == 32768; }));
    const auto f32 = tone.frames<float>(960);
    EXPECT_TRUE(std::all_of(f32.begin(), f32.end(), [](float s) { return s == 0.0f; }));
    const auto i16 = tone.frames<std::int16_t>(960);
    EXPECT_TRUE(std::all_of(i16.begin(), i16.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(tone.state.frame_index, frame_before);
    EXPECT_EQ(tone.state.phase, phase_before);

    // Cleared again, the tone resumes where it stood.
    tone.stop->store(false);
    const auto resumed = tone.frames<float>(100);
    const auto reference = Tone(48000).frames<float>(2600);
    EXPECT_EQ(resumed, std::vector<float>(reference.begin() + 2500, reference.end()));
}

TEST(TestTone, ZeroRateGivesSilenceRatherThanNotANumber) {
    Tone tone(0);
    const auto f32 = tone.frames<float>(480);
    EXPECT_TRUE(std::all_of(f32.begin(), f32.end(), [](float s) { return s == 0.0f; }));
    const auto u16 = tone.frames<std::uint16_t>(480);
    EXPECT_TRUE(std::all_of(u16.begin(), u16.end(), [](std::uint16_t s) { return s == 32768; }));
}

TEST(TestTone, ZeroChannelsCountAsOne) {
    Tone tone(48000, 0);
    EXPECT_EQ(tone.state.channels, 1u);
    (void)tone.frames<float>(480);
    EXPECT_EQ(tone.state.frame_index, 480u);
}

}  // namespace
}  // namespace yurn
