// Application audio capture on the real audio server: applications that the test starts play
// tones into one sink, and the capture thread must hand over the chosen one's sound (and its
// children's) and nothing of the others.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/pulse_fixture.hpp"
#include "audio/sound_apps.hpp"
#include "audio/tone_analysis.hpp"
#include "screen/screen_audio_capture.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

struct Capture {
    ChannelPair<std::string> failures = make_channel<std::string>(1);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::shared_ptr<SharedAudioQueue> queue = std::make_shared<SharedAudioQueue>(kSharedAudioQueueBlocks);
    std::shared_ptr<std::atomic<bool>> worker_done = std::make_shared<std::atomic<bool>>(false);

    explicit Capture(const AudioApplication& application) {
        start_application_audio_capture(
            LoopbackCaptureJob{CaptureHandOff{failures.sender, stop, generation, queue, 1}, application, worker_done});
    }
    ~Capture() { end(); }

    // The next `seconds` of captured audio, as floats; short when the capture hands over less
    // within a generous bound.
    std::vector<float> record(double seconds) {
        std::vector<float> samples;
        const std::size_t wanted = static_cast<std::size_t>(seconds * 48000);
        const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
        CapturedAudioFrame block;
        while (samples.size() < wanted && std::chrono::steady_clock::now() < give_up && !worker_done->load()) {
            while (queue->try_pop(block))
                for (std::int16_t s : block.frame) samples.push_back(s / 32768.0f);
            std::this_thread::sleep_for(5ms);
        }
        return samples;
    }
    // Whatever is captured during the next `duration`.
    std::vector<float> record_for(std::chrono::milliseconds duration) {
        std::vector<float> samples;
        const auto until = std::chrono::steady_clock::now() + duration;
        CapturedAudioFrame block;
        while (std::chrono::steady_clock::now() < until) {
            while (queue->try_pop(block))
                for (std::int16_t s : block.frame) samples.push_back(s / 32768.0f);
            std::this_thread::sleep_for(5ms);
        }
        return samples;
    }
    // Drops what was captured so far, so that the next recording starts now.
    void skip() { queue->clear(); }

    std::optional<std::string> failure() {
        auto got = failures.receiver.try_recv();
        if (!got) return std::nullopt;
        return *got.value;
    }
    bool end() {
        stop->store(true);
        return finished();
    }
    bool finished() {
        const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
        while (!worker_done->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
        return worker_done->load();
    }
};

double level(std::span<const float> samples, double frequency) { return test::tone_amplitude(samples, frequency, 48000); }

double decibels(double ratio) { return 20 * std::log10(ratio); }

// Waits until the capture hands over the tone at about its level (an upper bound only).
bool hears(Capture& capture, double frequency) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto heard = capture.record(0.2);
        if (heard.size() < 4800) return false;
        if (level(heard, frequency) > 0.1) return true;
    }
    return false;
}

TEST(PulseScreenAudio, CapturesTheChosenApplicationAndNotAnotherOne) {
    test::PulseModule sink("module-null-sink sink_name=yurn_cap_out rate=48000 channels=1");
    test::SoundApp shared(440, "yurn_cap_out");
    test::SoundApp other(1000, "yurn_cap_out");  // the same program: only the process tells them apart
    ASSERT_TRUE(test::wait_until_playing({shared.pid, other.pid}));

    Capture capture(AudioApplication{shared.pid, "sound_app"});
    ASSERT_TRUE(hears(capture, 440));
    capture.skip();
    const auto heard = capture.record(1.0);
    ASSERT_GE(heard.size(), 48000u);
    const auto window = test::strongest_window(heard, 440, 48000);
    EXPECT_NEAR(level(window, 440), 0.3, 0.03);
    const double isolation = decibels(level(heard, 440) / std::max(level(heard, 1000), 1e-9));
    std::printf("isolation of the shared application's tone from the other's: %.1f dB\n", isolation);
    EXPECT_GT(isolation, 40.0);
    EXPECT_EQ(capture.failure(), std::nullopt);
    EXPECT_TRUE(capture.end());
}

TEST(PulseScreenAudio, FollowsChildrenThatStartPlayingAndStreamsMovedToAnotherSink) {
    test::PulseModule sink("module-null-sink sink_name=yurn_tree_out rate=48000 channels=1");
    test::PulseModule alt("module-null-sink sink_name=yurn_tree_alt rate=48000 channels=2");
    test::SoundApp parent(440, "yurn_tree_out", test::sound_app_path(), 1500.0);
    ASSERT_TRUE(test::wait_until_playing({parent.pid}));
    Capture capture(AudioApplication{parent.pid, "sound_app"});
    ASSERT_TRUE(hears(capture, 440));

    // A child started after the capture plays 1500 Hz: it is mixed in.
    parent.signal_child();
    ASSERT_TRUE(hears(capture, 1500));

    // The parent's stream moves to another sink: its monitor follows it there.
    const auto input = test::sink_input_of(parent.pid);
    ASSERT_TRUE(input);
    test::run_command("pactl move-sink-input " + std::to_string(*input) + " yurn_tree_alt");
    capture.skip();
    capture.record(0.3);  // the move settles
    const auto heard = capture.record(0.5);
    ASSERT_GE(heard.size(), 24000u);
    const auto window = test::strongest_window(heard, 440, 48000);
    EXPECT_NEAR(level(window, 440), 0.3, 0.05);
    EXPECT_GT(level(test::strongest_window(heard, 1500, 48000), 1500), 0.2);
    EXPECT_EQ(capture.failure(), std::nullopt);
}

TEST(PulseScreenAudio, AnApplicationThatExitsLeavesSilenceAndItsRestartIsNotCaptured) {
    test::PulseModule sink("module-null-sink sink_name=yurn_exit_out rate=48000 channels=1");
    auto first = std::make_unique<test::SoundApp>(440, "yurn_exit_out");
    ASSERT_TRUE(test::wait_until_playing({first->pid}));
    Capture capture(AudioApplication{first->pid, "sound_app"});
    ASSERT_TRUE(hears(capture, 440));

    const std::uint32_t old_pid = first->pid;
    first.reset();  // it exits and starts again: a new process of the same name
    test::SoundApp again(440, "yurn_exit_out");
    ASSERT_TRUE(test::wait_until_playing({again.pid}));
    capture.skip();
    const auto heard = capture.record_for(500ms);
    EXPECT_LT(level(heard, 440), 0.001);
    EXPECT_FALSE(capture.worker_done->load());
    EXPECT_EQ(capture.failure(), std::nullopt);
    EXPECT_TRUE(capture.end());

    // Shared again by its old entry, it is gone.
    Capture old_entry(AudioApplication{old_pid, "sound_app"});
    ASSERT_TRUE(old_entry.finished());
    EXPECT_EQ(old_entry.failure(), std::string(kApplicationGoneText));
}

}  // namespace
}  // namespace yurn::screen
