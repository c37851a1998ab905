// The voice output callback on the scripted host: mixed blocks reach the first two channels at the
// device rate, the two-tone cue plays over them, and a stale or inactive stream stays silent.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/fake_audio_host.hpp"
#include "audio/voice_stream.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

struct OutputRig {
    explicit OutputRig(DeviceConfig config) {
        shared.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
        shared.playback_set = new_playback_set();
        shared.input_active = std::make_shared<std::atomic<bool>>(false);
        shared.output_active = std::make_shared<std::atomic<bool>>(true);
        shared.stream_failed = std::make_shared<std::atomic<bool>>(false);
        shared.microphone_activity = std::make_shared<MicrophoneActivity>();
        guard.worker_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        guard.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        guard.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        guard.shutdown = std::make_shared<std::atomic<bool>>(false);
        guard.operation = std::make_shared<AudioOperation>();
        FakeDeviceScript script;
        script.id = "out";
        script.default_config = config;
        device = host.add(script);
        auto opened = open_voice_stream(*device, false, shared, guard);
        EXPECT_TRUE(opened) << opened.error();
        stream = std::move(*opened);
        EXPECT_TRUE(stream->play());
        fake = device->last_stream();
    }

    // Queues `blocks` 10 ms blocks of a sine on the direct queue (unity gain).
    void queue_tone(std::size_t blocks, double frequency, double amplitude) {
        for (std::size_t b = 0; b < blocks; ++b) {
            PcmFrame frame;
            for (std::size_t i = 0; i < frame.size(); ++i, ++tone_index)
                frame[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * tone_index / 48000.0)));
            push_pcm_frames(shared.playback_set->direct_queue, *shared.playback_set->counters, frame);
        }
    }

    FakeAudioHost host;
    VoiceStreamShared shared;
    AudioRequestGuard guard;
    std::shared_ptr<FakeAudioDevice> device;
    std::unique_ptr<AudioStream> stream;
    FakeAudioStream* fake = nullptr;
    std::size_t tone_index = 0;
};

TEST(VoiceOutput, MixedVoiceReachesChannelsZeroAndOneAtEveryRate) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t frames_per_callback;
    };
    for (Case c : {Case{48000, 2, 480}, Case{44100, 6, 448}, Case{8000, 1, 80}, Case{96000, 2, 960}}) {
        OutputRig rig(DeviceConfig{c.channels, c.rate, SampleFormat::F32});
        std::vector<float> played;
        rig.queue_tone(3, 1000 * (c.rate < 16000 ? 0.5 : 1.0), 0.25);
        for (int round = 0; round < 20; ++round) {
            rig.queue_tone(1, 1000 * (c.rate < 16000 ? 0.5 : 1.0), 0.25);
            auto buffer = rig.fake->pull_as<float>(c.frames_per_callback);
            played.insert(played.end(), buffer.begin(), buffer.end());
        }
        const double frequency = c.rate < 16000 ? 500 : 1000;
        auto left = test::channel_of(played, c.channels, 0);
        std::span<const float> tail(left.data() + left.size() / 2, left.size() / 2);
        EXPECT_EQ(test::dominant_frequency(tail, c.rate), frequency) << c.rate;
        EXPECT_NEAR(test::tone_amplitude(tail, frequency, c.rate), 0.25, 0.02) << c.rate;
        if (c.channels >= 2) {
            EXPECT_EQ(test::channel_of(played, c.channels, 1), left);
        }
        for (std::size_t ch = 2; ch < c.channels; ++ch)
            for (float v : test::channel_of(played, c.channels, ch)) ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(read_count(rig.shared.playback_set->counters->output_rate), c.rate);
    }
}

TEST(VoiceOutput, TheCueRisesOnEvenValuesAndFallsOnOddOnes) {
    OutputRig rig(DeviceConfig{2, 48000, SampleFormat::I16});
    auto& cue = rig.shared.playback_set->cue_counter;
    for (auto [to, first, second] : {std::tuple{std::uint64_t{6}, 523.25, 659.25}, std::tuple{std::uint64_t{7}, 659.25, 523.25}}) {
        cue.store(to - 1);
        cue.store(to);  // two raises between callbacks play one cue
        auto samples = rig.fake->pull_as<std::int16_t>(15360 + 480);
        std::vector<float> left;
        for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i] / 32768.0f);
        std::span<const float> one(left.data() + 960, 2880), gap(left.data() + 5880, 1800), two(left.data() + 8640, 4800);
        EXPECT_NEAR(test::tone_amplitude(one, first, 48000), 0.07, 0.005);
        EXPECT_LT(test::tone_amplitude(one, second, 48000), 0.005);
        EXPECT_NEAR(test::tone_amplitude(two, second, 48000), 0.07, 0.005);
        EXPECT_EQ(test::rms(gap), 0.0);
        for (std::size_t i = 15360; i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f) << i;  // 0.32 s long
    }
}

TEST(VoiceOutput, UnsignedSilenceAndTheEstimate) {
    OutputRig rig(DeviceConfig{1, 48000, SampleFormat::U16});
    auto samples = rig.fake->pull_as<std::uint16_t>(480, OutputTiming{1'000'000'000, 1'025'000'000});
    for (auto v : samples) ASSERT_EQ(v, 32768);
    EXPECT_EQ(read_count(rig.shared.playback_set->counters->driver_playback_estimate_us), 25000u);
    rig.fake->pull(480, OutputTiming{2'000'000'000, 1'990'000'000});  // a playback instant in the past
    EXPECT_EQ(read_count(rig.shared.playback_set->counters->driver_playback_estimate_us), 0u);
}

TEST(VoiceOutput, InactiveOrStaleStreamsAreSilentAndAbsorbCues) {
    OutputRig rig(DeviceConfig{2, 48000, SampleFormat::F32});
    auto silent = [](const std::vector<float>& v) { return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }); };
    rig.shared.output_active->store(false);
    rig.queue_tone(6, 1000, 0.5);
    rig.shared.playback_set->cue_counter.fetch_add(1);
    EXPECT_TRUE(silent(rig.fake->pull_as<float>(480)));
    rig.shared.output_active->store(true);
    rig.shared.playback_set->direct_queue.clear();
    EXPECT_TRUE(silent(rig.fake->pull_as<float>(4800)));  // the cue raised while gated never plays
    rig.queue_tone(6, 1000, 0.5);
    auto voice = test::channel_of(rig.fake->pull_as<float>(480 * 3), 2, 0);
    EXPECT_NEAR(test::tone_amplitude(voice, 1000, 48000), 0.5, 0.05);
    rig.guard.worker_generation->fetch_add(1);
    rig.queue_tone(3, 1000, 0.5);
    EXPECT_TRUE(silent(rig.fake->pull_as<float>(480)));
}

TEST(VoiceOutput, TheOutputIgnoresSetupChanges) {
    OutputRig rig(DeviceConfig{2, 48000, SampleFormat::F32});
    rig.guard.setup_generation->fetch_add(1);
    rig.guard.operation->cancelled = true;
    rig.queue_tone(6, 1000, 0.5);
    auto samples = rig.fake->pull_as<float>(480 * 3);
    EXPECT_GT(test::rms(samples), 0.2);
}

}  // namespace
}  // namespace yurn
