#include "audio/voice_pcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace yurn {
namespace {

TEST(BoundedQueue, KeepsOrderAndRefusesAPushWhenFull) {
    BoundedQueue<int> queue(3);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.try_pop().has_value());

    EXPECT_TRUE(queue.try_push(1));
    EXPECT_TRUE(queue.try_push(2));
    EXPECT_TRUE(queue.try_push(3));
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_FALSE(queue.try_push(4));  // full: the new item is refused, the queued ones stay
    EXPECT_EQ(queue.size(), 3u);

    EXPECT_EQ(queue.try_pop(), 1);
    EXPECT_TRUE(queue.try_push(4));  // room again, and the ring wraps
    EXPECT_EQ(queue.try_pop(), 2);
    EXPECT_EQ(queue.try_pop(), 3);
    EXPECT_EQ(queue.try_pop(), 4);
    EXPECT_FALSE(queue.try_pop().has_value());
    EXPECT_EQ(queue.size(), 0u);
}

TEST(BoundedQueue, PopOfAnEmptyQueueLeavesTheTargetAlone) {
    BoundedQueue<int> queue(2);
    int target = 77;
    EXPECT_FALSE(queue.try_pop(target));
    EXPECT_EQ(target, 77);
}

TEST(BoundedQueue, ClearReportsWhatItDiscarded) {
    BoundedQueue<int> queue(4);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.try_push(i));
    EXPECT_EQ(queue.clear(), 3u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.clear(), 0u);
}

// Many laps around rings of several sizes, the Part's 10 among them, against a plain FIFO: each
// cycle fills to a different depth, so every cell is reached full, empty and in between, and the
// ring wraps at every index. A push into a full queue and a pop of an empty one never touch their
// callback (a write into a full ring would overwrite the oldest item).
TEST(BoundedQueue, WrapsAtItsCapacityOverManyLaps) {
    for (const std::size_t capacity : {1u, 2u, 3u, 7u, 8u, 10u, 16u}) {
        SCOPED_TRACE(capacity);
        BoundedQueue<std::uint32_t> queue(capacity);
        ASSERT_EQ(queue.capacity(), capacity);
        std::deque<std::uint32_t> model;
        std::uint32_t next = 0;
        for (std::size_t cycle = 0; cycle < 40 * capacity + 13; ++cycle) {
            const std::size_t depth = (cycle * 5 + 1) % (capacity + 1);
            while (model.size() < depth) {
                ASSERT_TRUE(queue.try_push(next));
                model.push_back(next++);
            }
            if (depth == capacity) {
                bool written = false;
                EXPECT_FALSE(queue.try_push_with([&](std::uint32_t& cell) { written = true; cell = 0; }));
                EXPECT_FALSE(written);
                EXPECT_FALSE(queue.try_push(12345));
            }
            ASSERT_EQ(queue.size(), model.size());
            const std::size_t leave = cycle % 3 == 0 ? 0 : depth / 2;
            while (model.size() > leave) {
                std::uint32_t seen = 0;
                ASSERT_TRUE(queue.try_pop_with([&](const std::uint32_t& item) { seen = item; }));
                ASSERT_EQ(seen, model.front());
                model.pop_front();
            }
            ASSERT_EQ(queue.size(), model.size());
            if (model.empty()) {
                bool read = false;
                EXPECT_FALSE(queue.try_pop_with([&](const std::uint32_t&) { read = true; }));
                EXPECT_FALSE(read);
                EXPECT_FALSE(queue.try_discard());
            }
        }
        EXPECT_EQ(queue.clear(), model.size());
        EXPECT_TRUE(queue.empty());
    }
}

// Producers stamp every frame with their id, a sequence number and a checksum over all 480
// samples, so a lost, duplicated, reordered or torn frame shows up at the consumers.
TEST(BoundedQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 20000;
    constexpr int kTotal = kProducers * kPerProducer;
    BoundedQueue<PcmFrame> queue(10);

    auto make = [](int producer, int seq) {
        PcmFrame frame{};
        frame[0] = static_cast<std::int16_t>(producer);
        frame[1] = static_cast<std::int16_t>(seq & 0x7FFF);
        frame[2] = static_cast<std::int16_t>(seq >> 15);
        for (std::size_t i = 3; i < frame.size(); ++i)
            frame[i] = static_cast<std::int16_t>((producer * 7919 + seq * 31 + static_cast<int>(i)) & 0x7FFF);
        return frame;
    };

    std::atomic<int> consumed{0};
    std::vector<std::vector<std::uint8_t>> seen(kConsumers, std::vector<std::uint8_t>(kTotal, 0));
    std::vector<int> torn(kConsumers, 0);
    std::vector<int> out_of_order(kConsumers, 0);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int seq = 0; seq < kPerProducer; ++seq) {
                const PcmFrame frame = make(p, seq);
                while (!queue.try_push(frame)) std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<int> last(kProducers, -1);
            PcmFrame frame;
            while (consumed.load() < kTotal) {
                if (!queue.try_pop(frame)) {
                    std::this_thread::yield();
                    continue;
                }
                consumed.fetch_add(1);
                const int p = frame[0];
                const int seq = frame[1] | (frame[2] << 15);
                if (p < 0 || p >= kProducers || seq < 0 || seq >= kPerProducer || frame != make(p, seq)) {
                    ++torn[c];
                    continue;
                }
                // One consumer sees each producer's frames in the order they were pushed.
                if (seq <= last[p]) ++out_of_order[c];
                last[p] = seq;
                ++seen[c][p * kPerProducer + seq];
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(consumed.load(), kTotal);
    EXPECT_TRUE(queue.empty());
    int missing = 0;
    int duplicated = 0;
    for (int id = 0; id < kTotal; ++id) {
        int count = 0;
        for (int c = 0; c < kConsumers; ++c) count += seen[c][id];
        if (count == 0) ++missing;
        if (count > 1) ++duplicated;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    for (int c = 0; c < kConsumers; ++c) {
        EXPECT_EQ(torn[c], 0) << "consumer " << c;
        EXPECT_EQ(out_of_order[c], 0) << "consumer " << c;
    }
}

TEST(AudioCounters, SeventeenFailuresKeepTheSixteenNewest) {
    AudioCounters counters;
    for (std::uint64_t i = 1; i <= 17; ++i) push_stream_failure(counters, StreamFailure{i, 100 + i, 200 + i, 1});

    std::vector<std::uint64_t> drained;
    StreamFailure failure;
    while (counters.failure_events.try_pop(failure)) drained.push_back(failure.worker_generation);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 2; i <= 17; ++i) expected.push_back(i);
    EXPECT_EQ(drained, expected);
}

TEST(AudioCounters, LargestInputBatchOnlyRises) {
    AudioCounters counters;
    EXPECT_EQ(raise_to(counters.largest_input_batch_us, 20000), 0u);
    EXPECT_EQ(raise_to(counters.largest_input_batch_us, 10000), 20000u);  // a 10 ms callback after 20 ms
    EXPECT_EQ(read_count(counters.largest_input_batch_us), 20000u);
    EXPECT_EQ(raise_to(counters.largest_input_batch_us, 30000), 20000u);
    EXPECT_EQ(read_count(counters.largest_input_batch_us), 30000u);
}

TEST(AudioCounters, FrameOfferedToAFullCaptureQueueIsDroppedAndCounted) {
    AudioCounters counters;
    CaptureQueue queue(kCaptureQueueCapacity);
    for (std::uint64_t i = 0; i < 8; ++i) {
        CapturedFrame frame;
        frame.samples.fill(static_cast<std::int16_t>(i));
        frame.worker_generation = i;
        ASSERT_TRUE(offer_captured_frame(queue, counters, frame));
    }
    EXPECT_EQ(read_count(counters.captured_blocks), 8u);
    EXPECT_EQ(read_count(counters.queue_overflows), 0u);

    CapturedFrame extra;
    extra.worker_generation = 99;
    EXPECT_FALSE(offer_captured_frame(queue, counters, extra));
    EXPECT_EQ(read_count(counters.captured_blocks), 9u);
    EXPECT_EQ(read_count(counters.queue_overflows), 1u);
    EXPECT_EQ(read_count(counters.input_drops), 1u);

    for (std::uint64_t i = 0; i < 8; ++i) {
        CapturedFrame frame;
        ASSERT_TRUE(queue.try_pop(frame));
        EXPECT_EQ(frame.worker_generation, i);
        EXPECT_EQ(frame.samples[479], static_cast<std::int16_t>(i));
    }
    EXPECT_TRUE(queue.empty());
}

TEST(AudioDiagnostics, FreshRecordRendersZerosWithoutAnErrorPart) {
    AudioCounters counters;
    EXPECT_EQ(audio_diagnostics_line(counters),
              "Audio diagnostics · SDK submitted blocks 0 · SDK received blocks 0 · unexpected frames 0"
              " · input drops 0 · capture callbacks 0 · raw callbacks 0 · gated callbacks 0"
              " · captured blocks 0 · queue overflows 0 · stale input 0 · largest input batch 0.0ms"
              " · playback gaps 0 · queue trims 0 · remote gaps 0 · remote trims 0"
              " · remote clock corrections 0 · driver playback estimate 0.0ms · driver glitches 0"
              " · clock corrections 0 · notices 0 · device errors 0 · last opened input 0Hz/0ch"
              " · last opened output 0Hz/0ch · clipped input samples 0 · limited output blocks 0"
              " · input RMS channel/mono 0/0 (PCM16)");
}

TEST(AudioDiagnostics, EveryFieldLandsUnderItsOwnLabel) {
    AudioCounters c;
    // Distinct values, so a field shown under a neighbour's label cannot go unnoticed.
    set_gauge(c.sdk_submitted_blocks, 1);
    set_gauge(c.sdk_received_blocks, 2);
    set_gauge(c.unexpected_frames, 3);
    set_gauge(c.input_drops, 4);
    set_gauge(c.capture_callbacks, 5);
    set_gauge(c.raw_callbacks, 6);
    set_gauge(c.gated_callbacks, 7);
    set_gauge(c.captured_blocks, 8);
    set_gauge(c.queue_overflows, 9);
    set_gauge(c.stale_input, 10);
    set_gauge(c.largest_input_batch_us, 21333);
    set_gauge(c.playback_gaps, 11);
    set_gauge(c.queue_trims, 12);
    set_gauge(c.remote_gaps, 13);
    set_gauge(c.remote_trims, 14);
    set_gauge(c.remote_clock_corrections, 15);
    set_gauge(c.driver_playback_estimate_us, 1500);
    set_gauge(c.driver_glitches, 16);
    set_gauge(c.clock_corrections, 17);
    set_gauge(c.notices, 18);
    set_gauge(c.device_errors, 19);
    set_gauge(c.input_rate, 44100);
    set_gauge(c.input_channels, 2);
    set_gauge(c.output_rate, 48000);
    set_gauge(c.output_channels, 6);
    set_gauge(c.clipped_input_samples, 20);
    set_gauge(c.limited_output_blocks, 21);
    set_gauge(c.input_rms_channel, 812);
    set_gauge(c.input_rms_mono, 640);
    ASSERT_TRUE(try_set_last_error(c, "Output: ", "device unplugged"));

    EXPECT_EQ(audio_diagnostics_line(c),
              "Audio diagnostics · SDK submitted blocks 1 · SDK received blocks 2 · unexpected frames 3"
              " · input drops 4 · capture callbacks 5 · raw callbacks 6 · gated callbacks 7"
              " · captured blocks 8 · queue overflows 9 · stale input 10 · largest input batch 21.3ms"
              " · playback gaps 11 · queue trims 12 · remote gaps 13 · remote trims 14"
              " · remote clock corrections 15 · driver playback estimate 1.5ms · driver glitches 16"
              " · clock corrections 17 · notices 18 · device errors 19 · last opened input 44100Hz/2ch"
              " · last opened output 48000Hz/6ch · clipped input samples 20 · limited output blocks 21"
              " · input RMS channel/mono 812/640 (PCM16) · Last device error: Output: device unplugged");
}

// A kept line is formatted again only when something in it changed, so after every change it must
// read exactly as a fresh line of the same record, and it must not change while nothing does.
TEST(AudioDiagnostics, AKeptLineReadsAsAFreshOneAfterEveryChange) {
    AudioCounters c;
    AudioDiagnosticsLine kept;
    const std::string first = kept.read(c);
    EXPECT_EQ(first, audio_diagnostics_line(c));
    EXPECT_EQ(kept.read(c), first);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the first figure", [&] { set_gauge(c.sdk_submitted_blocks, 7); }},
        {"a figure in milliseconds", [&] { set_gauge(c.largest_input_batch_us, 21333); }},
        {"the same milliseconds shown", [&] { set_gauge(c.largest_input_batch_us, 21334); }},
        {"a figure with a unit after it", [&] { set_gauge(c.output_channels, 2); }},
        {"the last figure", [&] { set_gauge(c.input_rms_mono, 640); }},
        {"a figure back to its earlier value", [&] { set_gauge(c.sdk_submitted_blocks, 0); }},
        {"an error", [&] { ASSERT_TRUE(try_set_last_error(c, "Output: ", "device unplugged")); }},
        {"another error", [&] { ASSERT_TRUE(try_set_last_error(c, "Input: ", "device unplugged")); }},
        {"no error", [&] { ASSERT_TRUE(try_set_last_error(c, "", "")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::string fresh = audio_diagnostics_line(c);
        EXPECT_EQ(kept.read(c), fresh);
        EXPECT_EQ(kept.read(c), fresh);
    }
}

// The error callback and the session never wait for the lock: while another thread holds it,
// the write is dropped and the reader sees an empty text.
TEST(AudioDiagnostics, BusyErrorLockIsNeverWaitedFor) {
    AudioCounters counters;
    ASSERT_TRUE(try_set_last_error(counters, "Input: ", "first"));

    std::unique_lock held(counters.last_error_mutex);
    bool written = true;
    std::string seen = "unset";
    std::thread other([&] {
        written = try_set_last_error(counters, "Input: ", "second");
        seen = last_error_text(counters);
    });
    other.join();
    held.unlock();

    EXPECT_FALSE(written);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(last_error_text(counters), "Input: first");
    const std::string line = audio_diagnostics_line(counters);
    EXPECT_TRUE(line.ends_with(" (PCM16) · Last device error: Input: first")) << line;
}

}  // namespace
}  // namespace yurn
