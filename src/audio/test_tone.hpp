#pragma once
// The output test's tone: a quiet 440 Hz sine (0.04 of full scale) that fades in over 30 ms,
// holds, fades out over the last 100 ms and is silent from 1.8 s on.
//
// test_tone_callback is the data callback of the output test stream, called on the stream's own
// thread each time the device wants a buffer of interleaved samples filled; there is one overload
// per accepted sample format. The tone's clock counts the frames written, not wall time. No call
// allocates, locks or makes a system call.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace yurn {

// From here on the tone is silent.
inline constexpr std::chrono::milliseconds kTestToneLength{1800};

// The callback's private state, owned by the output test stream for its whole life.
struct TestToneState {
    // The device-test thread's stop flag; while set, buffers are silent and the clock stands.
    std::shared_ptr<const std::atomic<bool>> stop;
    // Samples per frame; at least 1.
    std::size_t channels = 1;
    // Frames written since the stream started.
    std::uint64_t frame_index = 0;
    // Hz. A rate that is not positive gives silence.
    float sample_rate = 48000.0f;
    // Radians, in [0, 2π).
    float phase = 0.0f;
};

// The state at the start of a stream with the given configuration.
TestToneState new_test_tone_state(std::shared_ptr<const std::atomic<bool>> stop, std::size_t channels,
                                  std::uint32_t sample_rate);

// Fill the whole buffer. A buffer whose length is not a multiple of the channel count ends in a
// shorter frame, which counts as one frame. Silence is 0, and 32768 in unsigned 16-bit.
void test_tone_callback(TestToneState& state, std::span<float> buffer);
void test_tone_callback(TestToneState& state, std::span<double> buffer);
void test_tone_callback(TestToneState& state, std::span<std::int32_t> buffer);
void test_tone_callback(TestToneState& state, std::span<std::int16_t> buffer);
void test_tone_callback(TestToneState& state, std::span<std::uint16_t> buffer);

}  // namespace yurn
