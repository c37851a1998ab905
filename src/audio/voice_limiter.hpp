#pragma once
// Look-ahead peak limiter for the mixed voice block: every sample leaves 64 samples (1.33 ms)
// after it entered, and the gain has already come down far enough to keep it within 30720.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/voice_pcm.hpp"

namespace yurn {

inline constexpr std::int32_t kLimiterCeiling = 30720;
inline constexpr std::size_t kLimiterLookahead = 64;                   // samples
inline constexpr std::size_t kLimiterDelayLength = kLimiterLookahead + 1;
inline constexpr double kLimiterReleaseSamples = 9600.0;               // 0.2 s time constant

// One step of the gain's recovery, gain + (1 - gain) / 9600, for 0 < gain < 1: the double the
// division gives, worked out without dividing wherever that is safe.
double limiter_release_step(double gain);

// The gain toward a peak falls linearly, 1/64 per sample of distance, so it reaches the level the
// peak needs exactly when the peak is output, and it recovers toward 1.0 with a 9600-sample time
// constant. State lives in the object; process() neither allocates nor locks.
class VoiceLimiter {
public:
    VoiceLimiter() { reset(); }

    // Gain 1.0, empty delay line.
    void reset();

    // Takes 480 mixed samples and writes 480 limited ones, each of magnitude at most 30720.
    void process(std::span<const std::int32_t, kPcmFrameSamples> in,
                 std::span<std::int16_t, kPcmFrameSamples> out);
    // The same for a caller that has asked over_ceiling(in) already.
    void process(std::span<const std::int32_t, kPcmFrameSamples> in, std::span<std::int16_t, kPcmFrameSamples> out,
                 bool in_over_ceiling);

    // Whether any sample lies outside [-30720, 30720].
    static bool over_ceiling(std::span<const std::int32_t, kPcmFrameSamples> in);

    // Whether blocks of silence leave everything that decides later output as it is: nothing
    // loud or non-zero in the delay line, and a gain its recovery no longer moves (1.0, or the
    // value just below it where the step rounds away).
    bool at_rest() const;

    // The delay entry that is output next (0 to 64).
    std::size_t write_index() const { return write_index_; }
    double gain() const { return limiter_gain_; }
    // Mixed samples not yet output, in ring order starting at entry 0.
    const std::array<std::int32_t, kLimiterDelayLength>& delay() const { return delay_; }

private:
    bool pass_through(std::span<const std::int32_t, kPcmFrameSamples> in,
                      std::span<std::int16_t, kPcmFrameSamples> out, bool in_over_ceiling);
    // Writes the block's last 65 samples into the delay line and moves the write index past it.
    void keep_tail(std::span<const std::int32_t, kPcmFrameSamples> in);
    // Adds an entry behind the candidates from front to back (one past the newest), dropping those
    // it makes useless; returns the new back.
    std::size_t admit(std::size_t front, std::size_t back, std::uint64_t position, double headroom);

    std::size_t write_index_ = 0;
    double limiter_gain_ = 1.0;
    std::array<std::int32_t, kLimiterDelayLength> delay_{};

    // Derived from delay_, so a block costs the same whatever the look-ahead length: the number
    // of entries above the ceiling (while it is 0 every target is 1.0), and the entries that can
    // still set a target, oldest first, each with its absolute input position and its headroom
    // min(30720 / |v|, 1.0). An entry is dropped once a newer one needs at least as low a gain at
    // every later moment, so the oldest kept entry always sets the target.
    std::size_t loud_entries_ = 0;
    // Absolute input position of the next sample; it starts at 64 so that the position being
    // output is never below 0.
    std::uint64_t position_ = kLimiterLookahead;
    static constexpr std::size_t kCandidateRing = 128;  // power of two above 65
    std::array<std::uint64_t, kCandidateRing> candidate_position_{};
    std::array<double, kCandidateRing> candidate_headroom_{};
    std::size_t candidate_front_ = 0;
    std::size_t candidate_back_ = 0;  // one past the newest

    // Per-block working space, here rather than on the audio thread's stack: the sample leaving
    // the delay line and the gain for each output position, rounded together at the end.
    alignas(16) std::array<std::int32_t, kPcmFrameSamples> leaving_{};
    alignas(16) std::array<double, kPcmFrameSamples> gain_{};
};

}  // namespace yurn
