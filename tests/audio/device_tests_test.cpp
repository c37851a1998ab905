// The device-test thread's loop, turned by hand on the scripted host with a stepped clock.

#include <gtest/gtest.h>

#include <thread>

#include "audio/device_status.hpp"
#include "audio/device_tests.hpp"
#include "audio/fake_audio_host.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

struct TestRig {
    TestRig() {
        FakeDeviceScript mic;
        mic.id = "mic";
        mic.name = "Desk mic";
        mic.input = true;
        mic.default_config = DeviceConfig{1, 48000, SampleFormat::I16};
        this->mic = host->add(mic);
        FakeDeviceScript speakers;
        speakers.id = "speakers";
        speakers.name = "Speakers";
        speakers.default_config = DeviceConfig{2, 48000, SampleFormat::F32};
        this->speakers = host->add(speakers);
        host->default_input = "mic";
        host->default_output = "speakers";

        auto [made, receiver] = new_audio_test_handle();
        handle = std::move(made);
        AudioTestOptions options;
        options.host = [h = host]() -> Result<std::shared_ptr<AudioHost>> { return std::shared_ptr<AudioHost>(h); };
        options.clock = &clock;
        options.sleep = [](std::chrono::milliseconds) {};
        loop.emplace(std::move(receiver), handle, options);
    }

    // Turns until the channel is empty.
    void settle() {
        for (int i = 0; i < 10; ++i) loop->turn(0ms);
    }
    Snapshot snapshot() { return handle.snapshot->copy(); }

    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<FakeAudioDevice> mic;
    std::shared_ptr<FakeAudioDevice> speakers;
    ManualClock clock;
    AudioTestHandle handle;
    std::optional<AudioTestLoop> loop;
};

TEST(DeviceTests, TheFirstTurnScansAndNamesTheDefaults) {
    TestRig rig;
    rig.loop->turn(0ms);
    auto s = rig.snapshot();
    ASSERT_EQ(s.inputs.size(), 2u);
    EXPECT_EQ(s.inputs[0].name, "OS Default");
    EXPECT_EQ(s.inputs[1].id, "fake:mic");
    ASSERT_EQ(s.outputs.size(), 2u);
    EXPECT_EQ(s.input_name, "Desk mic");
    EXPECT_EQ(s.output_name, "Speakers");
    EXPECT_EQ(rig.host->enumerations, 2);
    rig.clock.advance(2s);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.host->enumerations, 2);  // not before more than 2 s
    rig.clock.advance(1ms);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.host->enumerations, 4);
}

TEST(DeviceTests, TheMicrophoneTestMetersTheLatestBufferForTenSeconds) {
    TestRig rig;
    rig.handle.select_audio_pair("os-default", "os-default");
    rig.settle();
    EXPECT_EQ(rig.snapshot().status, kPairSelectedText);
    rig.handle.start_microphone_test();
    rig.settle();
    auto s = rig.snapshot();
    EXPECT_EQ(s.status, kMicTestActiveText);
    EXPECT_TRUE(s.testing_mic);
    EXPECT_EQ(s.error, "");
    auto* stream = rig.mic->last_stream();
    ASSERT_TRUE(stream && stream->playing());
    stream->feed(std::vector<std::int16_t>{0, 16384, -200});
    EXPECT_FLOAT_EQ(rig.snapshot().level, 0.5f);
    stream->feed(std::vector<std::int16_t>{-32768});
    EXPECT_FLOAT_EQ(rig.snapshot().level, 1.0f);
    stream->feed(std::vector<std::int16_t>{});
    EXPECT_FLOAT_EQ(rig.snapshot().level, 0.0f);
    stream->feed(std::vector<std::int16_t>{100});

    rig.clock.advance(9999ms);
    rig.loop->turn(0ms);
    EXPECT_TRUE(rig.snapshot().testing_mic);
    rig.clock.advance(1ms);
    rig.loop->turn(0ms);
    s = rig.snapshot();
    EXPECT_EQ(s.status, kTestFinishedText);
    EXPECT_FALSE(s.testing_mic);
    EXPECT_EQ(s.level, 0.0f);
    EXPECT_TRUE(rig.mic->streams().empty());
    EXPECT_FALSE(audio_device_status().preparing);
}

TEST(DeviceTests, TheOutputTestPlaysTheQuietToneForTwoSeconds) {
    TestRig rig;
    rig.handle.start_output_test();
    rig.settle();
    auto s = rig.snapshot();
    EXPECT_EQ(s.status, kOutputTestActiveText);
    EXPECT_TRUE(s.testing_output);
    auto* stream = rig.speakers->last_stream();
    ASSERT_TRUE(stream);
    auto samples = stream->pull_as<float>(24000);
    auto left = test::channel_of(samples, 2, 0);
    std::span<const float> held(left.data() + 4800, 9600);  // past the fade-in
    EXPECT_EQ(test::dominant_frequency(held, 48000), 440);
    EXPECT_NEAR(test::tone_amplitude(held, 440, 48000), 0.04, 0.002);
    EXPECT_EQ(test::channel_of(samples, 2, 1), left);
    rig.clock.advance(2s);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.snapshot().status, kTestFinishedText);
    EXPECT_TRUE(rig.speakers->streams().empty());
}

// The stream is kept past the two seconds until the device says the tone has played, and a
// device that never gets there is given up on three seconds later.
TEST(DeviceTests, TheOutputTestKeepsItsStreamUntilTheDeviceHasPlayedTheTone) {
    struct Case {
        const char* name;
        std::chrono::milliseconds played_at_two_seconds;
        std::chrono::milliseconds played_later;  // what the device reports after the wait
        std::chrono::milliseconds wait;          // past the two seconds
        bool ends;
    };
    const Case cases[] = {
        {"all played by two seconds", 1800ms, 1800ms, 0ms, true},
        {"a late server, still playing", 300ms, 1200ms, 1000ms, false},
        {"a late server that catches up", 300ms, 1800ms, 1000ms, true},
        {"a server that never plays it", 0ms, 0ms, 2999ms, false},
        {"given up on", 0ms, 0ms, 3000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.handle.start_output_test();
        rig.settle();
        auto* stream = rig.speakers->last_stream();
        ASSERT_TRUE(stream);
        stream->set_played_time(c.played_at_two_seconds);
        rig.clock.advance(2s);
        rig.loop->turn(0ms);
        if (c.played_at_two_seconds < 1800ms) {
            EXPECT_TRUE(rig.snapshot().testing_output);
            ASSERT_EQ(rig.speakers->streams().size(), 1u);
            stream->set_played_time(c.played_later);
            rig.clock.advance(c.wait);
            rig.loop->turn(0ms);
        }
        const auto s = rig.snapshot();
        EXPECT_EQ(s.testing_output, !c.ends);
        EXPECT_EQ(rig.speakers->streams().empty(), c.ends);
        if (c.ends) EXPECT_EQ(s.status, kTestFinishedText);
        else EXPECT_EQ(s.status, kOutputTestActiveText);
    }
}

TEST(DeviceTests, StopKeepsTheErrorAndAStartSentBeforeItIsDropped) {
    TestRig rig;
    rig.handle.select_audio_pair("fake:gone", "os-default");
    rig.settle();
    EXPECT_EQ(rig.snapshot().error, kDeviceUnavailableText);
    rig.clock.advance(3s);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.snapshot().input_name, kDeviceUnavailableText);

    rig.handle.start_microphone_test();
    rig.handle.stop_audio_tests();  // advances the generation past the queued start
    rig.settle();
    auto s = rig.snapshot();
    EXPECT_EQ(s.status, kTestsStoppedText);
    EXPECT_EQ(rig.mic->builds(), 0);
    EXPECT_EQ(s.error, kDeviceUnavailableText);  // stopping keeps the error

    rig.handle.select_audio_pair("os-default", "os-default");
    rig.settle();
    EXPECT_EQ(rig.snapshot().error, "");
    rig.handle.start_output_test();
    rig.speakers->script().play_error = "Device busy";
    rig.settle();
    EXPECT_EQ(rig.snapshot().error, "Device busy");
    EXPECT_TRUE(rig.speakers->streams().empty());
    rig.handle.stop_audio_tests();
    rig.settle();
    EXPECT_EQ(rig.snapshot().error, "Device busy");
    EXPECT_EQ(rig.snapshot().status, kTestsStoppedText);
}

TEST(DeviceTests, AStateRaceShowsOnlyAfterSixSecondsAndACleanScanClearsIt) {
    TestRig rig;
    const std::string race = "invalid enum value 4294967293 for SourceState";
    for (int i = 0; i < 30; ++i) rig.host->enumeration_errors.push_back(race);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.snapshot().error, "");
    for (int scans = 0; scans < 2; ++scans) {
        rig.clock.advance(2001ms);
        rig.loop->turn(0ms);
        EXPECT_EQ(rig.snapshot().error, "");
    }
    rig.clock.advance(2001ms);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.snapshot().error, kDevicesChangedText);
    rig.host->enumeration_errors.clear();
    rig.clock.advance(2001ms);
    rig.loop->turn(0ms);
    EXPECT_EQ(rig.snapshot().error, "");
    EXPECT_EQ(rig.snapshot().inputs.size(), 2u);
}

TEST(DeviceTests, AStreamErrorEndsTheTestAndABusyLockNeverBlocksTheCallback) {
    for (bool lock_busy : {false, true}) {
        TestRig rig;
        rig.handle.start_microphone_test();
        rig.settle();
        auto* stream = rig.mic->last_stream();
        ASSERT_TRUE(stream);
        if (lock_busy) {
            // The callback runs on another thread while the lock is held; it must not wait.
            std::lock_guard lock(rig.handle.snapshot->mutex);
            std::thread([stream] { stream->raise(StreamError{StreamErrorKind::DeviceUnavailable, {}}); }).join();
            EXPECT_TRUE(rig.handle.snapshot->snapshot.testing_mic);
        } else {
            stream->raise(StreamError{StreamErrorKind::DeviceUnavailable, {}});
        }
        rig.loop->turn(0ms);
        auto s = rig.snapshot();
        EXPECT_EQ(s.error, "The requested device is no longer available") << lock_busy;
        EXPECT_FALSE(s.testing_mic);
        EXPECT_EQ(s.level, 0.0f);
        EXPECT_TRUE(rig.mic->streams().empty()) << lock_busy;  // the stray check dropped it
    }
}

TEST(DeviceTests, TheStopFlagEndsTheThreadWithTheTestsOff) {
    TestRig rig;
    rig.handle.start_microphone_test();
    rig.settle();
    rig.mic->last_stream()->feed(std::vector<std::int16_t>{16384});
    rig.handle.stop->store(true);
    rig.mic->last_stream()->feed(std::vector<std::int16_t>{32767});
    EXPECT_FLOAT_EQ(rig.snapshot().level, 0.5f);  // the meter stopped writing
    EXPECT_FALSE(rig.loop->turn(0ms));
    auto s = rig.snapshot();
    EXPECT_FALSE(s.testing_mic);
    EXPECT_EQ(s.level, 0.0f);
    EXPECT_EQ(s.status, kMicTestActiveText);
    EXPECT_TRUE(rig.handle.finished->load());
    EXPECT_TRUE(rig.mic->streams().empty());
}

TEST(DeviceTests, APreparedPairKeepsTheStatusBusyUntilItEnds) {
    TestRig rig;
    rig.host->default_input = "";
    rig.handle.prepare_audio_pair("os-default", "os-default");
    rig.settle();
    EXPECT_EQ(rig.snapshot().error, kNoDefaultDeviceText);
    EXPECT_EQ(rig.snapshot().status, kPairSelectedText);
    EXPECT_FALSE(audio_device_status().preparing);
    EXPECT_EQ(audio_device_status().text, kDevicesReadyText);
}

TEST(TestMeter, PeakOfAllSamplesAtMostOne) {
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<std::int16_t>{-32768}), 1.0f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<std::int16_t>{16384, -3}), 0.5f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<std::uint16_t>{32768, 32768}), 0.0f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<std::uint16_t>{0}), 1.0f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<float>{0.2f, 1.5f}), 1.0f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<float>{NAN, NAN}), 0.0f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<double>{NAN, -0.25}), 0.25f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<std::int32_t>{-1073741824}), 0.5f);
    EXPECT_FLOAT_EQ(test_meter_level(std::vector<float>{}), 0.0f);
}

TEST(TestStream, TakesTheDefaultUnchangedOrSaysWhy) {
    FakeAudioHost host;
    FakeDeviceScript wide;
    wide.id = "wide";
    wide.default_config = DeviceConfig{8, 192000, SampleFormat::I32};
    auto device = host.add(wide);
    auto snapshot = std::make_shared<SharedSnapshot>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto stream = build_device_test_stream(*device, false, snapshot, stop);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    auto samples = device->last_stream()->pull_as<std::int32_t>(19200);
    for (std::size_t c = 1; c < 8; ++c) EXPECT_EQ(samples[19200 * 8 - 8 + c], samples[19200 * 8 - 8]);
    EXPECT_NE(samples[19200 * 8 - 8], 0);
    EXPECT_EQ(build_device_test_stream(*device, true, snapshot, stop).error(), "Device does not support input");
    for (auto [format, name] : {std::pair{SampleFormat::I24, "I24"}, std::pair{SampleFormat::DsdU8, "DsdU8"}}) {
        device->script().default_config = DeviceConfig{2, 48000, format};
        EXPECT_EQ(build_device_test_stream(*device, false, snapshot, stop).error(),
                  std::string("Unsupported test sample format: ") + name);
    }
    FakeDeviceScript mic;
    mic.id = "mic";
    mic.input = true;
    auto input = host.add(mic);
    EXPECT_EQ(build_device_test_stream(*input, false, snapshot, stop).error(), "Device does not support output");
    input->script().default_config = fail(std::string("Default unreadable"));
    EXPECT_EQ(build_device_test_stream(*input, true, snapshot, stop).error(), "Default unreadable");
}

}  // namespace
}  // namespace yurn
