#include <benchmark/benchmark.h>

// ============================================================================================
// Sample-rate converter: one 10 ms block through the library's resampler, as a microphone at
// 44.1 kHz and an output at 8 kHz run it once per block.

#include <cstdint>
#include <vector>

#include "audio/audio_converter.hpp"

namespace converter_bench {

void BM_AudioConverterBlock(benchmark::State& state) {
    const auto from = static_cast<std::uint32_t>(state.range(0));
    const auto to = static_cast<std::uint32_t>(state.range(1));
    auto converter = yurn::new_audio_converter(from, to);
    if (!converter.ok()) {
        state.SkipWithError(converter.error().c_str());
        return;
    }
    std::vector<std::int16_t> block(yurn::samples_per_block(from));
    std::uint32_t seed = 1;
    for (auto& sample : block) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768);
    }
    for (auto _ : state) {
        auto out = converter->convert_block(block);
        if (!out) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(out->data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioConverterBlock)->Args({44100, 48000})->Args({48000, 8000});

}  // namespace converter_bench

// ============================================================================================
// end of sample-rate converter

// ============================================================================================
// Jitter buffer: one read_pcm_frame per 10 ms block, as the mixer does for each queue. The
// queue is topped up with one pushed block per read to hold the backlog; BM_PcmQueuePushPop
// measures that push (and a pop) alone, so the read's own cost is the difference.

#include <cstddef>
#include <cstdint>

#include "audio/voice_remote.hpp"

namespace jitter_bench {

yurn::PcmFrame noise_block(std::uint32_t& seed) {
    yurn::PcmFrame frame;
    for (auto& sample : frame) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768);
    }
    return frame;
}

// range(0): samples kept in hand before each read. 1440 never bends a read, 1920 stretches one
// read in ten, 2880 one in four (the clamp).
void BM_JitterBufferRead(benchmark::State& state) {
    const auto backlog = static_cast<std::size_t>(state.range(0));
    yurn::PcmQueue queue(yurn::kPlaybackQueueCapacity);
    yurn::AudioCounters counters;
    yurn::PcmJitterBuffer buffer;
    std::uint32_t seed = 7;
    const yurn::PcmFrame block = noise_block(seed);
    yurn::PcmFrame out{};
    auto in_hand = [&] { return 480 * queue.size() + (480 - buffer.read_pos); };
    for (auto _ : state) {
        while (in_hand() < backlog) queue.try_push(block);
        const bool ok = yurn::read_pcm_frame(buffer, queue, counters, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["stretched"] = benchmark::Counter(
        static_cast<double>(yurn::read_count(counters.clock_corrections)) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JitterBufferRead)->Arg(1440)->Arg(1920)->Arg(2880);

void BM_PcmQueuePushPop(benchmark::State& state) {
    yurn::PcmQueue queue(yurn::kPlaybackQueueCapacity);
    std::uint32_t seed = 7;
    const yurn::PcmFrame block = noise_block(seed);
    yurn::PcmFrame out{};
    for (int i = 0; i < 3; ++i) queue.try_push(block);
    for (auto _ : state) {
        queue.try_push(block);
        queue.try_pop(out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PcmQueuePushPop);

}  // namespace jitter_bench

// ============================================================================================
// end of jitter buffer

// ============================================================================================
// Voice mixer and limiter: one mix_remote_audio per 10 ms block with the direct queue and all
// seven slots playing, leveling on, then the limiter. Each iteration first pushes one block into
// each of the eight queues, which keeps 30 ms in hand so no read bends; that is eight of the
// pushes BM_PcmQueuePushPop measures.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "audio/voice_limiter.hpp"
#include "audio/voice_mixer.hpp"

namespace mixer_bench {

constexpr std::size_t kSources = yurn::kPlaybackSlots + 1;  // seven slots and the direct queue
constexpr std::size_t kBlocksPerSource = 16;

// Speech-like material: a few partials under a syllable-rate envelope plus a little noise, each
// source at its own pitch and level so leveling keeps adjusting its gain.
std::array<yurn::PcmFrame, kBlocksPerSource> talker(std::size_t source) {
    std::array<yurn::PcmFrame, kBlocksPerSource> blocks{};
    std::uint32_t seed = 99 + static_cast<std::uint32_t>(source);
    const double pitch = 110.0 + 23.0 * static_cast<double>(source);
    const double level = 900.0 + 350.0 * static_cast<double>(source);
    std::size_t n = 0;
    for (auto& block : blocks) {
        for (auto& sample : block) {
            const double t = static_cast<double>(n++) / 48000.0;
            constexpr double two_pi = 2.0 * std::numbers::pi;
            const double envelope = 0.55 + 0.45 * std::sin(two_pi * 4.0 * t);
            double v = std::sin(two_pi * pitch * t) + 0.5 * std::sin(two_pi * 2.0 * pitch * t) +
                       0.25 * std::sin(two_pi * 3.0 * pitch * t);
            seed = seed * 1664525u + 1013904223u;
            v += (static_cast<double>(seed >> 16) / 32768.0 - 1.0) * 0.05;
            sample = static_cast<std::int16_t>(std::lround(level * envelope * v));
        }
    }
    return blocks;
}

// range(0): the "Voice volume" percent. At 100 % (master 4.0, the default) seven talkers overload
// the sum in about two blocks of three and the limiter works on every sample of those; at 10 %
// it passes the blocks straight through its delay line.
void BM_MixRemoteAudio(benchmark::State& state) {
    const auto percent = static_cast<std::uint64_t>(state.range(0));
    auto set = yurn::new_playback_set();
    auto mixer = std::make_unique<yurn::VoiceMixer>();
    set->mix_settings.store((percent << yurn::kMixSettingsMasterShift) | yurn::kMixSettingsLeveling |
                            yurn::kMixSettingsWritten);
    std::array<std::array<yurn::PcmFrame, kBlocksPerSource>, kSources> material;
    for (std::size_t s = 0; s < kSources; ++s) material[s] = talker(s);
    for (std::size_t s = 0; s < yurn::kPlaybackSlots; ++s) {
        set->slots[s]->volume.store(70 + 10 * s);
        set->slots[s]->slot_generation.store(6);  // first tenure, playing
    }
    auto push_all = [&](std::size_t index) {
        for (std::size_t s = 0; s < yurn::kPlaybackSlots; ++s)
            yurn::push_pcm_frames(*set->slots[s], material[s][index % kBlocksPerSource]);
        yurn::push_pcm_frames(set->direct_queue, *set->counters, material[kSources - 1][index % kBlocksPerSource]);
    };
    std::size_t index = 0;
    for (; index < 2; ++index) push_all(index);  // the third comes with the first iteration

    yurn::PcmFrame out{};
    std::uint64_t silent = 0;
    for (auto _ : state) {
        push_all(index++);
        if (!yurn::mix_remote_audio(*mixer, *set, out)) ++silent;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["limited"] =
        benchmark::Counter(static_cast<double>(yurn::read_count(set->counters->limited_output_blocks)) / blocks);
    state.counters["silent"] = benchmark::Counter(static_cast<double>(silent) / blocks);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MixRemoteAudio)->Arg(100)->Arg(10);

// The limiter alone. range(0): the peak level of its input; 120000 keeps it limiting (about
// 12 dB over the ceiling) on every sample, 20000 lets it pass the block straight through.
void BM_VoiceLimiterBlock(benchmark::State& state) {
    const auto level = static_cast<double>(state.range(0));
    std::array<std::int32_t, yurn::kPcmFrameSamples> in{};
    for (std::size_t k = 0; k < in.size(); ++k)
        in[k] = static_cast<std::int32_t>(std::lround(level * std::sin(0.05 * static_cast<double>(k))));
    yurn::VoiceLimiter limiter;
    yurn::PcmFrame out{};
    for (auto _ : state) {
        limiter.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoiceLimiterBlock)->Arg(20000)->Arg(120000);

}  // namespace mixer_bench

// ============================================================================================
// end of voice mixer and limiter

BENCHMARK_MAIN();
