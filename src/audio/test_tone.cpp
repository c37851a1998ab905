#include "audio/test_tone.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace yurn {
namespace {

// All tone arithmetic is single precision.
constexpr float kPhaseNumerator = 2764.6016f;  // 2π × 440 Hz
constexpr float kPhaseWrap = 6.2831855f;       // 2π
constexpr float kAmplitude = 0.04f;
constexpr float kFadeInSeconds = 0.03f;
constexpr float kFadeOutSeconds = 0.1f;
constexpr float kEndSeconds = std::chrono::duration<float>(kTestToneLength).count();

template <class T>
T silence() {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return 32768;
    } else {
        return T{};
    }
}

std::int16_t to_i16(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
}

template <class T>
T to_sample(float v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        if (std::isnan(v)) return 0;
        const float scaled = v * 2147483648.0f;
        // 2^31 is exact in float; anything at or beyond it saturates.
        if (scaled >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
        if (scaled <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(scaled);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return to_i16(v);
    } else {
        static_assert(std::is_same_v<T, std::uint16_t>);
        return static_cast<std::uint16_t>(static_cast<int>(to_i16(v)) + 32768);
    }
}

template <class T>
void fill_tone(TestToneState& state, std::span<T> buffer) {
    const bool stopped = state.stop && state.stop->load(std::memory_order_relaxed);
    // A rate that is not positive would turn the clock into NaN; such a stream gets silence.
    if (stopped || !(state.sample_rate > 0.0f)) {
        std::fill(buffer.begin(), buffer.end(), silence<T>());
        return;
    }

    const std::size_t channels = std::max<std::size_t>(state.channels, 1);
    const float rate = state.sample_rate;
    const float increment = kPhaseNumerator / rate;
    std::uint64_t frame = state.frame_index;
    float phase = state.phase;

    // One sine per frame, copied to every channel; the frame's sample uses the clock and phase
    // before its advance, so a stream's first frame is silent.
    for (std::size_t start = 0; start < buffer.size(); start += channels) {
        const float t = static_cast<float>(frame) / rate;
        const float fade_in = std::min(t / kFadeInSeconds, 1.0f);
        const float fade_out = std::clamp((kEndSeconds - t) / kFadeOutSeconds, 0.0f, 1.0f);
        const float value = std::sin(phase) * kAmplitude * fade_out * fade_in;
        const T sample = to_sample<T>(value);
        const std::size_t width = std::min(channels, buffer.size() - start);
        std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(start), width, sample);
        phase = std::fmod(phase + increment, kPhaseWrap);
        ++frame;
    }

    state.frame_index = frame;
    state.phase = phase;
}

}  // namespace

TestToneState new_test_tone_state(std::shared_ptr<const std::atomic<bool>> stop, std::size_t channels,
                                  std::uint32_t sample_rate) {
    TestToneState state;
    state.stop = std::move(stop);
    state.channels = std::max<std::size_t>(channels, 1);
    state.sample_rate = static_cast<float>(sample_rate);
    return state;
}

void test_tone_callback(TestToneState& state, std::span<float> buffer) { fill_tone(state, buffer); }
void test_tone_callback(TestToneState& state, std::span<double> buffer) { fill_tone(state, buffer); }
void test_tone_callback(TestToneState& state, std::span<std::int32_t> buffer) { fill_tone(state, buffer); }
void test_tone_callback(TestToneState& state, std::span<std::int16_t> buffer) { fill_tone(state, buffer); }
void test_tone_callback(TestToneState& state, std::span<std::uint16_t> buffer) { fill_tone(state, buffer); }

}  // namespace yurn
