// Voice streams on the scripted host: configuration choice, opening, the microphone, output and
// error callbacks. Streams are driven by hand, so nothing here waits for real time.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/fake_audio_host.hpp"
#include "audio/voice_stream.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

struct Rig {
    Rig() {
        shared.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
        shared.playback_set = new_playback_set();
        shared.input_active = std::make_shared<std::atomic<bool>>(true);
        shared.output_active = std::make_shared<std::atomic<bool>>(true);
        shared.stream_failed = std::make_shared<std::atomic<bool>>(false);
        shared.microphone_activity = std::make_shared<MicrophoneActivity>();
        guard.worker_generation = std::make_shared<std::atomic<std::uint64_t>>(3);
        guard.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(5);
        guard.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(7);
        guard.shutdown = std::make_shared<std::atomic<bool>>(false);
        guard.operation = std::make_shared<AudioOperation>();
        guard.expected_worker = 3;
        guard.expected_owner = 5;
        guard.expected_setup = 7;
    }

    std::shared_ptr<FakeAudioDevice> device(bool input, Result<DeviceConfig> def,
                                            std::vector<SupportedConfigRange> list = {}) {
        FakeDeviceScript script;
        script.id = input ? "mic" : "out";
        script.input = input;
        script.default_config = std::move(def);
        script.supported = std::move(list);
        return host.add(script);
    }

    // Opens and starts the stream; the fake stream it made.
    FakeAudioStream* open(FakeAudioDevice& device, bool input) {
        auto opened = open_voice_stream(device, input, shared, guard);
        EXPECT_TRUE(opened) << opened.error();
        if (!opened) return nullptr;
        stream = std::move(*opened);
        EXPECT_TRUE(stream->play());
        return device.last_stream();
    }

    AudioCounters& counters() { return *shared.playback_set->counters; }

    std::vector<CapturedFrame> captured() {
        std::vector<CapturedFrame> frames;
        CapturedFrame frame;
        while (shared.capture_queue->try_pop(frame)) frames.push_back(frame);
        return frames;
    }

    FakeAudioHost host;
    VoiceStreamShared shared;
    AudioRequestGuard guard;
    std::unique_ptr<AudioStream> stream;
};

std::vector<float> sine(std::size_t frames, std::size_t channels, double frequency, double rate, double amplitude) {
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return out;
}

TEST(VoiceStreamConfig, TheDefaultWinsWhenUsableElseTheFirstFittingListEntry) {
    using F = SampleFormat;
    struct Case {
        const char* name;
        bool input;
        Result<DeviceConfig> def;
        std::vector<SupportedConfigRange> list;
        std::string expect;  // "channels@rate/format", or the failure text
        bool probed;
    };
    const std::vector<Case> cases = {
        {"usable default", true, DeviceConfig{2, 48000, F::F32}, {}, "2@48000/F32", false},
        {"default at 96 kHz kept", false, DeviceConfig{2, 96000, F::F32}, {}, "2@96000/F32", false},
        {"eight-channel output default", false, DeviceConfig{8, 48000, F::F32}, {}, "8@48000/F32", false},
        {"six-channel mic probed", true, DeviceConfig{6, 44100, F::F32}, {{6, 44100, 44100, F::F32}, {2, 44100, 48000, F::F32}},
         "2@48000/F32", true},
        {"30-40 kHz range", false, fail(std::string("x")), {{2, 30000, 40000, F::I16}}, "2@32000/I16", true},
        {"20-40 kHz prefers 24 kHz", false, DeviceConfig{2, 22050, F::I16}, {{2, 20000, 40000, F::I16}}, "2@24000/I16", true},
        {"22050 only skipped", false, DeviceConfig{2, 22050, F::I16}, {{2, 22050, 22050, F::I16}, {1, 88000, 100000, F::U16}},
         "1@96000/U16", true},
        {"88.2-90 kHz", true, fail(std::string("x")), {{1, 88200, 90000, F::F64}}, "1@88200/F64", true},
        {"24-bit only", true, DeviceConfig{2, 48000, F::I24}, {{2, 8000, 96000, F::I24}, {0, 48000, 48000, F::F32}},
         kNoVoiceFormatText, true},
        {"nothing at all", false, fail(std::string("x")), {}, kNoVoiceFormatText, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto device = rig.device(c.input, c.def, c.list);
        auto opened = open_voice_stream(*device, c.input, rig.shared, rig.guard);
        if (opened) {
            auto* s = device->last_stream();
            ASSERT_TRUE(s) << c.name;
            const std::string got = std::to_string(s->config().channels) + "@" + std::to_string(s->config().sample_rate) +
                                    "/" + std::string(sample_format_name(s->format()));
            EXPECT_EQ(got, c.expect) << c.name;
            EXPECT_EQ(read_count(c.input ? rig.counters().input_rate : rig.counters().output_rate),
                      s->config().sample_rate);
            EXPECT_EQ(read_count(c.input ? rig.counters().input_channels : rig.counters().output_channels),
                      s->config().channels);
        } else {
            EXPECT_EQ(opened.error(), c.expect) << c.name;
            EXPECT_EQ(read_count(rig.counters().input_rate) + read_count(rig.counters().output_rate), 0u);
        }
        // Stage 11 or 14 is passed exactly when the list is read.
        EXPECT_EQ(device->list_reads(), c.probed ? 1 : 0) << c.name;
        const auto last = static_cast<std::uint8_t>(opened ? (c.input ? 12 : 15) : (c.input ? 11 : 14));
        EXPECT_EQ(rig.guard.operation->stage.load(), last) << c.name;
        EXPECT_EQ(device->builds(), opened ? 1 : 0) << c.name;
    }
}

TEST(VoiceStreamConfig, TheWrongDirectionAndEnumerationErrorsAndCancelling) {
    Rig rig;
    auto out = rig.device(false, DeviceConfig{2, 48000, SampleFormat::F32}, {{2, 48000, 48000, SampleFormat::F32}});
    auto as_input = open_voice_stream(*out, true, rig.shared, rig.guard);
    ASSERT_FALSE(as_input);
    EXPECT_EQ(as_input.error(), kNoVoiceFormatText);

    out->script().default_config = fail(std::string("no default"));
    out->script().supported = fail(std::string("Device busy"));
    auto enumeration = open_voice_stream(*out, false, rig.shared, rig.guard);
    ASSERT_FALSE(enumeration);
    EXPECT_EQ(enumeration.error(), "Audio format enumeration failed: Device busy");

    rig.guard.worker_generation->fetch_add(1);
    auto cancelled = open_voice_stream(*out, false, rig.shared, rig.guard);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kOperationCancelledText);
    EXPECT_EQ(out->builds(), 0);
}

TEST(VoiceStreamOpen, AFailedBuildKeepsNoReferenceAndSaysWhichStream) {
    Rig rig;
    auto out = rig.device(false, DeviceConfig{2, 48000, SampleFormat::F32});
    out->script().build_error = "Too many streams";
    const long before = rig.shared.playback_set.use_count();
    auto opened = open_voice_stream(*out, false, rig.shared, rig.guard);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Output stream creation failed: Too many streams");
    EXPECT_EQ(rig.shared.playback_set.use_count(), before);
    auto mic = rig.device(true, DeviceConfig{1, 44100, SampleFormat::I16});
    mic->script().build_error = "No thread";
    EXPECT_EQ(open_voice_stream(*mic, true, rig.shared, rig.guard).error(), "Microphone stream creation failed: No thread");
    mic->script().build_error.reset();
    mic->script().default_config = DeviceConfig{1, 22050, SampleFormat::I16};
    mic->script().supported = std::vector<SupportedConfigRange>{};
    EXPECT_EQ(open_voice_stream(*mic, true, rig.shared, rig.guard).error(), kNoVoiceFormatText);
}

TEST(VoiceStreamErrors, EachKindIsSortedAndStaleReportsChangeNothing) {
    struct Case {
        StreamErrorKind kind;
        bool input;
        std::uint64_t notices, glitches, errors;
        bool failed;
    };
    for (Case c : {Case{StreamErrorKind::RouteChanged, true, 1, 0, 0, false},
                   Case{StreamErrorKind::RealtimeDenied, false, 1, 0, 0, false},
                   Case{StreamErrorKind::BufferXrun, true, 0, 1, 0, false},
                   Case{StreamErrorKind::DeviceUnavailable, true, 0, 0, 1, true},
                   Case{StreamErrorKind::Other, false, 0, 0, 1, true}}) {
        Rig rig;
        auto device = rig.device(c.input, DeviceConfig{1, 48000, SampleFormat::F32});
        auto* stream = rig.open(*device, c.input);
        ASSERT_TRUE(stream);
        stream->raise(StreamError{c.kind, {}});
        EXPECT_EQ(read_count(rig.counters().notices), c.notices);
        EXPECT_EQ(read_count(rig.counters().driver_glitches), c.glitches);
        EXPECT_EQ(read_count(rig.counters().device_errors), c.errors);
        EXPECT_EQ(rig.shared.stream_failed->load(), c.failed);
        if (c.failed) {
            auto failure = rig.counters().failure_events.try_pop();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->is_input, c.input ? 1 : 0);
            EXPECT_EQ(failure->worker_generation, 3u);
            EXPECT_EQ(failure->setup_generation, 7u);
            EXPECT_EQ(last_error_text(rig.counters()),
                      c.kind == StreamErrorKind::Other ? "Output: The audio stream failed"
                                                       : "Input: The requested device is no longer available");
        }
    }
    // Stale: a moved worker generation silences both; a setup change or cancel only the microphone.
    for (int staleness = 0; staleness < 3; ++staleness) {
        for (bool input : {true, false}) {
            Rig rig;
            auto device = rig.device(input, DeviceConfig{1, 48000, SampleFormat::F32});
            auto* stream = rig.open(*device, input);
            ASSERT_TRUE(stream);
            if (staleness == 0) rig.guard.worker_generation->fetch_add(1);
            if (staleness == 1) rig.guard.setup_generation->fetch_add(1);
            if (staleness == 2) rig.guard.operation->cancelled = true;
            stream->raise(StreamError{StreamErrorKind::DeviceUnavailable, {}});
            const bool counted = staleness != 0 && !input;
            EXPECT_EQ(read_count(rig.counters().device_errors), counted ? 1u : 0u) << staleness << input;
            EXPECT_EQ(rig.shared.stream_failed->load(), counted);
        }
    }
}

TEST(MicrophoneCallback, BlocksOfEveryRateBecome48kHzFramesWithTheTone) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
    };
    for (Case c : {Case{48000, 1}, Case{44100, 2}, Case{16000, 1}, Case{96000, 2}}) {
        Rig rig;
        auto mic = rig.device(true, DeviceConfig{c.channels, c.rate, SampleFormat::F32});
        auto* stream = rig.open(*mic, true);
        ASSERT_TRUE(stream);
        const std::size_t per_block = c.rate / 100;
        const auto tone = sine(per_block * 30, c.channels, 1000, c.rate, 0.5);
        for (std::size_t b = 0; b < 30; b += 6) {
            stream->feed(std::vector<float>(tone.begin() + b * per_block * c.channels,
                                            tone.begin() + (b + 6) * per_block * c.channels));
            auto frames = rig.captured();
            ASSERT_EQ(frames.size(), 6u) << c.rate;
            if (b < 12) continue;  // past the resampler's start-up
            std::vector<float> samples;
            for (auto& f : frames)
                for (auto s : f.samples) samples.push_back(s / 32768.0f);
            EXPECT_EQ(test::dominant_frequency(samples, 48000), 1000) << c.rate;
            EXPECT_NEAR(test::tone_amplitude(samples, 1000, 48000), 0.5, 0.03) << c.rate;
            EXPECT_EQ(frames[0].worker_generation, 3u);
            EXPECT_EQ(frames[0].owner_generation, 5u);
            EXPECT_EQ(frames[0].setup_generation, 7u);
        }
        EXPECT_EQ(read_count(rig.counters().captured_blocks), 30u);
        EXPECT_TRUE(rig.shared.microphone_activity->signal_seen.load());
    }
}

TEST(MicrophoneCallback, FoldsCountsAndCarriesPartBlocks) {
    Rig rig;
    auto mic = rig.device(true, DeviceConfig{2, 48000, SampleFormat::F32});
    auto* stream = rig.open(*mic, true);
    ASSERT_TRUE(stream);
    std::vector<float> left(2000, 0.0f);
    for (std::size_t i = 0; i < left.size(); i += 2) left[i] = 1.0f;
    stream->feed(left);  // 1000 frames: two blocks and 40 samples waiting
    auto frames = rig.captured();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].samples[0], 16383);
    EXPECT_GE(read_count(rig.counters().largest_input_batch_us), 20833u);
    EXPECT_EQ(read_count(rig.counters().clipped_input_samples), 0u);
    stream->feed(std::vector<float>(880, 1.0f));  // 440 frames complete the third block
    frames = rig.captured();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].samples[0], 16383);
    EXPECT_EQ(frames[0].samples[479], 32767);
    EXPECT_EQ(read_count(rig.counters().clipped_input_samples), 440u);  // one per frame, not per channel
    EXPECT_FLOAT_EQ(rig.shared.microphone_activity->peak.load(), 1.0f);

    stream->feed(std::vector<float>{NAN, NAN});  // NaN folds to 0 and leaves the peak
    EXPECT_FLOAT_EQ(rig.shared.microphone_activity->peak.load(), 0.0f);
    stream->feed(std::vector<float>{0.5f});  // no whole frame
    EXPECT_FLOAT_EQ(rig.shared.microphone_activity->peak.load(), 0.0f);

    rig.shared.input_active->store(false);
    stream->feed(std::vector<float>(958, 0.2f));
    EXPECT_EQ(read_count(rig.counters().gated_callbacks), 1u);
    rig.shared.input_active->store(true);
    stream->feed(std::vector<float>(958, 0.2f));  // the gate threw the part block away
    EXPECT_TRUE(rig.captured().empty());
    stream->feed(std::vector<float>(2, 0.2f));
    EXPECT_EQ(rig.captured().size(), 1u);
}

TEST(MicrophoneCallback, UnsignedSilenceAndAFullQueue) {
    Rig rig;
    auto mic = rig.device(true, DeviceConfig{1, 48000, SampleFormat::U16});
    auto* stream = rig.open(*mic, true);
    ASSERT_TRUE(stream);
    for (int i = 0; i < 10; ++i) stream->feed(std::vector<std::uint16_t>(480, 32768));
    auto frames = rig.captured();
    ASSERT_EQ(frames.size(), kCaptureQueueCapacity);
    for (auto s : frames[0].samples) EXPECT_EQ(s, 0);
    EXPECT_EQ(read_count(rig.counters().queue_overflows), 2u);
    EXPECT_EQ(read_count(rig.counters().input_drops), 2u);
    EXPECT_FALSE(rig.shared.microphone_activity->signal_seen.load());
    EXPECT_EQ(rig.shared.microphone_activity->last_activity_ms.load(), 0u);
}

// The callback's clock, stepped by the test.
std::chrono::steady_clock::time_point test_now_value;
std::chrono::steady_clock::time_point test_now() { return test_now_value; }

TEST(MicrophoneCallback, ThreeLoudBlocksStartSpeechAndTheHoldRenewsIt) {
    Rig rig;
    rig.shared.now = &test_now;
    test_now_value = rig.shared.microphone_activity->started + std::chrono::seconds(1);
    auto mic = rig.device(true, DeviceConfig{1, 48000, SampleFormat::F32});
    auto* stream = rig.open(*mic, true);
    ASSERT_TRUE(stream);
    // A constant block of level x has an RMS of x (to the 16-bit step).
    auto feed = [&](double rms) {
        test_now_value += std::chrono::milliseconds(10);
        stream->feed(std::vector<float>(480, static_cast<float>(rms)));
    };
    auto speaking_ms = [&] { return rig.shared.microphone_activity->last_activity_ms.load(); };
    feed(0.01);
    feed(0.01);
    feed(0.002);  // two loud blocks and a quiet one start nothing
    EXPECT_EQ(speaking_ms(), 0u);
    feed(0.01);
    feed(0.01);
    EXPECT_EQ(speaking_ms(), 0u);
    feed(0.01);  // the third in a row: speech at 1060 ms
    EXPECT_EQ(speaking_ms(), 1060u + 400u);
    struct Step {
        std::chrono::milliseconds after;
        double rms;
        std::uint64_t expect;
    };
    // Inside the hold window 0.0035 renews, 0.0032 does not; loud blocks there never start an onset.
    for (Step s : {Step{std::chrono::milliseconds(100), 0.0035, 1160 + 400}, Step{std::chrono::milliseconds(300), 0.0032, 1160 + 400},
                   Step{std::chrono::milliseconds(50), 0.02, 1510 + 400}}) {
        test_now_value += s.after - std::chrono::milliseconds(10);
        feed(s.rms);
        EXPECT_EQ(speaking_ms(), s.expect) << s.rms;
    }
    // Past the hold, an onset needs three loud blocks again.
    test_now_value += std::chrono::milliseconds(500);
    feed(0.0035);
    feed(0.02);
    feed(0.02);
    EXPECT_EQ(speaking_ms(), 1510u + 400u);
    feed(0.02);
    EXPECT_EQ(speaking_ms(), 2050u + 400u);
}

}  // namespace
}  // namespace yurn
