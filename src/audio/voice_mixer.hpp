#pragma once
// Turns one playback set into one 10 ms block for the speakers: the direct queue at unity gain,
// the seven slots with their volume, mute, the master volume and optional voice leveling, every
// gain change ramped across the block, summed in 32 bits and brought under 30720 by the
// look-ahead limiter.
//
// The mixer lives in the output stream's callback state and belongs to that one stream thread.
// mix_remote_audio allocates nothing, takes no lock and makes no system call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/voice_limiter.hpp"
#include "audio/voice_pcm.hpp"
#include "audio/voice_remote.hpp"

namespace yurn {

// Automatic voice leveling of one slot: lifts quiet talkers toward an RMS of 2300, never by more
// than 2x and never below unity, and falls back to unity after half a second of silence.
struct LevelState {
    double speech_level = 0.0;       // smoothed RMS of speech blocks, 16-bit sample units
    double level_gain = 1.0;         // between 1.0 and 2.0
    std::uint16_t speech_blocks = 0; // consecutive blocks with RMS >= 200, saturating
    std::uint16_t quiet_blocks = 0;  // consecutive blocks with RMS < 200, saturating
};

inline constexpr double kLevelSpeechRms = 200.0;
inline constexpr double kLevelTargetRms = 2300.0;
inline constexpr std::uint16_t kLevelWarmupBlocks = 19;  // speech blocks at unity target
inline constexpr std::uint16_t kLevelQuietHoldBlocks = 50;
inline constexpr double kLevelMaxGain = 2.0;
inline constexpr double kLevelSpeechSmoothing = 0.03;
inline constexpr double kLevelRiseRate = 0.01;
inline constexpr double kLevelFallRate = 0.25;
inline constexpr double kLevelQuietRelease = 0.02;

// Feeds one block of a slot to its leveling state and returns the gain to apply to it.
double level_block(LevelState& state, std::span<const std::int16_t, kPcmFrameSamples> samples);

// The two values the set's mix_settings word carries.
struct MixSettings {
    double master = 1.0;  // 4.0 at 100 %, 8.0 at 200 %; 1.0 until the word is written
    bool leveling = false;
};

// Master = percent * 4 / 100 once bit 0 is set; percents above 200 count as 200. Leveling is bit 1
// whether or not bit 0 is set.
MixSettings decode_mix_settings(std::uint64_t word);

// A slot's volume factor: 0 when muted, else percent / 100 with percents above 200 counting as
// 200. A word with any bit above the mute bit set is not one the owner writes; it is played as
// muted rather than guessed at.
double decode_volume(std::uint64_t word);
inline constexpr std::uint64_t kVolumeReservedBits = ~(kVolumePercentMask | kVolumeMutedBit);

// How many products the mixer works out at once. Every width gives the same sums, bit for bit;
// the mixer uses the widest the processor offers.
// FourFused is Four with the ramp's division done by fused multiply-adds, which give the same
// quotients.
enum class MixLanes : std::uint8_t { Scalar, Two, Four, FourFused };
MixLanes widest_mix_lanes();
// acc[k] += samples[k] * gain rounded half away from zero, the gain moving from prev to next
// across the block: prev + (next - prev) * (k + 1) / 480 for sample k, exactly next for the last.
// A width the processor lacks falls back to a narrower one.
void add_ramped_block(std::array<std::int32_t, kPcmFrameSamples>& acc,
                      std::span<const std::int16_t, kPcmFrameSamples> samples, double prev, double next,
                      MixLanes lanes);

// Jitter buffer entries 0 to 6 read the slots; this one reads the set's direct queue.
inline constexpr std::size_t kDirectJitterEntry = kPlaybackSlots;

struct VoiceMixer {
    // Per slot, the slot_generation seen at the last block.
    std::array<std::uint64_t, kPlaybackSlots> slot_seen{};
    VoiceLimiter limiter;
    // The set's reset_generation this state belongs to.
    std::uint64_t seen_reset = 0;
    // Per slot, the gain reached at the end of the last block.
    std::array<double, kPlaybackSlots> slot_gain{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    std::array<LevelState, kPlaybackSlots> leveling{};
    std::array<PcmJitterBuffer, kPlaybackSlots + 1> jitter{};
};

// Back to the state of a new mixer, seen_reset included. The output callback does this whenever
// it finds its stream gated.
void reset_voice_mixer(VoiceMixer& mixer);

// Writes all 480 samples of out. Returns true when some queue produced a block in this call or
// the limiter's delay line still put out a non-zero sample; false only for an all-zero block with
// no source. Counts into the set's counters (limited_output_blocks, the direct queue's jitter
// counts, the folded slot totals) and, through the jitter buffers, into each slot's own record.
bool mix_remote_audio(VoiceMixer& mixer, PlaybackSet& set, std::span<std::int16_t, kPcmFrameSamples> out);

// After a mix that returned false: whether further mixes with nothing new in the set would leave
// the mixer as it is, so that its output may rest until something comes.
bool voice_mixer_at_rest(const VoiceMixer& mixer);

}  // namespace yurn
