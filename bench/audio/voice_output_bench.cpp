// The voice output callback's work for one 10 ms device buffer with eight remote voices (seven
// slots and the direct queue) playing: the mix, the limiter, the conversion to the device rate
// and the write into a stereo 32-bit float buffer. range(0) is the device rate; 48000 passes the
// block through, 44100 resamples it.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/voice_stream.hpp"

namespace {

void BM_VoiceOutputCallback(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    yurn::VoiceStreamShared shared;
    shared.playback_set = yurn::new_playback_set();
    shared.output_active = std::make_shared<std::atomic<bool>>(true);
    shared.stream_failed = std::make_shared<std::atomic<bool>>(false);
    yurn::AudioRequestGuard guard;
    guard.worker_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    guard.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    guard.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    guard.shutdown = std::make_shared<std::atomic<bool>>(false);
    guard.operation = std::make_shared<yurn::AudioOperation>();
    auto converter = yurn::new_audio_converter(yurn::kPcmSampleRate, rate);
    if (!converter) {
        state.SkipWithError(converter.error().c_str());
        return;
    }
    auto output = std::make_unique<yurn::OutputStreamState>(std::move(converter).value(), guard, shared, 2, rate);
    auto& set = *shared.playback_set;
    set.mix_settings.store((100 << yurn::kMixSettingsMasterShift) | yurn::kMixSettingsLeveling | yurn::kMixSettingsWritten);
    for (std::size_t s = 0; s < yurn::kPlaybackSlots; ++s) {
        set.slots[s]->volume.store(80);
        set.slots[s]->slot_generation.store(6);  // first tenure, playing
    }
    std::vector<yurn::PcmFrame> voices(yurn::kPlaybackSlots + 1);
    for (std::size_t v = 0; v < voices.size(); ++v)
        for (std::size_t i = 0; i < yurn::kPcmFrameSamples; ++i)
            voices[v][i] = static_cast<std::int16_t>(1500 * std::sin(0.01 * static_cast<double>((v + 1) * i)));
    auto push_all = [&] {
        for (std::size_t s = 0; s < yurn::kPlaybackSlots; ++s) yurn::push_pcm_frames(*set.slots[s], voices[s]);
        yurn::push_pcm_frames(set.direct_queue, *set.counters, voices.back());
    };
    push_all();
    push_all();
    std::vector<float> buffer(static_cast<std::size_t>(rate / 100) * 2);
    const yurn::OutputTiming timing{1'000'000, 21'000'000};
    for (auto _ : state) {
        push_all();
        yurn::voice_output_callback(*output, std::span<float>(buffer), timing);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VoiceOutputCallback)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

}  // namespace
