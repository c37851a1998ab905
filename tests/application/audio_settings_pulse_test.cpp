// The settings' local checks on the test environment's audio server: the application's messages
// drive a device-test loop on the real server, and the poll tick's copy shows what it measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "application/audio_settings.hpp"
#include "application/router.hpp"
#include "audio/pulse_fixture.hpp"
#include "audio/tone_analysis.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

class SettingsChecksOnPulse : public ::testing::Test {
public:
    SettingsChecksOnPulse() : devices("yurn_sc") {
        auto [handle, receiver] = new_audio_test_handle();
        state.audio_check_commands = handle;
        loop.emplace(std::move(receiver), handle, AudioTestOptions{});
        state.settings_open = true;
        state.settings_page = 2;
        update(msg::SetupInputChosen{"pulseaudio:yurn_sc_mic", "yurn_sc-microphone"});
        update(msg::SetupOutputChosen{"pulseaudio:yurn_sc_out", "Speakers"});
    }

    void update(AppMessage message) { (void)app_update(state, std::move(message)); }

    // Turns the device-test loop and the poll tick until the copied snapshot satisfies `done`; the
    // limit is only an upper bound, the server answers far sooner.
    bool poll_until(const std::function<bool(const Snapshot&)>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < give_up) {
            loop->turn(10ms);
            update(msg::PollTick{});
            if (done(state.audio_checks)) return true;
        }
        return false;
    }

    test::Devices devices;
    AppState state;
    std::optional<AudioTestLoop> loop;
};

TEST_F(SettingsChecksOnPulse, TheMicrophoneCheckShowsTheLevelOfAnInjectedTone) {
    auto host = test::real_host();
    ASSERT_TRUE(host);
    update(msg::StartMicrophoneTest{});
    ASSERT_TRUE(poll_until([](const Snapshot& s) { return s.testing_mic; })) << state.audio_checks.error;
    EXPECT_TRUE(state.mic_test_running);
    EXPECT_EQ(state.audio_checks.input_name, "yurn_sc-microphone");
    {
        test::TonePlayer tone(*host, "yurn_sc_feed", 440, 0.3);
        EXPECT_TRUE(poll_until([](const Snapshot& s) { return s.level > 0.27f && s.level < 0.33f; }))
            << state.audio_checks.level;
    }
    EXPECT_TRUE(poll_until([](const Snapshot& s) { return s.level == 0.0f; }));

    // Closing the dialog during the check ends it.
    update(msg::CloseDialogs{});
    EXPECT_TRUE(poll_until([](const Snapshot& s) { return !s.testing_mic; }));
    EXPECT_FALSE(state.mic_test_running);
}

TEST_F(SettingsChecksOnPulse, TheOutputCheckToneArrivesAtTheSinkMonitor) {
    auto host = test::real_host();
    ASSERT_TRUE(host);
    auto monitor = host->device_by_id("yurn_sc_out.monitor");
    ASSERT_TRUE(monitor);
    test::Recorder recorder;
    recorder.wanted = 48000 * 20;  // a bound only: the wait below ends once the tone is in
    auto input = monitor->build_input_stream({1, 48000}, SampleFormat::F32, recorder.data(), recorder.error());
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE((*input)->play());

    update(msg::StartOutputTest{});
    ASSERT_TRUE(poll_until([](const Snapshot& s) { return s.testing_output; })) << state.audio_checks.error;
    // From 50 ms after the tone's first sample, past its fade-in, a tenth of a second of it. The
    // recording runs from before the check starts, so on a busy machine it may hold seconds of
    // silence first; and a monitor may deliver the tone after the check has already ended.
    const auto tone_start = [&]() -> std::optional<std::size_t> {
        const auto first = std::find_if(recorder.samples.begin(), recorder.samples.end(),
                                        [](float x) { return std::abs(x) > 0.01f; });
        const std::size_t start = static_cast<std::size_t>(first - recorder.samples.begin()) + 2400;
        if (first == recorder.samples.end() || start + 4800 > recorder.samples.size()) return std::nullopt;
        return start;
    };
    // The loop keeps turning meanwhile, so the tone's end is handled as usual.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        loop->turn(10ms);
        std::lock_guard lock(recorder.mutex);
        if (tone_start() || recorder.samples.size() >= recorder.wanted) break;
    }
    input->reset();
    std::lock_guard lock(recorder.mutex);
    const std::optional<std::size_t> found = tone_start();
    ASSERT_TRUE(found) << "no tone arrived";
    const std::size_t start = *found;
    std::span<const float> tail(recorder.samples.data() + start, 4800);
    EXPECT_EQ(test::dominant_frequency(tail, 48000), 440);
    EXPECT_NEAR(test::tone_amplitude(tail, 440, 48000), 0.04, 0.01);
}

}  // namespace
}  // namespace yurn
