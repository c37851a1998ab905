// The voice output callback on the scripted host: mixed blocks reach the first two channels at the
// device rate, the two-tone cue plays over them, and a stale or inactive stream stays silent.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include "audio/fake_audio_host.hpp"
#include "audio/voice_stream.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

struct OutputRig {
    explicit OutputRig(DeviceConfig config, bool rests = false) {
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
        script.rests = rests;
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


// What wakes a resting output, done to a running rig and a resting one alike.
struct Waking {
    const char* name;
    std::function<void(OutputRig&)> wake;
};

void remote_voice(OutputRig& rig) {
    RemoteAudioQueue& slot = *rig.shared.playback_set->slots[3];
    slot.slot_generation.store(4 + kSlotPlaying);
    for (std::size_t b = 0; b < 4; ++b) {
        PcmFrame frame;
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::int16_t>(std::lround(6000 * std::sin(2 * M_PI * 700 * double(b * 480 + i) / 48000)));
        push_pcm_frames(slot, frame);
    }
}

// 5 ms callbacks, as the server asks for them; an empty result is a callback not asked for.
std::vector<std::vector<float>> pulls(OutputRig& rig, int count) {
    std::vector<std::vector<float>> out;
    for (int i = 0; i < count; ++i) out.push_back(rig.fake->pull_as<float>(240));
    return out;
}

bool silent(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// A stream that rests through silence plays whatever wakes it exactly as a stream that kept
// running: the same samples from the same first callback on, nothing dropped or shifted.
TEST(VoiceOutputRest, AWokenStreamPlaysWhatARunningOneWould) {
    const std::vector<Waking> cases = {
        {"direct queue", [](OutputRig& rig) { rig.queue_tone(3, 1000, 0.3); }},
        {"remote voice", remote_voice},
        {"cue", [](OutputRig& rig) { announce_cue(*rig.shared.playback_set, true); }},
    };
    for (const bool loud_before : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (loud_before ? ", after limiting" : ""));
            OutputRig running(DeviceConfig{2, 48000, SampleFormat::F32});
            OutputRig resting(DeviceConfig{2, 48000, SampleFormat::F32}, true);
            if (loud_before) {
                // Over the ceiling: the limiter's gain takes seconds to settle afterwards, and a
                // stream that rested sooner would come back with another gain.
                for (auto* rig : {&running, &resting}) rig->queue_tone(5, 500, 1.0);
                EXPECT_EQ(pulls(running, 12), pulls(resting, 12));
                EXPECT_GT(read_count(running.shared.playback_set->counters->limited_output_blocks), 0u);
                EXPECT_EQ(pulls(running, 400), pulls(resting, 400));  // 2 s, still settling
                EXPECT_FALSE(resting.fake->resting());
            }
            // Silence: the resting stream is asked for nothing once it has had 500 ms of it.
            const int settle = loud_before ? 2000 : 120;
            const auto quiet = pulls(resting, settle);
            pulls(running, settle);
            EXPECT_TRUE(resting.fake->resting());
            EXPECT_TRUE(quiet.back().empty());
            for (const auto& buffer : quiet) EXPECT_TRUE(silent(buffer));
            if (!loud_before) {
                const auto asked = std::count_if(quiet.begin(), quiet.end(), [](const auto& b) { return !b.empty(); });
                EXPECT_EQ(asked, 100);  // 500 ms of 5 ms callbacks
            }

            c.wake(running);
            c.wake(resting);
            EXPECT_FALSE(resting.fake->resting());
            const auto heard = pulls(resting, 80);
            const auto expected = pulls(running, 80);
            EXPECT_EQ(heard, expected);
            EXPECT_FALSE(silent(heard.front())) << "the first callback after the wake plays it";
            // And it rests again once that has played out, unless a remote track holds its slot.
            pulls(resting, 200);
            EXPECT_EQ(resting.fake->resting(), std::string_view(c.name) != "remote voice");
        }
    }
}

TEST(VoiceOutputRest, AGatedStreamDoesNotRest) {
    OutputRig rig(DeviceConfig{2, 48000, SampleFormat::F32}, true);
    rig.shared.output_active->store(false);
    const auto quiet = pulls(rig, 200);
    EXPECT_FALSE(rig.fake->resting());
    EXPECT_FALSE(quiet.back().empty());
}

// The rest's own handshake: a wake between the callback's look and its decision keeps the stream
// running, a wake during a rest ends it through the descriptor, and a wake while running writes
// nothing.
TEST(VoiceOutputRest, AWakeIsNeverLost) {
    auto readable = [](const OutputRest& rest) {
        pollfd p{rest.descriptor(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    OutputRest rest;
    ASSERT_GE(rest.descriptor(), 0);
    std::uint64_t seen = rest.wakes();
    rest.wake();
    EXPECT_FALSE(readable(rest));
    EXPECT_FALSE(rest.rest_unless_woken_since(seen));
    EXPECT_FALSE(rest.resting());

    seen = rest.wakes();
    EXPECT_TRUE(rest.rest_unless_woken_since(seen));
    EXPECT_TRUE(rest.resting());
    EXPECT_FALSE(readable(rest));
    rest.wake();
    EXPECT_FALSE(rest.resting());
    EXPECT_TRUE(readable(rest));
    rest.drain();
    EXPECT_FALSE(readable(rest));
    rest.wake();  // only the first wake of a rest writes
    EXPECT_FALSE(readable(rest));
}

}  // namespace
}  // namespace yurn
