#include "audio/voice_mixer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace yurn {

namespace {

constexpr std::uint64_t kMaxPercent = 200;

using Accumulator = std::array<std::int32_t, kPcmFrameSamples>;

std::uint16_t saturating_increment(std::uint16_t count) {
    return count == std::numeric_limits<std::uint16_t>::max() ? count : static_cast<std::uint16_t>(count + 1);
}

// Rounds half away from zero into the signed 32-bit range; a non-number gives 0.
std::int32_t round_to_i32(double x) {
    x = x > 2147483647.0 ? 2147483647.0 : x;
    x = x < -2147483648.0 ? -2147483648.0 : x;
    x = x == x ? x : 0.0;
    auto whole = static_cast<std::int64_t>(x);  // truncates toward zero
    const double rest = x - static_cast<double>(whole);
    whole += static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5);
    return static_cast<std::int32_t>(whole);
}

// Volumes are capped at 200 %, leveling at 2.0 and the master at 8.0, so no gain exceeds 32 and
// no product exceeds 2^20: eight sources sum far inside 32 bits, and the plain additions below
// can neither wrap nor need saturating.
constexpr double kMaxSlotGain = 2.0 * kLevelMaxGain * 8.0;
static_assert(32768.0 * kMaxSlotGain * kPlaybackSlots + 32768.0 < 2147483647.0);

// The gain of sample k of a ramp, exactly as defined: prev + (next - prev) * (k + 1) / 480.
double ramp_gain(double prev, double delta, std::size_t k) {
    return prev + delta * static_cast<double>(k + 1) / static_cast<double>(kPcmFrameSamples);
}

void add_ramped_exact(Accumulator& acc, std::span<const std::int16_t, kPcmFrameSamples> samples, double prev,
                      double delta, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        acc[k] += round_to_i32(static_cast<double>(samples[k]) * ramp_gain(prev, delta, k));
}

#if defined(__SSE2__)
// Two products rounded half away from zero; |x| stays below 2^31 (see kMaxSlotGain).
//
// Truncating x + sign(x) * (the double just below 0.5) rounds half away from zero exactly: a
// fraction under one half stays at least one spacing short of the next integer, so the sum's
// rounding cannot reach it, while a fraction of one half or more lands on it or past it.
__m128i round_pair(__m128d x) {
    const __m128d sign = _mm_and_pd(x, _mm_set1_pd(-0.0));
    return _mm_cvttpd_epi32(_mm_add_pd(x, _mm_or_pd(sign, _mm_set1_pd(0.49999999999999994))));
}

// Four samples starting at k as doubles.
void load_four(const std::int16_t* samples, __m128d& low, __m128d& high) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
    low = _mm_cvtepi32_pd(wide);
    high = _mm_cvtepi32_pd(_mm_shuffle_epi32(wide, 0xEE));
}

void add_four(Accumulator& acc, std::size_t k, __m128i low, __m128i high) {
    auto* at = reinterpret_cast<__m128i*>(&acc[k]);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_unpacklo_epi64(low, high)));
}
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define YURN_MIXER_AVX 1
// The same products four lanes at a time where the processor has AVX. Only AVX is enabled here,
// never FMA, so every operation rounds exactly as the two-lane code does and the output is the
// same bit for bit.
__attribute__((target("avx"))) inline void add_four_avx(Accumulator& acc, const std::int16_t* samples, std::size_t k,
                                                         __m256d gain) {
    const __m128i wide = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + k)));
    const __m256d x = _mm256_mul_pd(_mm256_cvtepi32_pd(wide), gain);
    const __m256d offset = _mm256_or_pd(_mm256_and_pd(x, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.49999999999999994));
    auto* at = reinterpret_cast<__m128i*>(&acc[k]);
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm256_cvttpd_epi32(_mm256_add_pd(x, offset))));
}

// Samples 0 to end - 1 (a multiple of four).
__attribute__((target("avx"))) void add_ramped_avx(Accumulator& acc, const std::int16_t* samples, double prev,
                                                    double next, std::size_t end) {
    if (prev == next) {
        const __m256d gain = _mm256_set1_pd(next);
        for (std::size_t k = 0; k < end; k += 4) add_four_avx(acc, samples, k, gain);
        return;
    }
    const __m256d start = _mm256_set1_pd(prev);
    const __m256d step = _mm256_set1_pd(next - prev);
    const __m256d length = _mm256_set1_pd(static_cast<double>(kPcmFrameSamples));
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d position = _mm256_set_pd(4.0, 3.0, 2.0, 1.0);  // k + 1 for each lane
    for (std::size_t k = 0; k < end; k += 4) {
        add_four_avx(acc, samples, k, _mm256_add_pd(start, _mm256_div_pd(_mm256_mul_pd(step, position), length)));
        position = _mm256_add_pd(position, four);
    }
}

// The ramp without its division, where the processor also has fused multiply-add: q0 = y / 480
// as y times the reciprocal is within one unit in the last place of the quotient, the remainder
// y - 480 q0 is exact as one fused operation, and q0 + remainder / 480, again fused, is then the
// correctly rounded quotient (Markstein's theorem), so every gain is the one the division gives.
// Only those two steps are fused; this file is built without contraction, so the products and
// sums around them round as in the AVX code. The step must stay clear of underflow for the
// remainder to be exact, which add_ramped_four sees to.
__attribute__((target("avx,fma"))) void add_ramped_fused(Accumulator& acc, const std::int16_t* samples, double prev,
                                                         double next, std::size_t end) {
    const __m256d start = _mm256_set1_pd(prev);
    const __m256d step = _mm256_set1_pd(next - prev);
    const __m256d length = _mm256_set1_pd(static_cast<double>(kPcmFrameSamples));
    const __m256d reciprocal = _mm256_set1_pd(1.0 / static_cast<double>(kPcmFrameSamples));
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d position = _mm256_set_pd(4.0, 3.0, 2.0, 1.0);  // k + 1 for each lane
    for (std::size_t k = 0; k < end; k += 4) {
        const __m256d y = _mm256_mul_pd(step, position);
        const __m256d guess = _mm256_mul_pd(y, reciprocal);
        const __m256d remainder = _mm256_fnmadd_pd(guess, length, y);
        const __m256d quotient = _mm256_fmadd_pd(remainder, reciprocal, guess);
        add_four_avx(acc, samples, k, _mm256_add_pd(start, quotient));
        position = _mm256_add_pd(position, four);
    }
}

// Asked once at start-up, so no block pays for it (and no block takes a static's guard).
bool detect_avx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
bool detect_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}
const bool kHasAvx = detect_avx();
const bool kHasFma = detect_fma();
bool has_avx() { return kHasAvx; }
bool has_fma() { return kHasFma; }
#endif

void add_ramped_scalar(Accumulator& acc, std::span<const std::int16_t, kPcmFrameSamples> samples, double prev,
                       double next) {
    constexpr std::size_t last = kPcmFrameSamples - 1;
    if (prev == next) {
        for (std::size_t k = 0; k < kPcmFrameSamples; ++k)
            acc[k] += round_to_i32(static_cast<double>(samples[k]) * next);
        return;
    }
    add_ramped_exact(acc, samples, prev, next - prev, 0, last);
    acc[last] += round_to_i32(static_cast<double>(samples[last]) * next);
}

#if defined(__SSE2__)
void add_ramped_two(Accumulator& acc, std::span<const std::int16_t, kPcmFrameSamples> samples, double prev,
                    double next) {
    constexpr std::size_t last = kPcmFrameSamples - 1;
    if (prev == next) {
        const __m128d gain = _mm_set1_pd(next);
        for (std::size_t k = 0; k < kPcmFrameSamples; k += 4) {
            __m128d low, high;
            load_four(&samples[k], low, high);
            add_four(acc, k, round_pair(_mm_mul_pd(low, gain)), round_pair(_mm_mul_pd(high, gain)));
        }
        return;
    }
    // The same operations as ramp_gain, two lanes at a time.
    const __m128d start = _mm_set1_pd(prev);
    const __m128d step = _mm_set1_pd(next - prev);
    const __m128d length = _mm_set1_pd(static_cast<double>(kPcmFrameSamples));
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d four = _mm_set1_pd(4.0);
    __m128d position = _mm_set_pd(2.0, 1.0);  // k + 1 for the low pair
    for (std::size_t k = 0; k + 4 < kPcmFrameSamples; k += 4) {
        const __m128d gain_low = _mm_add_pd(start, _mm_div_pd(_mm_mul_pd(step, position), length));
        const __m128d gain_high =
            _mm_add_pd(start, _mm_div_pd(_mm_mul_pd(step, _mm_add_pd(position, two)), length));
        position = _mm_add_pd(position, four);
        __m128d low, high;
        load_four(&samples[k], low, high);
        add_four(acc, k, round_pair(_mm_mul_pd(low, gain_low)), round_pair(_mm_mul_pd(high, gain_high)));
    }
    // The last group, whose final sample is at exactly next.
    add_ramped_exact(acc, samples, prev, next - prev, last - 3, last);
    acc[last] += round_to_i32(static_cast<double>(samples[last]) * next);
}
#endif

#if defined(YURN_MIXER_AVX)
// Below this the ramp's products could reach the subnormal range, where the fused quotient is not
// exact; gains that close together are left to the division.
constexpr double kSmallestFusedStep = 0x1p-900;

void add_ramped_four(Accumulator& acc, std::span<const std::int16_t, kPcmFrameSamples> samples, double prev,
                     double next, bool fused) {
    constexpr std::size_t last = kPcmFrameSamples - 1;
    if (prev == next) {
        add_ramped_avx(acc, samples.data(), prev, next, kPcmFrameSamples);
        return;
    }
    if (fused && std::fabs(next - prev) >= kSmallestFusedStep) add_ramped_fused(acc, samples.data(), prev, next, last - 3);
    else add_ramped_avx(acc, samples.data(), prev, next, last - 3);
    add_ramped_exact(acc, samples, prev, next - prev, last - 3, last);
    acc[last] += round_to_i32(static_cast<double>(samples[last]) * next);
}
#endif

#if defined(YURN_MIXER_AVX)
// The same sums sixteen samples at a time where the processor has AVX2.
__attribute__((target("avx2"))) std::int64_t sum_of_squares_avx2(const std::int16_t* samples) {
    __m256i total = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t k = 0; k < kPcmFrameSamples; k += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + k));
        const __m256i pairs = _mm256_madd_epi16(v, v);
        total = _mm256_add_epi64(total, _mm256_unpacklo_epi32(pairs, zero));
        total = _mm256_add_epi64(total, _mm256_unpackhi_epi32(pairs, zero));
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = detect_avx2();
#endif

std::int64_t sum_of_squares(std::span<const std::int16_t, kPcmFrameSamples> samples) {
#if defined(YURN_MIXER_AVX)
    if (kHasAvx2) return sum_of_squares_avx2(samples.data());
#endif
#if defined(__SSE2__)
    // Each pair of squares is at most 2^31, which fits 32 bits unsigned; pairs are widened to 64
    // bits before they are added up.
    __m128i total = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t k = 0; k < kPcmFrameSamples; k += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&samples[k]));
        const __m128i pairs = _mm_madd_epi16(v, v);
        total = _mm_add_epi64(total, _mm_unpacklo_epi32(pairs, zero));
        total = _mm_add_epi64(total, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
    return lanes[0] + lanes[1];
#else
    std::int64_t sum = 0;
    for (const std::int16_t s : samples) sum += static_cast<std::int64_t>(s) * s;
    return sum;
#endif
}

const MixLanes kMixLanes = widest_mix_lanes();

void reset_state(VoiceMixer& mixer) {
    mixer.slot_seen.fill(0);
    mixer.limiter.reset();
    mixer.slot_gain.fill(1.0);
    mixer.leveling.fill(LevelState{});
    for (auto& buffer : mixer.jitter) buffer.reset();
}

}  // namespace

MixLanes widest_mix_lanes() {
#if defined(YURN_MIXER_AVX)
    if (has_fma()) return MixLanes::FourFused;
    if (has_avx()) return MixLanes::Four;
#endif
#if defined(__SSE2__)
    return MixLanes::Two;
#else
    return MixLanes::Scalar;
#endif
}

void add_ramped_block(std::array<std::int32_t, kPcmFrameSamples>& acc,
                      std::span<const std::int16_t, kPcmFrameSamples> samples, double prev, double next,
                      MixLanes lanes) {
#if defined(YURN_MIXER_AVX)
    if (lanes == MixLanes::FourFused && has_fma()) {
        add_ramped_four(acc, samples, prev, next, true);
        return;
    }
    if ((lanes == MixLanes::Four || lanes == MixLanes::FourFused) && has_avx()) {
        add_ramped_four(acc, samples, prev, next, false);
        return;
    }
#endif
#if defined(__SSE2__)
    if (lanes != MixLanes::Scalar) {
        add_ramped_two(acc, samples, prev, next);
        return;
    }
#endif
    add_ramped_scalar(acc, samples, prev, next);
}

double level_block(LevelState& state, std::span<const std::int16_t, kPcmFrameSamples> samples) {
    // Squares of 16-bit samples summed over one block stay below 2^40, so the integer sum is the
    // exact value a 64-bit float sum would reach.
    const std::int64_t sum = sum_of_squares(samples);
    const double rms = std::sqrt(static_cast<double>(sum) / static_cast<double>(kPcmFrameSamples));

    if (rms < kLevelSpeechRms) {
        state.quiet_blocks = saturating_increment(state.quiet_blocks);
        // Short pauses keep the gain; a long silence forgets the talker and eases back to unity.
        if (state.quiet_blocks >= kLevelQuietHoldBlocks) {
            state.speech_blocks = 0;
            state.level_gain += (1.0 - state.level_gain) * kLevelQuietRelease;
        }
        return state.level_gain;
    }

    state.quiet_blocks = 0;
    if (state.speech_blocks == 0) state.speech_level = rms;
    else state.speech_level += (rms - state.speech_level) * kLevelSpeechSmoothing;
    state.speech_blocks = saturating_increment(state.speech_blocks);
    const double target =
        state.speech_blocks <= kLevelWarmupBlocks
            ? 1.0
            : std::clamp(kLevelTargetRms / std::max(state.speech_level, 1.0), 1.0, kLevelMaxGain);
    // Fast down so a loud talker is tamed at once, slow up so noise is not pumped.
    const double rate = state.level_gain > target ? kLevelFallRate : kLevelRiseRate;
    state.level_gain += (target - state.level_gain) * rate;
    return state.level_gain;
}

MixSettings decode_mix_settings(std::uint64_t word) {
    MixSettings settings;
    settings.leveling = (word & kMixSettingsLeveling) != 0;
    if ((word & kMixSettingsWritten) != 0) {
        const std::uint64_t percent = std::min(word >> kMixSettingsMasterShift, kMaxPercent);
        settings.master = static_cast<double>(percent) * 4.0 / 100.0;
    }
    return settings;
}

double decode_volume(std::uint64_t word) {
    if ((word & (kVolumeMutedBit | kVolumeReservedBits)) != 0) return 0.0;
    return static_cast<double>(std::min(word & kVolumePercentMask, kMaxPercent)) / 100.0;
}

void reset_voice_mixer(VoiceMixer& mixer) {
    reset_state(mixer);
    mixer.seen_reset = 0;
}

bool mix_remote_audio(VoiceMixer& mixer, PlaybackSet& set, std::span<std::int16_t, kPcmFrameSamples> out) {
    const std::uint64_t reset_generation = set.reset_generation.load(std::memory_order_acquire);
    if (mixer.seen_reset != reset_generation) {
        reset_state(mixer);
        mixer.seen_reset = reset_generation;
    }

    Accumulator acc;   // starts as the direct queue's block, or silence
    PcmFrame scratch;  // written whole by every read that gives a block
    AudioCounters& set_counters = *set.counters;

    bool mixed = read_pcm_frame(mixer.jitter[kDirectJitterEntry], set.direct_queue, set_counters, scratch);
    if (mixed) {
        for (std::size_t k = 0; k < kPcmFrameSamples; ++k) acc[k] = scratch[k];
    } else {
        acc.fill(0);
    }

    const MixSettings settings = decode_mix_settings(set.mix_settings.load(std::memory_order_relaxed));

    for (std::size_t s = 0; s < kPlaybackSlots; ++s) {
        RemoteAudioQueue& slot = *set.slots[s];
        const std::uint64_t generation = slot.slot_generation.load(std::memory_order_acquire);
        const double vol = decode_volume(slot.volume.load(std::memory_order_relaxed));

        if (generation != mixer.slot_seen[s]) {
            // A new tenure starts clean, at its gain straight away: no ramp from the last owner.
            mixer.jitter[s].reset();
            mixer.slot_seen[s] = generation;
            mixer.slot_gain[s] = settings.master * vol;
            mixer.leveling[s] = LevelState{};
        }
        if (slot_state(generation) != kSlotPlaying) continue;

        const bool got = read_pcm_frame(mixer.jitter[s], slot.blocks, *slot.counters, scratch);
        fold_slot_counters(slot);
        if (!got) continue;
        // Read across a change of owner: the block may belong to either tenure, so it is dropped.
        if (slot.slot_generation.load(std::memory_order_acquire) != generation) continue;

        double level = 1.0;
        if (settings.leveling) level = level_block(mixer.leveling[s], scratch);
        else mixer.leveling[s] = LevelState{};

        const double next = vol * level * settings.master;
        add_ramped_block(acc, scratch, mixer.slot_gain[s], next, kMixLanes);
        mixer.slot_gain[s] = next;
        mixed = true;
    }

    const bool over_ceiling = VoiceLimiter::over_ceiling(acc);
    if (over_ceiling) count_up(set_counters.limited_output_blocks);

    mixer.limiter.process(acc, out, over_ceiling);

    if (mixed) return true;
    bool any = false;
    for (const std::int16_t v : out) any |= v != 0;
    return any;
}

bool voice_mixer_at_rest(const VoiceMixer& mixer) {
    // A jitter buffer that found its queue short has stopped playing and waits for pushes, the
    // leveling moves only on blocks read, so the limiter is all that silence still changes.
    return mixer.limiter.at_rest();
}

}  // namespace yurn
