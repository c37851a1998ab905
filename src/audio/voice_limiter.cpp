#include "audio/voice_limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yurn {

namespace {

// d / 64 for every look-ahead distance d: what a peak at distance d allows on top of its own need.
struct DistanceRamp {
    std::array<double, kLimiterDelayLength> value{};
    constexpr DistanceRamp() {
        for (std::size_t d = 0; d < value.size(); ++d)
            value[d] = static_cast<double>(d) / static_cast<double>(kLimiterLookahead);
    }
};
constexpr DistanceRamp kRamp{};

constexpr double kReleaseReciprocal = 1.0 / kLimiterReleaseSamples;

// Whether sum, the rounded g + q where q is (1 - g) times the reciprocal of 9600, is certainly
// also the rounded g + (1 - g) / 9600. The product is within 2 units in the last place of the
// quotient (less than q * 2^-50 away), so its sum with g rounds to the same double unless the
// exact g + q lies that close to a rounding boundary; the sum's own rounding error, found
// exactly by TwoSum, tells when it might.
bool sum_is_the_division(double g, double q, double sum) {
    const double back = sum - g;
    const double error = (g - (sum - back)) + (q - back);
    // Half the spacing of doubles around sum (the spacing below a power of two is half).
    const auto bits = std::bit_cast<std::uint64_t>(sum);
    double half_spacing = std::bit_cast<double>(bits & 0x7FF0000000000000ull) * 0x1p-53;
    if ((bits & 0x000FFFFFFFFFFFFFull) == 0) half_spacing *= 0.5;
    return std::fabs(error) + q * 0x1p-50 < half_spacing;
}

// The same test in fewer steps for the binades the gain spends its time in. Doubles in
// (2^-k, 2^(1-k)) lie 2^(-52-k) apart and from 2^(1-k) up twice as far, so a sum in
// (2^-k, 2^(1-k)] is the nearest double to anything within 2^(-53-k) of it; q is below 2^-13,
// so q * 2^-50 is below 2^-63; and with g far above q the sum's error is q - (sum - g) exactly
// (Fast2Sum).
[[gnu::always_inline]] inline bool sum_is_surely_the_division(double g, double q, double sum) {
    const double error = std::fabs(q - (sum - g));
    if (sum > 0.5) return error < 0x1p-54 - 0x1p-63;
    if (sum > 0.25) return error < 0x1p-55 - 0x1p-63;
    if (sum > 0.125) return error < 0x1p-56 - 0x1p-63;
    return false;
}

// One release step, g + (1 - g) / 9600, for 0 < g < 1. It sits on the chain from one sample's gain
// to the next, where a division's latency dominates the loop, so the product with the reciprocal
// stands in for the quotient wherever that gives the same double; only when it might not is the
// division done. A compiler that fuses multiply-add would break the error term, so then the
// division is always used. Inlined: a call on the chain costs more than the step.
[[gnu::always_inline]] inline double release_step(double g) {
    const double u = 1.0 - g;
#if !defined(__FMA__) && !defined(__FP_FAST_FMA)
    const double q = u * kReleaseReciprocal;
    const double sum = g + q;
    if (__builtin_expect(sum_is_surely_the_division(g, q, sum), 1)) return sum;
    if (sum_is_the_division(g, q, sum)) return sum;
#endif
    return g + u / kLimiterReleaseSamples;
}

bool is_loud(std::int32_t v) { return v > kLimiterCeiling || v < -kLimiterCeiling; }

double headroom_of(std::int32_t v) {
    if (!is_loud(v)) return 1.0;  // 30720 / max(|v|, 1) is at least 1.0
    return static_cast<double>(kLimiterCeiling) / std::fabs(static_cast<double>(v));
}

// Whether a >= b + c exactly, for finite doubles. The sum is rounded to u and its error found
// exactly (TwoSum); a double a differs from u by at least the rounding distance unless a == u,
// where the error's sign decides.
bool at_least_sum(double a, double b, double c) {
    const double u = b + c;
    if (a != u) return a > u;
    const double back = u - b;
    const double error = (b - (u - back)) + (c - back);
    return error <= 0.0;
}

#if !defined(__SSE2__)
std::int16_t round_to_pcm16(double x) {
    x = std::clamp(x, -32768.0, 32767.0);
    auto whole = static_cast<std::int32_t>(x);  // truncates toward zero
    const double rest = x - static_cast<double>(whole);
    if (rest >= 0.5) ++whole;
    else if (rest <= -0.5) --whole;
    return static_cast<std::int16_t>(whole);
}
#endif

}  // namespace

double limiter_release_step(double gain) { return release_step(gain); }

bool VoiceLimiter::at_rest() const {
    if (loud_entries_ != 0) return false;
    for (const std::int32_t v : delay_)
        if (v != 0) return false;
    return limiter_gain_ == 1.0 || release_step(limiter_gain_) == limiter_gain_;
}

void VoiceLimiter::reset() {
    write_index_ = 0;
    limiter_gain_ = 1.0;
    delay_.fill(0);
    loud_entries_ = 0;
    position_ = kLimiterLookahead;
    candidate_front_ = 0;
    candidate_back_ = 0;
}

// With the gain at 1.0 and nothing above the ceiling in the delay line or the new block, every
// target is 1.0 and the limiter is a plain 64-sample delay.
bool VoiceLimiter::pass_through(std::span<const std::int32_t, kPcmFrameSamples> in,
                                std::span<std::int16_t, kPcmFrameSamples> out, bool in_over_ceiling) {
    if (limiter_gain_ != 1.0 || loud_entries_ != 0 || in_over_ceiling) return false;

    const std::size_t start = write_index_;
    for (std::size_t k = 0; k < kLimiterLookahead; ++k) {
        const std::size_t at = start + k;
        out[k] = static_cast<std::int16_t>(delay_[at < kLimiterDelayLength ? at : at - kLimiterDelayLength]);
    }
    for (std::size_t k = kLimiterLookahead; k < kPcmFrameSamples; ++k)
        out[k] = static_cast<std::int16_t>(in[k - kLimiterLookahead]);
    keep_tail(in);
    position_ += kPcmFrameSamples;
    return true;
}

// Sample j of the block was written to entry (write index + j - 1) mod 65; the last 65 remain.
void VoiceLimiter::keep_tail(std::span<const std::int32_t, kPcmFrameSamples> in) {
    const std::size_t start = write_index_;
    std::size_t loud = 0;
    std::size_t at = (start + kPcmFrameSamples - 1) % kLimiterDelayLength;
    for (std::size_t j = kPcmFrameSamples - kLimiterDelayLength; j < kPcmFrameSamples; ++j) {
        delay_[at] = in[j];
        at = at + 1 == kLimiterDelayLength ? 0 : at + 1;
        loud += is_loud(in[j]);
    }
    write_index_ = (start + kPcmFrameSamples) % kLimiterDelayLength;
    loud_entries_ = loud;
}

// The need of an entry written at position p, seen from the output position o (distance
// d = p - o), is headroom(p) + d / 64. Every entry's need falls by the same 1/64 per sample, so
// which of two entries needs less never changes; and since rounding preserves order, the entry
// with the least exact need also has the least rounded one, which is the target. An older entry
// that needs at least as much as a newer one (headroom(old) >= headroom(new) + (new - old) / 64)
// can never set the target again and is dropped. Entries at or under the ceiling need 1.0 or
// more and never enter.
std::size_t VoiceLimiter::admit(std::size_t front, std::size_t back, std::uint64_t position, double headroom) {
    constexpr std::size_t mask = kCandidateRing - 1;
    while (back != front) {
        const std::size_t newest = (back - 1) & mask;
        const double distance = kRamp.value[position - candidate_position_[newest]];
        if (!at_least_sum(candidate_headroom_[newest], headroom, distance)) break;
        back = newest;
    }
    candidate_position_[back] = position;
    candidate_headroom_[back] = headroom;
    return (back + 1) & mask;
}

// Branch-free, so that it vectorises.
bool VoiceLimiter::over_ceiling(std::span<const std::int32_t, kPcmFrameSamples> in) {
    std::uint32_t loud = 0;
    for (const std::int32_t v : in)
        loud |= static_cast<std::uint32_t>(v > kLimiterCeiling) | static_cast<std::uint32_t>(v < -kLimiterCeiling);
    return loud != 0;
}

void VoiceLimiter::process(std::span<const std::int32_t, kPcmFrameSamples> in,
                           std::span<std::int16_t, kPcmFrameSamples> out) {
    process(in, out, over_ceiling(in));
}

void VoiceLimiter::process(std::span<const std::int32_t, kPcmFrameSamples> in,
                           std::span<std::int16_t, kPcmFrameSamples> out, bool in_over_ceiling) {
    if (pass_through(in, out, in_over_ceiling)) return;

    // Each sample leaves 64 samples after it entered: the first 64 of the block come from the
    // delay line, the rest from the block itself, and the block's last 65 samples stay behind.
    const std::size_t start = write_index_;
    for (std::size_t k = 0; k < kLimiterLookahead; ++k) {
        const std::size_t at = start + k;
        leaving_[k] = delay_[at < kLimiterDelayLength ? at : at - kLimiterDelayLength];
    }
    std::copy(in.begin(), in.end() - kLimiterLookahead, leaving_.begin() + kLimiterLookahead);

    double g = limiter_gain_;
    if (!in_over_ceiling && candidate_front_ == candidate_back_) {
        // Nothing in the delay line or the block sets a target below 1.0: the gain only recovers.
        for (std::size_t k = 0; k < kPcmFrameSamples; ++k) {
            if (g != 1.0) g = release_step(g);  // at 1.0 the step is exactly 0
            gain_[k] = g;
        }
        position_ += kPcmFrameSamples;
    } else {
        // The oldest candidate that the output has not passed yet sets the target.
        // gain = min(gain + (1 - gain) / 9600, target): the released value never falls below
        // the gain it starts from, so a target at or below the current gain wins outright.
        constexpr std::size_t mask = kCandidateRing - 1;
        std::size_t front = candidate_front_;
        std::size_t back = candidate_back_;
        std::uint64_t position = position_;
        for (std::size_t k = 0; k < kPcmFrameSamples; ++k, ++position) {
            const std::int32_t v = in[k];
            const std::uint64_t output = position - kLimiterLookahead;
            while (front != back && candidate_position_[front] < output) front = (front + 1) & mask;
            if (is_loud(v)) back = admit(front, back, position, headroom_of(v));
            double target = 1.0;
            if (front != back) {
                const std::size_t distance = candidate_position_[front] - output;
                target = std::min(1.0, candidate_headroom_[front] + kRamp.value[distance]);
            }
            if (target <= g) {
                g = target;
            } else {
                if (g != 1.0) g = release_step(g);  // at 1.0 the step is exactly 0
                g = std::min(g, target);
            }
            gain_[k] = g;
        }
        candidate_front_ = front;
        candidate_back_ = back;
        position_ = position;
    }
    limiter_gain_ = g;

    keep_tail(in);

#if defined(__SSE2__)
    // Rounded half away from zero by truncating x + sign(x) * (the double just below 0.5), which
    // is exact (see the mixer's round_pair); the products lie within the ceiling, and packing
    // saturates to 16 bits anyway.
    const __m128d almost_half = _mm_set1_pd(0.49999999999999994);
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    auto rounded = [&](std::size_t k) {
        const __m128d v = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&leaving_[k])));
        const __m128d x = _mm_min_pd(_mm_max_pd(_mm_mul_pd(v, _mm_load_pd(&gain_[k])), low), high);
        return _mm_cvttpd_epi32(_mm_add_pd(x, _mm_or_pd(_mm_and_pd(x, sign_bit), almost_half)));
    };
    for (std::size_t k = 0; k < kPcmFrameSamples; k += 8) {
        const __m128i a = _mm_unpacklo_epi64(rounded(k), rounded(k + 2));
        const __m128i b = _mm_unpacklo_epi64(rounded(k + 4), rounded(k + 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[k]), _mm_packs_epi32(a, b));
    }
#else
    for (std::size_t k = 0; k < kPcmFrameSamples; ++k)
        out[k] = round_to_pcm16(static_cast<double>(leaving_[k]) * gain_[k]);
#endif
}

}  // namespace yurn
