// The watched share's sound on the real audio server: the playback's own audio worker plays the
// share's track as a stream of this process on the chosen output, at the chosen volume, silent
// while muted or deafened, and the stream goes once the playback is stopped.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device_resolution.hpp"
#include "audio/pulse_fixture.hpp"
#include "audio/tone_analysis.hpp"
#include "screen/watch_playback.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;

constexpr char kSink[] = "yurn_watch_out";
constexpr double kRate = 48000;

// What the sink plays, from its monitor.
class SinkRecording {
public:
    explicit SinkRecording(AudioHost& host) {
        auto monitor = host.device_by_id(std::string(kSink) + ".monitor");
        EXPECT_TRUE(monitor);
        if (!monitor) return;
        auto built = monitor->build_input_stream(
            {1, 48000}, SampleFormat::F32,
            [this](std::span<const std::byte> bytes) {
                const auto* f = reinterpret_cast<const float*>(bytes.data());
                std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), f, f + bytes.size() / sizeof(float));
            },
            [](const StreamError&) {});
        EXPECT_TRUE(built) << built.error();
        if (!built) return;
        stream_ = std::move(*built);
        EXPECT_TRUE(stream_->play());
    }

    // Waits until half a second recorded after this call has the 440 Hz amplitude `expected`
    // (within `tolerance`) and returns that amplitude, or after a bound, the last one measured. A
    // change reaches the server's mix some time after the worker's answer, later on a loaded machine.
    double settles_near(double expected, double tolerance) {
        std::size_t from = 0;
        {
            std::lock_guard lock(mutex_);
            from = samples_.size();
        }
        const auto half_second = static_cast<std::size_t>(kRate / 2);
        const auto give_up = std::chrono::steady_clock::now() + 10s;  // a bound only
        double last = -1;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (samples_.size() >= from + half_second) {
                    std::span<const float> window(samples_.data() + samples_.size() - half_second, half_second);
                    last = test::tone_amplitude(window, 440, kRate);
                    if (std::abs(last - expected) <= tolerance) return last;
                }
            }
            if (std::chrono::steady_clock::now() > give_up) return last;
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    std::mutex mutex_;
    std::vector<float> samples_;
    std::unique_ptr<AudioStream> stream_;
};

// The share's sound as the room client delivers it: 10 ms of a 0.3 amplitude 440 Hz tone every
// 10 ms.
class ToneTrack {
public:
    ToneTrack() : track(std::make_shared<rtc::RemoteTrack>("TR_shared_audio", rtc::TrackKind::Audio)) {
        feeder_ = std::thread([this] {
            std::vector<std::int16_t> frame(480);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (!done_) {
                for (std::int16_t& s : frame) {
                    s = static_cast<std::int16_t>(std::lround(0.3 * 32767 * std::sin(phase)));
                    phase += 2 * M_PI * 440 / kRate;
                }
                track->deliver_audio(frame, 48000, 1);
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~ToneTrack() {
        done_ = true;
        feeder_.join();
    }
    std::shared_ptr<rtc::RemoteTrack> track;

private:
    std::atomic<bool> done_{false};
    std::thread feeder_;
};

// The sink the server plays this process's streams on, by sink name; empty when it plays none.
std::vector<std::string> own_stream_sinks() {
    const std::string sinks = test::run_command("pactl list short sinks");
    const std::string inputs = test::run_command("pactl list sink-inputs");
    std::vector<std::string> out;
    const std::string mark = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    for (std::size_t at = inputs.find(mark); at != std::string::npos; at = inputs.find(mark, at + 1)) {
        const std::size_t header = inputs.rfind("Sink Input #", at);
        const std::size_t sink_at = inputs.find("Sink: ", header);
        if (header == std::string::npos || sink_at == std::string::npos) continue;
        const std::string index = inputs.substr(sink_at + 6, inputs.find('\n', sink_at) - sink_at - 6);
        // "<index>\t<name>\t..." lines.
        for (std::size_t line = 0; line < sinks.size();) {
            const std::size_t end = std::min(sinks.find('\n', line), sinks.size());
            const std::string row = sinks.substr(line, end - line);
            if (row.rfind(index + "\t", 0) == 0) out.push_back(row.substr(index.size() + 1, row.find('\t', index.size() + 1) - index.size() - 1));
            line = end + 1;
        }
    }
    return out;
}

TEST(WatchPlaybackPulse, TheSharesSoundPlaysOnTheChosenOutputAtItsVolumeAndStopsWhenMutedOrDeafened) {
    test::PulseModule sink(std::string("module-null-sink sink_name=") + kSink + " rate=48000 channels=2");
    std::shared_ptr<AudioHost> host = test::real_host();
    ASSERT_TRUE(host);
    auto device = host->device_by_id(kSink);
    ASSERT_TRUE(device);
    const std::optional<DeviceKey> key = device_key(*host, *device);
    ASSERT_TRUE(key);
    SinkRecording heard(*host);
    ToneTrack share;

    auto cell = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::unique_ptr<ScreenPlayback> playback;
    const WatchAudioFactory factory = [] { return engine_watch_audio(); };
    // A watch starts muted.
    ASSERT_TRUE(apply_screen_playback(playback, {*key, 100, false, true}, factory, cell, 1));
    playback->worker->play(share.track);
    EXPECT_NEAR(heard.settles_near(0, 0.005), 0, 0.005);

    ASSERT_TRUE(apply_screen_playback(playback, {*key, 100, false, false}, factory, cell, 1));
    const double full = heard.settles_near(0.3, 0.05);
    EXPECT_NEAR(full, 0.3, 0.05) << "the share's level at 100 %";
    EXPECT_EQ(own_stream_sinks(), std::vector<std::string>{kSink}) << "one stream, on the chosen output";

    struct Step {
        const char* name;
        SharedAudioSettings settings;
        double level;  // of the 100 % level
    };
    const Step steps[] = {
        {"half volume", {*key, 50, false, false}, 0.5},
        {"muted", {*key, 50, false, true}, 0},
        {"unmuted at half volume", {*key, 50, false, false}, 0.5},
        {"deafened", {*key, 100, true, false}, 0},
        {"undeafened", {*key, 100, false, false}, 1},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(apply_screen_playback(playback, step.settings, factory, cell, 1)) << step.name;
        EXPECT_NEAR(heard.settles_near(step.level * full, 0.1 * full) / full, step.level, 0.1) << step.name;
    }

    EXPECT_TRUE(stop_screen_playback(*playback));
    playback.reset();
    EXPECT_NEAR(heard.settles_near(0, 0.005), 0, 0.005);
    const auto give_up = std::chrono::steady_clock::now() + 10s;  // a bound only
    while (!own_stream_sinks().empty() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(own_stream_sinks().empty()) << "the output stream is closed";
}

}  // namespace
}  // namespace yurn::screen
