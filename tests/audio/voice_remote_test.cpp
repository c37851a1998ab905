#include "audio/voice_remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace yurn {
namespace {

// A block whose samples continue a ramp: block b holds b*480 .. b*480+479 (offset by base), so a
// read shows exactly which samples it took.
PcmFrame ramp_block(int block, int base = 0) {
    PcmFrame frame;
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::int16_t>(base + block * 480 + static_cast<int>(i));
    return frame;
}

PcmFrame constant_block(std::int16_t value) {
    PcmFrame frame;
    frame.fill(value);
    return frame;
}

// Samples the buffer holds for its next reads, as the read's own measure counts them.
std::size_t in_hand(const PcmJitterBuffer& buffer, const PcmQueue& queue) {
    return 480 * queue.size() + (480 - buffer.read_pos);
}

// ----------------------------------------------------------------------------------------------
// push_pcm_frames

TEST(PushPcmFrames, OnlyWholeBlocksArePushed) {
    struct Case {
        std::size_t count;
        std::size_t queued;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {479, 0}, {500, 0}, {961, 0}, {480, 1}, {960, 2}, {1440, 3}};
    for (const Case& c : cases) {
        PcmQueue queue(kPlaybackQueueCapacity);
        AudioCounters counters;
        std::vector<std::int16_t> samples(c.count);
        for (std::size_t i = 0; i < c.count; ++i) samples[i] = static_cast<std::int16_t>(i);
        push_pcm_frames(queue, counters, samples.data(), samples.size());
        EXPECT_EQ(queue.size(), c.queued) << c.count << " samples";
        EXPECT_EQ(read_count(counters.queue_trims), 0u) << c.count << " samples";
        for (std::size_t b = 0; b < c.queued; ++b) {
            PcmFrame frame;
            ASSERT_TRUE(queue.try_pop(frame));
            EXPECT_EQ(frame, ramp_block(static_cast<int>(b))) << "block " << b << " of " << c.count;
        }
    }
    PcmQueue queue(kPlaybackQueueCapacity);
    AudioCounters counters;
    push_pcm_frames(queue, counters, nullptr, 0);
    EXPECT_TRUE(queue.empty());
}

TEST(PushPcmFrames, ElevenBlocksIntoAnEmptyQueueKeepTheFirstTen) {
    PcmQueue queue(kPlaybackQueueCapacity);
    AudioCounters counters;
    std::vector<std::int16_t> samples(11 * 480);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
    push_pcm_frames(queue, counters, samples);

    EXPECT_EQ(queue.size(), 10u);
    EXPECT_EQ(read_count(counters.queue_trims), 1u);
    for (int b = 0; b < 10; ++b) {
        PcmFrame frame;
        ASSERT_TRUE(queue.try_pop(frame));
        EXPECT_EQ(frame, ramp_block(b));  // the newest block is the one dropped
    }
}

TEST(PushPcmFrames, FullQueueDropsTheWholeBlockUntilTheConsumerTakesOne) {
    auto set = new_playback_set();
    RemoteAudioQueue& slot = *set->slots[2];
    for (int b = 0; b < 10; ++b) ASSERT_TRUE(slot.blocks.try_push(ramp_block(b)));

    std::vector<std::int16_t> three(3 * 480, 5);
    push_pcm_frames(slot, three);
    EXPECT_EQ(read_count(slot.counters->queue_trims), 3u);
    EXPECT_EQ(read_count(set->counters->queue_trims), 0u);  // the slot counts into its own record

    PcmFrame taken;
    ASSERT_TRUE(slot.blocks.try_pop(taken));
    EXPECT_EQ(taken, ramp_block(0));
    push_pcm_frames(slot, three);
    EXPECT_EQ(read_count(slot.counters->queue_trims), 5u);
    EXPECT_EQ(slot.blocks.size(), 10u);
    for (int b = 1; b < 10; ++b) {
        ASSERT_TRUE(slot.blocks.try_pop(taken));
        EXPECT_EQ(taken, ramp_block(b));
    }
    ASSERT_TRUE(slot.blocks.try_pop(taken));
    EXPECT_EQ(taken, constant_block(5));
}

// ----------------------------------------------------------------------------------------------
// Playback set

TEST(PlaybackSet, StartsEmptyWithItsOwnRecordPerSlot) {
    auto set = new_playback_set();
    EXPECT_TRUE(set->direct_queue.empty());
    EXPECT_EQ(set->direct_queue.capacity(), 10u);
    EXPECT_EQ(set->cue_counter.load(), 0u);
    EXPECT_EQ(set->reset_generation.load(), 0u);
    EXPECT_EQ(set->mix_settings.load(), 0u);
    ASSERT_NE(set->counters, nullptr);
    for (std::size_t i = 0; i < kPlaybackSlots; ++i) {
        const RemoteAudioQueue& slot = *set->slots[i];
        EXPECT_TRUE(slot.blocks.empty());
        EXPECT_EQ(slot.blocks.capacity(), 10u);
        EXPECT_EQ(slot.volume.load(), 100u);
        EXPECT_EQ(slot.slot_generation.load(), 0u);
        EXPECT_EQ(slot.reported_underruns.load() + slot.reported_drops.load() + slot.reported_stretches.load(), 0u);
        EXPECT_EQ(slot.set_counters, set->counters);
        ASSERT_NE(slot.counters, nullptr);
        EXPECT_NE(slot.counters, set->counters);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(slot.counters, set->slots[j]->counters);
    }
}

TEST(PlaybackSet, ClearEmptiesEveryQueueAndRaisesTheResetGeneration) {
    auto set = new_playback_set();
    for (std::size_t i = 0; i < kPlaybackSlots; ++i) {
        for (std::size_t b = 0; b <= i; ++b) ASSERT_TRUE(set->slots[i]->blocks.try_push(ramp_block(0)));
        set->slots[i]->slot_generation.store(4 * i + kSlotPlaying);
        set->slots[i]->volume.store(volume_word(150, i % 2 == 1));
    }
    for (int b = 0; b < 4; ++b) ASSERT_TRUE(set->direct_queue.try_push(ramp_block(b)));
    set->mix_settings.store(403);

    clear_playback_set(*set);

    EXPECT_TRUE(set->direct_queue.empty());
    EXPECT_EQ(set->reset_generation.load(), 1u);
    EXPECT_EQ(set->mix_settings.load(), 403u);
    for (std::size_t i = 0; i < kPlaybackSlots; ++i) {
        EXPECT_TRUE(set->slots[i]->blocks.empty());
        EXPECT_EQ(set->slots[i]->slot_generation.load(), 4 * i + kSlotPlaying);
        EXPECT_EQ(set->slots[i]->volume.load(), volume_word(150, i % 2 == 1));
    }
    clear_playback_set(*set);
    EXPECT_EQ(set->reset_generation.load(), 2u);
}

TEST(PlaybackSet, FoldingTwiceAddsEachIncreaseOnce) {
    auto set = new_playback_set();
    RemoteAudioQueue& slot = *set->slots[4];
    count_up(slot.counters->playback_gaps, 3);
    count_up(slot.counters->queue_trims, 2);
    count_up(slot.counters->clock_corrections, 5);

    fold_slot_counters(slot);
    fold_slot_counters(slot);
    EXPECT_EQ(read_count(set->counters->remote_gaps), 3u);
    EXPECT_EQ(read_count(set->counters->remote_trims), 2u);
    EXPECT_EQ(read_count(set->counters->remote_clock_corrections), 5u);

    count_up(slot.counters->playback_gaps);
    fold_slot_counters(*set->slots[0]);  // another slot adds nothing
    fold_slot_counters(slot);
    EXPECT_EQ(read_count(set->counters->remote_gaps), 4u);
    EXPECT_EQ(slot.reported_underruns.load(), 4u);
    EXPECT_EQ(read_count(set->counters->playback_gaps), 0u);  // the set's own count is the direct queue's
}

// ----------------------------------------------------------------------------------------------
// Jitter buffer

class JitterBuffer : public ::testing::Test {
protected:
    bool read() { return read_pcm_frame(buffer, queue, counters, out); }
    void push(const PcmFrame& frame) { ASSERT_TRUE(queue.try_push(frame)); }

    PcmJitterBuffer buffer;
    PcmQueue queue{kPlaybackQueueCapacity};
    AudioCounters counters;
    PcmFrame out{};
};

TEST_F(JitterBuffer, PrimesOnThirtyMillisecondsThenUnderrunsWhenDry) {
    push(ramp_block(0));
    push(ramp_block(1));
    out.fill(-7);
    EXPECT_FALSE(read());  // 960 samples: still priming
    EXPECT_EQ(out, constant_block(-7));
    EXPECT_FALSE(buffer.playing);
    EXPECT_EQ(buffer.drift, 0.0);  // a priming buffer leaves the drift alone
    EXPECT_EQ(read_count(counters.playback_gaps), 0u);

    push(ramp_block(2));
    ASSERT_TRUE(read());  // 1440 in hand: step 0, take 480
    EXPECT_EQ(out, ramp_block(0));
    ASSERT_TRUE(read());
    EXPECT_EQ(out, ramp_block(1));
    ASSERT_TRUE(read());
    EXPECT_EQ(out, ramp_block(2));
    EXPECT_EQ(read_count(counters.clock_corrections), 0u);

    out.fill(-7);
    EXPECT_FALSE(read());  // 0 in hand while playing: one gap
    EXPECT_EQ(out, constant_block(-7));
    EXPECT_FALSE(buffer.playing);
    EXPECT_EQ(read_count(counters.playback_gaps), 1u);
    EXPECT_FALSE(read());  // priming again: no second gap
    EXPECT_EQ(read_count(counters.playback_gaps), 1u);
}

TEST_F(JitterBuffer, TrimOfALongQueueFadesTheFirstSamplesInFromTheLastOne) {
    buffer.playing = true;
    buffer.last_sample = 1000;
    for (int b = 0; b < 8; ++b) push(b < 2 ? constant_block(static_cast<std::int16_t>(111 * (b + 1))) : constant_block(-2000));

    ASSERT_TRUE(read());
    EXPECT_EQ(read_count(counters.queue_trims), 2u);
    EXPECT_EQ(queue.size(), 5u);  // 6 after the trim, one read
    // ((k + 1) * -2000 + (31 - k) * 1000) / 32, truncated toward zero.
    const std::array<std::pair<std::size_t, std::int16_t>, 8> expected{
        {{0, 906}, {1, 812}, {10, -31}, {15, -500}, {20, -968}, {30, -1906}, {31, -2000}, {479, -2000}}};
    for (const auto& [k, value] : expected) EXPECT_EQ(out[k], value) << "sample " << k;
    EXPECT_EQ(buffer.last_sample, -2000);
    EXPECT_DOUBLE_EQ(buffer.drift, 0.25);  // 2880 in hand: step 0.3, clamped

    ASSERT_TRUE(read());  // no trim, no fade
    EXPECT_EQ(out, constant_block(-2000));
    EXPECT_EQ(read_count(counters.queue_trims), 2u);
}

// With the block in hand half read, the cut lies inside the output, after the rest of the
// current block: that is where the fade goes, not at sample 0 where the audio is continuous.
TEST_F(JitterBuffer, TrimFadesAtTheCutWhenTheCurrentBlockIsPartlyRead) {
    buffer.playing = true;
    buffer.last_sample = 1000;
    buffer.current_block = constant_block(1000);
    buffer.read_pos = 100;
    for (int b = 0; b < 8; ++b) push(b < 2 ? constant_block(7) : constant_block(-2000));

    ASSERT_TRUE(read());
    EXPECT_EQ(read_count(counters.queue_trims), 2u);
    const std::array<std::pair<std::size_t, std::int16_t>, 9> expected{
        {{0, 1000}, {31, 1000}, {379, 1000}, {380, 906}, {381, 812}, {395, -500}, {410, -1906}, {411, -2000},
         {479, -2000}}};
    for (const auto& [k, value] : expected) EXPECT_EQ(out[k], value) << "sample " << k;
}

TEST_F(JitterBuffer, SteadyBacklogOfFortyMillisecondsStretchesTheEleventhRead) {
    // 1920 samples in hand on every read: step 0.1, and ten such steps sum to just under 1.0.
    int next = 0;
    for (; next < 4; ++next) push(ramp_block(next));
    for (int n = 1; n <= 10; ++n) {
        ASSERT_EQ(in_hand(buffer, queue), 1920u);
        ASSERT_TRUE(read()) << "read " << n;
        EXPECT_EQ(out, ramp_block(n - 1)) << "read " << n;
        push(ramp_block(next++));
    }
    EXPECT_LT(buffer.drift, 1.0);
    EXPECT_GT(buffer.drift, 0.99);
    EXPECT_EQ(read_count(counters.clock_corrections), 0u);

    ASSERT_EQ(in_hand(buffer, queue), 1920u);
    ASSERT_TRUE(read());  // takes 481: samples 4800 .. 5280, resampled to 480
    EXPECT_EQ(read_count(counters.clock_corrections), 1u);
    EXPECT_EQ(buffer.read_pos, 1u);
    // out[k] = 4800 + round(k * 480 / 479).
    const std::array<std::pair<std::size_t, std::int16_t>, 6> expected{
        {{0, 4800}, {1, 4801}, {239, 5039}, {240, 5041}, {478, 5279}, {479, 5280}}};
    for (const auto& [k, value] : expected) EXPECT_EQ(out[k], value) << "sample " << k;
    EXPECT_NEAR(buffer.drift, 0.1, 1e-9);
}

TEST_F(JitterBuffer, CompressedReadEndsOnThe479thSample) {
    buffer.playing = true;
    buffer.drift = -1.0;
    for (int b = 0; b < 3; ++b) push(ramp_block(b));  // 1440 in hand: step 0

    ASSERT_TRUE(read());
    EXPECT_EQ(read_count(counters.clock_corrections), 1u);
    EXPECT_EQ(buffer.read_pos, 479u);
    EXPECT_DOUBLE_EQ(buffer.drift, 0.0);
    // out[k] = round(k * 478 / 479).
    const std::array<std::pair<std::size_t, std::int16_t>, 6> expected{
        {{0, 0}, {1, 1}, {239, 239}, {240, 239}, {478, 477}, {479, 478}}};
    for (const auto& [k, value] : expected) EXPECT_EQ(out[k], value) << "sample " << k;
}

// One read from a given state: how many samples it took, and the drift it left.
TEST_F(JitterBuffer, TakeFollowsTheDriftAccumulator) {
    struct Case {
        const char* name;
        std::size_t blocks;
        std::size_t read_pos;
        double drift_in;
        bool ok;
        std::size_t take;
        double drift_out;
    };
    const Case cases[] = {
        {"on target", 3, 480, 0.0, true, 480, 0.0},
        {"backlog crosses 1.0", 4, 480, 0.95, true, 481, 0.05},
        {"backlog clamps at 0.25", 6, 480, 0.8, true, 481, 0.05},
        {"drift owed, only 480 in hand", 1, 480, 1.5, true, 480, 1.3},
        {"shortfall crosses -1.0", 2, 480, -0.95, true, 479, -0.05},
        {"shortfall short of -1.0", 2, 480, -0.85, true, 480, -0.95},
        {"479 in hand", 0, 1, 0.0, true, 479, -961.0 / 480.0 * 0.1},
        {"478 in hand underruns", 0, 2, 0.5, false, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer.reset();
        queue.clear();
        AudioCounters fresh;
        buffer.playing = true;
        buffer.drift = c.drift_in;
        buffer.read_pos = c.read_pos;
        buffer.current_block = ramp_block(0, -480);
        for (std::size_t b = 0; b < c.blocks; ++b) push(ramp_block(static_cast<int>(b)));
        const std::size_t before = in_hand(buffer, queue);

        EXPECT_EQ(read_pcm_frame(buffer, queue, fresh, out), c.ok);
        EXPECT_EQ(before - in_hand(buffer, queue), c.take);
        EXPECT_NEAR(buffer.drift, c.drift_out, 1e-9);
        EXPECT_EQ(read_count(fresh.clock_corrections), c.ok && c.take != 480 ? 1u : 0u);
        EXPECT_EQ(read_count(fresh.playback_gaps), c.ok ? 0u : 1u);
        EXPECT_EQ(buffer.playing, c.ok);
    }
}

// Reads that bend now and then leave the block in hand part read, so the plain reads after them
// span two blocks: each must be the next 480 samples of the stream, and each bent read must start
// and end where its take says.
TEST_F(JitterBuffer, ReadsAcrossBlockEdgesKeepTheStreamInOrder) {
    // The drift each read starts from: with 1920 to 2399 in hand a read adds 0.1 to 0.2, so 0.95
    // stretches, -1.3 compresses and 0 does neither.
    const std::vector<double> drifts{0.0, 0.95, 0.0, 0.0, -1.3, 0.0, -1.3, -1.3, 0.0, 0.95, 0.95, 0.0, 0.95, 0.0};
    int pushed = 0;
    std::size_t position = 0;  // stream index of the next sample due (block b holds b*480 ...)
    buffer.playing = true;
    for (std::size_t n = 0; n < drifts.size(); ++n) {
        SCOPED_TRACE(n);
        while (in_hand(buffer, queue) < 1920) push(ramp_block(pushed++));
        buffer.drift = drifts[n];
        const std::size_t before = in_hand(buffer, queue);
        ASSERT_TRUE(read());
        const std::size_t take = before - in_hand(buffer, queue);
        ASSERT_EQ(take, drifts[n] > 0.5 ? 481u : drifts[n] < -0.5 ? 479u : 480u);
        if (take == 480) {
            for (std::size_t k = 0; k < 480; ++k) ASSERT_EQ(out[k], static_cast<std::int16_t>(position + k)) << k;
        } else {
            EXPECT_EQ(out[0], static_cast<std::int16_t>(position));
            EXPECT_EQ(out[479], static_cast<std::int16_t>(position + take - 1));
        }
        position += take;
    }
    EXPECT_NE(buffer.read_pos, 480u);  // the run ends inside a block
    EXPECT_EQ(read_count(counters.clock_corrections), 7u);
}

// The linear resampling of a bent read, written out plainly from its definition.
PcmFrame reference_resample(const std::vector<std::int16_t>& x) {
    const std::size_t take = x.size();
    PcmFrame out{};
    for (std::size_t k = 0; k < 480; ++k) {
        const double pos = static_cast<double>(k) * static_cast<double>(take - 1) / 479.0;
        const auto i = static_cast<std::size_t>(std::floor(pos));
        const std::size_t j = std::min(i + 1, take - 1);
        const double v = (x[j] - x[i]) * (pos - static_cast<double>(i)) + x[i];
        out[k] = static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
    }
    return out;
}

TEST_F(JitterBuffer, BentReadsMatchPlainLinearInterpolationOfNoise) {
    std::uint32_t seed = 12345;
    auto noise = [&] {
        PcmFrame frame;
        for (auto& sample : frame) {
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768);
        }
        return frame;
    };
    for (int round = 0; round < 20; ++round) {
        const bool stretch = round % 2 == 0;
        buffer.reset();
        queue.clear();
        buffer.playing = true;
        buffer.drift = stretch ? 0.95 : -1.0;
        std::vector<std::int16_t> all;
        for (int b = 0; b < 4; ++b) {
            const PcmFrame frame = noise();
            push(frame);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        if (!stretch) {
            PcmFrame dropped;
            queue.try_pop(dropped);  // 1440 in hand: step 0, drift stays at -1.0
            all.erase(all.begin(), all.begin() + 480);
        }
        all.resize(stretch ? 481 : 479);
        ASSERT_TRUE(read());
        EXPECT_EQ(out, reference_resample(all)) << (stretch ? "481" : "479") << " round " << round;
    }
}

TEST_F(JitterBuffer, StretchedSamplesStayInRangeAtFullScale) {
    buffer.playing = true;
    buffer.drift = 0.95;
    for (int b = 0; b < 4; ++b) push(constant_block(b % 2 == 0 ? 32767 : -32768));
    ASSERT_TRUE(read());
    EXPECT_EQ(read_count(counters.clock_corrections), 1u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[479], -32768);  // the 481st sample is the first of the second block
}

TEST_F(JitterBuffer, ResetReturnsToPriming) {
    for (int b = 0; b < 3; ++b) push(ramp_block(b));
    ASSERT_TRUE(read());
    buffer.reset();
    EXPECT_FALSE(buffer.playing);
    EXPECT_EQ(buffer.read_pos, 480u);
    EXPECT_EQ(buffer.last_sample, 0);
    EXPECT_EQ(buffer.drift, 0.0);
    EXPECT_FALSE(read());  // 960 left: primes again
}

// ----------------------------------------------------------------------------------------------
// Clock drift over an hour of 10 ms blocks.
//
// The consumer reads once per 10 ms of real time. The producer's clock runs ppm parts per
// million fast or slow, so block m is ready at real time (m + 1) * 10 ms * 1e6 / (1e6 + ppm);
// both are compared in exact integers, so the run is the same every time.

struct DriftRun {
    std::uint64_t reads = 0;
    std::uint64_t pushed = 0;
    std::uint64_t played = 0;        // reads that produced a block
    std::uint64_t taken = 0;         // samples consumed by those reads
    std::uint64_t stretched = 0;     // reads that took 481 samples
    std::uint64_t compressed = 0;    // reads that took 479
    std::uint64_t silent_after_start = 0;
    std::uint64_t longest_silence = 0;  // consecutive silent reads, after the first block played
    std::size_t most_in_hand = 0;
    std::size_t least_in_hand_playing = 1u << 30;
    double lowest_drift = 0.0;
    double highest_drift = 0.0;
    bool bad_take = false;
    std::uint64_t trims = 0;
    std::uint64_t gaps = 0;
    std::uint64_t corrections = 0;
    std::size_t end_in_hand = 0;
};

DriftRun run_drift(std::int64_t ppm, std::uint64_t reads) {
    DriftRun run;
    run.reads = reads;
    auto set = new_playback_set();
    RemoteAudioQueue& slot = *set->slots[0];
    PcmJitterBuffer buffer;
    PcmFrame out;
    std::vector<std::int16_t> block(480, 300);
    std::uint64_t silence = 0;
    bool started = false;
    for (std::uint64_t n = 1; n <= reads; ++n) {
        // Every block the producer has finished by this read.
        while ((run.pushed + 1) * 1'000'000 <= n * static_cast<std::uint64_t>(1'000'000 + ppm)) {
            push_pcm_frames(slot, block);
            ++run.pushed;
        }
        const std::size_t before = in_hand(buffer, slot.blocks);
        const std::uint64_t trims_before = read_count(slot.counters->queue_trims);
        const bool ok = read_pcm_frame(buffer, slot.blocks, *slot.counters, out);
        const std::size_t after = in_hand(buffer, slot.blocks);
        const std::uint64_t trimmed = read_count(slot.counters->queue_trims) - trims_before;
        const std::uint64_t take = before - after - 480 * trimmed;
        fold_slot_counters(slot);

        if (ok) {
            started = true;
            silence = 0;
            ++run.played;
            run.taken += take;
            if (take == 481) ++run.stretched;
            if (take == 479) ++run.compressed;
            if (take < 479 || take > 481) run.bad_take = true;
            run.least_in_hand_playing = std::min(run.least_in_hand_playing, before - 480 * trimmed);
        } else {
            if (take != 0) run.bad_take = true;
            if (started) {
                ++run.silent_after_start;
                run.longest_silence = std::max(run.longest_silence, ++silence);
            }
        }
        run.most_in_hand = std::max(run.most_in_hand, after);
        run.lowest_drift = std::min(run.lowest_drift, buffer.drift);
        run.highest_drift = std::max(run.highest_drift, buffer.drift);
    }
    run.trims = read_count(slot.counters->queue_trims);
    run.gaps = read_count(slot.counters->playback_gaps);
    run.corrections = read_count(slot.counters->clock_corrections);
    run.end_in_hand = in_hand(buffer, slot.blocks);
    EXPECT_EQ(read_count(set->counters->remote_trims), run.trims);
    EXPECT_EQ(read_count(set->counters->remote_gaps), run.gaps);
    EXPECT_EQ(read_count(set->counters->remote_clock_corrections), run.corrections);
    return run;
}

TEST(JitterBufferDrift, AnHourOfProducersAThousandPpmFastAndSlow) {
    constexpr std::uint64_t kHour = 360'000;  // 10 ms reads

    // Whatever the clocks do, every sample pushed is played, trimmed or still in hand; each
    // read takes 479, 480 or 481 samples; the buffer holds at most 6 queued blocks plus the one
    // it is reading (70 ms) and the drift accumulator stays within one sample plus one step.
    auto check_common = [](const DriftRun& run) {
        EXPECT_EQ(480 * run.pushed, run.taken + 480 * run.trims + run.end_in_hand);
        EXPECT_FALSE(run.bad_take);
        EXPECT_EQ(run.corrections, run.stretched + run.compressed);
        EXPECT_LE(run.most_in_hand, 7u * 480u);
        EXPECT_GE(run.lowest_drift, -1.25);
        EXPECT_LE(run.highest_drift, 1.25);
        // At most one stretch per four reads: the step is clamped to a quarter sample.
        EXPECT_LE(run.corrections, run.reads / 4 + 2);
    };

    {
        SCOPED_TRACE("producer 1000 ppm fast");
        const DriftRun fast = run_drift(1000, kHour);
        check_common(fast);
        EXPECT_EQ(fast.pushed, kHour + 360);
        // Once primed it never runs dry.
        EXPECT_EQ(fast.gaps, 0u);
        EXPECT_EQ(fast.silent_after_start, 0u);
        EXPECT_EQ(fast.played, kHour - 2);
        // The surplus of 360 blocks (0.48 samples a read) is more than a quarter sample per read
        // can absorb: what stretching does not take up is trimmed, block by block.
        const std::uint64_t absorbable = fast.reads / 4 / 480 + 1;
        EXPECT_GE(fast.trims, 360 - absorbable - 7);
        EXPECT_LE(fast.trims, 360u);
        // Between trims the backlog sits above the target, so the buffer stretches close to its
        // limit, and never compresses.
        EXPECT_GE(fast.stretched, fast.reads / 5);
        EXPECT_EQ(fast.compressed, 0u);
        EXPECT_GE(fast.least_in_hand_playing, 1440u);
    }
    {
        SCOPED_TRACE("producer 1000 ppm slow");
        const DriftRun slow = run_drift(-1000, kHour);
        check_common(slow);
        EXPECT_EQ(slow.pushed, kHour - 360);
        EXPECT_EQ(slow.trims, 0u);
        // The shortfall of 360 blocks outruns the compression (at most a quarter sample per
        // read), so the buffer runs dry now and then; each gap costs a short silence while it
        // primes to 30 ms again, never more than 40 ms.
        EXPECT_GE(slow.gaps, 1u);
        EXPECT_LE(slow.longest_silence, 4u);
        const std::uint64_t absorbable = slow.reads / 4 / 480 + 1;
        EXPECT_GE(slow.silent_after_start + 2, 360 - absorbable - slow.gaps);
        EXPECT_GE(slow.least_in_hand_playing, 479u);
        EXPECT_GE(slow.compressed, slow.reads / 20);  // compression is at work between the gaps
    }
}

// The room client's pulls follow one output's mixing beat; a second output playing at once is
// not followed until the first has mixed nothing for 100 ms.
TEST(MixBeat, TheFirstOutputLeadsUntilItFallsSilent) {
    constexpr std::uint64_t ms = 1'000'000;
    const std::uint64_t t = std::uint64_t{1} << 60;  // later than any beat of this process so far
    const int first = 0, second = 0;
    note_block_mixed(&first, t);
    EXPECT_EQ(latest_block_mixed(t + 5 * ms), t);
    note_block_mixed(&second, t + 5 * ms);
    EXPECT_EQ(latest_block_mixed(t + 6 * ms), t) << "the second output took the beat";
    note_block_mixed(&first, t + 10 * ms);
    EXPECT_EQ(latest_block_mixed(t + 110 * ms), t + 10 * ms);
    EXPECT_EQ(latest_block_mixed(t + 110 * ms + 1), std::nullopt) << "a beat 100 ms old is followed no more";
    note_block_mixed(&second, t + 110 * ms);
    EXPECT_EQ(latest_block_mixed(t + 111 * ms), t + 110 * ms) << "the first fell silent: the second leads";
    note_block_mixed(&first, t + 115 * ms);
    EXPECT_EQ(latest_block_mixed(t + 116 * ms), t + 110 * ms);
}

}  // namespace
}  // namespace yurn
