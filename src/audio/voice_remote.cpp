#include "audio/voice_remote.hpp"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/fatal.hpp"

namespace yurn {

RemoteAudioQueue::RemoteAudioQueue(std::shared_ptr<AudioCounters> set_record, std::shared_ptr<OutputRest> set_rest)
    : counters(std::make_shared<AudioCounters>()), set_counters(std::move(set_record)) {
    blocks.rest = std::move(set_rest);
}

PlaybackSet::PlaybackSet() : counters(std::make_shared<AudioCounters>()), rest(std::make_shared<OutputRest>()) {
    direct_queue.rest = rest;
    for (auto& slot : slots) slot = std::make_shared<RemoteAudioQueue>(counters, rest);
}

void announce_cue(PlaybackSet& set, bool rising) {
    std::uint64_t c = set.cue_counter.load();
    while (!set.cue_counter.compare_exchange_weak(c, c + ((c % 2 == 0) == rising ? 2 : 1))) {
    }
    set.rest->wake();
}

std::shared_ptr<PlaybackSet> new_playback_set() {
    try {
        return std::make_shared<PlaybackSet>();
    } catch (const std::bad_alloc&) {
        fatal("Out of memory while creating a playback set");
    }
}

void clear_playback_set(PlaybackSet& set) {
    // Slots first, then the generation: a mixer reading in between sees empty queues and only
    // then resets.
    for (const auto& slot : set.slots) slot->blocks.clear();
    set.reset_generation.fetch_add(1, std::memory_order_acq_rel);
    set.direct_queue.clear();
}

namespace {

void fold_one(const AudioCount& slot_count, AudioCount& watermark, AudioCount& total) {
    const std::uint64_t now = read_count(slot_count);
    const std::uint64_t before = raise_to(watermark, now);
    if (now > before) count_up(total, now - before);
}

// A bent read resamples take = 481 or 479 gathered samples x to 480: output sample k lies at
// pos = k * (take - 1) / 479 and interpolates between x[floor(pos)] and the sample after it.
// The positions never change, so each sample's left index and weight are worked out once, in
// the same double arithmetic. floor(pos) is k for a stretch (k < 479) and k - 1 for a
// compression (0 < k < 479); the static_asserts below hold the tables to that.
struct BentRead {
    std::array<double, kPcmFrameSamples> weight{};  // pos - floor(pos)
    std::array<std::size_t, kPcmFrameSamples> left{};
};

constexpr BentRead bent_read(std::size_t take) {
    BentRead table;
    for (std::size_t k = 0; k < kPcmFrameSamples; ++k) {
        const double pos = static_cast<double>(k) * static_cast<double>(take - 1) / 479.0;
        table.left[k] = static_cast<std::size_t>(pos);  // pos >= 0: truncation is floor
        table.weight[k] = pos - static_cast<double>(table.left[k]);
    }
    return table;
}
constexpr BentRead kStretch = bent_read(kPcmFrameSamples + 1);
constexpr BentRead kCompress = bent_read(kPcmFrameSamples - 1);

constexpr bool left_indices_are(const BentRead& table, int offset, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last; ++k)
        if (table.left[k] != static_cast<std::size_t>(static_cast<int>(k) + offset)) return false;
    return true;
}
static_assert(left_indices_are(kStretch, 0, 0, 478) && kStretch.left[479] == 480 && kStretch.weight[479] == 0.0);
static_assert(kCompress.left[0] == 0 && kCompress.weight[0] == 0.0);
static_assert(left_indices_are(kCompress, -1, 1, 478) && kCompress.left[479] == 478 && kCompress.weight[479] == 0.0);

// std::round for the sample range, without the library call: the fraction left after
// truncation is exact, and the adjustment is branch-free (on noise it is unpredictable).
inline std::int32_t round_half_away(double value) {
    const auto whole = static_cast<std::int32_t>(value);
    const double fraction = value - static_cast<double>(whole);
    return whole + static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
}

inline std::int16_t interpolate(std::int16_t a, std::int16_t b, double weight) {
    const double value = (static_cast<double>(b) - static_cast<double>(a)) * weight + static_cast<double>(a);
    return static_cast<std::int16_t>(std::clamp(round_half_away(value), -32768, 32767));
}

// out[k] = interpolate(x[k - shift], x[k - shift + 1], weight[k]) for k in [1, 479): shift 0
// for a stretch, 1 for a compression.
void interpolate_run(const std::int16_t* x, std::size_t shift, const double* weight, std::int16_t* out) {
    std::size_t k = 1;
#if defined(__SSE2__)
    // Two samples at a time, the same double arithmetic: round to nearest even (the default
    // rounding mode), then move the ties that went toward zero away from it. Interpolating
    // between two 16-bit samples cannot leave their range, so no clamp is needed.
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    for (; k + 1 < kPcmFrameSamples - 1; k += 2) {
        const std::int16_t* left = x + (k - shift);
        const __m128d a = _mm_set_pd(left[1], left[0]);
        const __m128d b = _mm_set_pd(left[2], left[1]);
        const __m128d value = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(b, a), _mm_loadu_pd(weight + k)), a);
        const __m128i even = _mm_cvtpd_epi32(value);
        const __m128d fraction = _mm_sub_pd(value, _mm_cvtepi32_pd(even));
        const __m128d up = _mm_and_pd(_mm_cmpeq_pd(fraction, half), _mm_cmpgt_pd(value, zero));
        const __m128d down = _mm_and_pd(_mm_cmpeq_pd(fraction, _mm_sub_pd(zero, half)), _mm_cmplt_pd(value, zero));
        const __m128d rounded =
            _mm_sub_pd(_mm_add_pd(_mm_cvtepi32_pd(even), _mm_and_pd(up, one)), _mm_and_pd(down, one));
        const __m128i whole = _mm_cvttpd_epi32(rounded);
        out[k] = static_cast<std::int16_t>(_mm_cvtsi128_si32(whole));
        out[k + 1] = static_cast<std::int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(whole, 4)));
    }
#endif
    for (; k < kPcmFrameSamples - 1; ++k) out[k] = interpolate(x[k - shift], x[k - shift + 1], weight[k]);
}

// Output samples 1..478 of a bent read; 0 and 479 are the first and last gathered samples.
void resample_bent(const std::int16_t* x, std::size_t take, std::int16_t* out) {
    if (take > kPcmFrameSamples) {
        interpolate_run(x, 0, kStretch.weight.data(), out);
    } else {
        interpolate_run(x, 1, kCompress.weight.data(), out);
    }
    out[0] = x[0];
    out[kPcmFrameSamples - 1] = x[take - 1];
}

// Copies the next take samples (at most 481) of the queue's audio into into: the rest of the
// block in hand, then from as many popped blocks as it takes, each sample copied once, straight
// out of its cell; what a popped block has beyond the take stays in current_block. Nothing is
// written to into unless the pops succeed: the rest of the block in hand is copied only once the
// next block is ours, and a plain read needs at most one pop. Returns false when a pop finds the
// queue empty; the block in hand then counts as used up. seam becomes the index of the first
// sample of a block that follows a trim.
bool gather(PcmJitterBuffer& buffer, PcmQueue& queue, std::size_t take, std::int16_t* into, std::size_t& seam) {
    constexpr std::size_t kBlock = kPcmFrameSamples;
    std::int16_t* const current = buffer.current_block.data();
    const std::size_t in_hand = kBlock - buffer.read_pos;
    if (take <= in_hand) {
        std::copy_n(current + buffer.read_pos, take, into);
        buffer.read_pos += take;
        return true;
    }
    std::size_t pending = in_hand;  // still to come from current_block, ahead of the next block
    for (std::size_t n = in_hand; n < take;) {
        const std::size_t run = std::min(take - n, kBlock);
        const bool got = queue.try_pop_with([&](const PcmFrame& next) {
            // current_block's rest first: the tail of the new block goes where it was.
            std::copy_n(current + (kBlock - pending), pending, into);
            std::copy_n(next.data(), run, into + n);
            std::copy(next.begin() + static_cast<std::ptrdiff_t>(run), next.end(),
                      buffer.current_block.begin() + static_cast<std::ptrdiff_t>(run));
        });
        if (!got) {
            buffer.read_pos = kBlock;
            return false;
        }
        pending = 0;
        if (buffer.seam_pending) {
            seam = n;
            buffer.seam_pending = false;
        }
        buffer.read_pos = run;
        n += run;
    }
    return true;
}

}  // namespace

void fold_slot_counters(RemoteAudioQueue& slot) {
    AudioCounters& own = *slot.counters;
    AudioCounters& set = *slot.set_counters;
    fold_one(own.playback_gaps, slot.reported_underruns, set.remote_gaps);
    fold_one(own.queue_trims, slot.reported_drops, set.remote_trims);
    fold_one(own.clock_corrections, slot.reported_stretches, set.remote_clock_corrections);
}

void push_pcm_frames(PcmQueue& queue, AudioCounters& counters, std::span<const std::int16_t> samples) {
    if (samples.empty() || samples.size() % kPcmFrameSamples != 0) return;
    for (std::size_t at = 0; at < samples.size(); at += kPcmFrameSamples) {
        const std::int16_t* block = samples.data() + at;
        if (!queue.try_push_with([block](PcmFrame& cell) { std::copy_n(block, kPcmFrameSamples, cell.begin()); }))
            count_up(counters.queue_trims);
    }
    if (queue.rest) queue.rest->wake();
}

void push_pcm_frames(PcmQueue& queue, AudioCounters& counters, const std::int16_t* samples, std::size_t count) {
    if (samples == nullptr || count == 0) return;
    push_pcm_frames(queue, counters, std::span<const std::int16_t>(samples, count));
}

void push_pcm_frames(RemoteAudioQueue& slot, std::span<const std::int16_t> samples) {
    push_pcm_frames(slot.blocks, *slot.counters, samples);
}

bool read_pcm_frame(PcmJitterBuffer& buffer, PcmQueue& queue, AudioCounters& counters,
                    std::span<std::int16_t, kPcmFrameSamples> out) {
    constexpr std::size_t kBlock = kPcmFrameSamples;

    // Trim a long queue from its oldest end; the cut gets a fade-in where it reaches the output.
    std::size_t queued = 0;
    while ((queued = queue.size()) > kJitterMaxQueuedBlocks) {
        if (!queue.try_discard()) {
            queued = queue.size();
            break;
        }
        count_up(counters.queue_trims);
        buffer.seam_pending = true;
    }

    const std::size_t available = kBlock * queued + (kBlock - buffer.read_pos);

    if (!buffer.playing) {
        if (available < kJitterTargetSamples) return false;
        buffer.playing = true;
    } else if (available < kBlock - 1) {
        buffer.playing = false;
        count_up(counters.playback_gaps);
        return false;
    }

    // Follow the producer's clock: a backlog above 30 ms stretches the take to 481, a shortfall
    // compresses it to 479, by at most one sample per read.
    double step = (static_cast<double>(available) - static_cast<double>(kJitterTargetSamples)) /
                  static_cast<double>(kBlock) * 0.1;
    step = std::clamp(step, -0.25, 0.25);
    buffer.drift += step;
    std::size_t take = kBlock;
    if (available >= kBlock + 1 && buffer.drift >= 1.0) {
        buffer.drift -= 1.0;
        take = kBlock + 1;
    } else if (buffer.drift <= -1.0) {
        buffer.drift += 1.0;
        take = kBlock - 1;
    }
    take = std::min(take, available);

    // A plain read gathers straight into out, a bent one into room for 481 samples to resample.
    std::array<std::int16_t, kBlock + 1> gathered;
    std::int16_t* const into = take == kBlock ? out.data() : gathered.data();
    std::size_t seam = kBlock + 1;  // index in into of the first sample after a cut
    if (!gather(buffer, queue, take, into, seam)) {
        buffer.playing = false;  // the queue was emptied under us
        buffer.seam_pending = false;
        return false;
    }

    std::size_t seam_out = kBlock;
    if (take == kBlock) {
        seam_out = seam;
    } else {
        count_up(counters.clock_corrections);
        resample_bent(gathered.data(), take, out.data());
        // First output sample that lies at or after the cut.
        if (seam < take) seam_out = (seam * 479 + (take - 1) - 1) / (take - 1);
    }

    if (seam_out < kBlock) {
        const std::int32_t from = seam_out == 0 ? buffer.last_sample : out[seam_out - 1];
        const std::size_t end = std::min(seam_out + kJitterCrossfadeSamples, kBlock);
        for (std::size_t n = seam_out; n < end; ++n) {
            const auto k = static_cast<std::int32_t>(n - seam_out);
            out[n] = static_cast<std::int16_t>(((k + 1) * out[n] + (31 - k) * from) / 32);
        }
    }

    buffer.last_sample = out[kBlock - 1];
    return true;
}

namespace {
struct MixBeat {
    std::atomic<std::uintptr_t> output{0};
    std::atomic<std::uint64_t> at_ns{0};
};
MixBeat g_beat;
}  // namespace

void note_block_mixed(const void* output, std::uint64_t monotonic_ns) {
    const auto me = reinterpret_cast<std::uintptr_t>(output);
    std::uintptr_t lead = g_beat.output.load();
    if (lead != me) {
        const std::uint64_t last = g_beat.at_ns.load();
        if (lead != 0 && monotonic_ns < last + kBeatStaleNs) return;
        if (!g_beat.output.compare_exchange_strong(lead, me)) return;
    }
    g_beat.at_ns.store(monotonic_ns);
}

std::optional<std::uint64_t> latest_block_mixed(std::uint64_t now_ns) {
    if (g_beat.output.load() == 0) return std::nullopt;
    const std::uint64_t at = g_beat.at_ns.load();
    if (now_ns > at + kBeatStaleNs) return std::nullopt;
    return at;
}

}  // namespace yurn
