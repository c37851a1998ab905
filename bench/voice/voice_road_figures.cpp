// Figures of whole clients in voice through the test SFU on this machine, printed, not asserted:
// mouth-to-ear latency of clicks played into one client's microphone (a null sink's feed) until
// they reach the other client's speakers (its sink's monitor), and the resident memory and
// processor time of a client in a call with eight remote speakers. Each client is the voice client
// probe in a process of its own. Run by hand inside the test environment:
//     scripts/test-env build/bench/bench/voice/yurn_voice_road_run
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/sfu/test_sfu.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_road.hpp"

namespace {

using namespace yurn;
using namespace std::chrono_literals;
using test::ClientProcess;
using test::eventually;
using test::SourceRecorder;
using Clock = std::chrono::steady_clock;

constexpr char kRoom[] = "yurn.voice.y1";
constexpr int kClicks = 50;
constexpr double kRate = 48000;

// A quiet 300 Hz hum that keeps the microphone's speech gate open, and every second a click: 20 ms
// of a loud 1 kHz tone.
struct ClickPlayer {
    ClickPlayer(AudioHost& host, const std::string& sink) {
        auto device = host.device_by_id(sink);
        if (!device) return;
        auto built = device->build_output_stream(
            {1, 48000}, SampleFormat::F32,
            [this](std::span<std::byte> bytes, const OutputTiming&) {
                auto* f = reinterpret_cast<float*>(bytes.data());
                for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i, ++n) {
                    const bool click = clicking.load() && n % 48000 < 960;
                    const double t = double(n) / kRate;
                    f[i] = static_cast<float>(click ? 0.5 * std::sin(2 * M_PI * 1000 * t) : 0.03 * std::sin(2 * M_PI * 300 * t));
                }
            },
            {});
        if (built) {
            stream = std::move(*built);
            (void)stream->play();
        }
    }
    std::uint64_t n = 0;
    std::atomic<bool> clicking{false};
    std::unique_ptr<AudioStream> stream;
};

// Where each click begins: the first sample above the threshold after 200 ms below it.
std::vector<std::size_t> onsets(const std::vector<float>& samples, float threshold) {
    std::vector<std::size_t> out;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (quiet >= 9600) out.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

void confirm(test::FakeService& service) {
    for (const test::FakeMediaIntent& intent : service.media_intents()) service.set_media_intent_state(intent.id, "connected");
}

struct Room {
    Room() {
        service.add_user("u1", "Ann");
        service.add_user("u2", "Bo");
        service.add_yurn("y1", "Game room", "u1", {"u2"});
    }
    test::FakeService service{test::FakeService::Tls::On, test::builtin_host_service()};
    test::TestSfu sfu{service};
};

TEST(VoiceFigures, MouthToEar) {
    Room room;
    auto host = test::real_host();
    ASSERT_TRUE(host);
    test::Devices ann_devices("yurn_fig_ann"), bo_devices("yurn_fig_bo");
    ClickPlayer mouth(*host, "yurn_fig_ann_feed");
    SourceRecorder said(*host, "yurn_fig_ann_feed.monitor"), heard(*host, "yurn_fig_bo_out.monitor");
    test::TempDir ann_data, bo_data;
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, room.service, "Ann", "yurn_fig_ann", ann_data.path(), test::builtin_host_env(room.service));
    ClientProcess bo(YURN_VOICE_CLIENT_PROBE, room.service, "Bo", "yurn_fig_bo", bo_data.path(), test::builtin_host_env(room.service));
    ASSERT_TRUE(ann.sign_in_and_join());
    ASSERT_TRUE(bo.sign_in_and_join());
    ASSERT_TRUE(eventually([&] { return room.sfu.participants(kRoom).size() == 2; }));
    confirm(room.service);
    ASSERT_TRUE(eventually([&] { return heard.hears(300) > 0.005; })) << "the hum never arrived";
    std::this_thread::sleep_for(2s);  // settled jitter buffers

    const std::size_t said_from = said.size(), heard_from = heard.size();
    const auto cpu_before = test::process_usage(ann.pid());
    const auto started = Clock::now();
    mouth.clicking = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kClicks + 1500));
    mouth.clicking = false;
    const auto cpu_after = test::process_usage(ann.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const std::vector<float> said_samples = said.samples(), heard_samples = heard.samples();
    std::vector<double> latencies;
    const std::vector<std::size_t> heard_onsets = onsets(heard_samples, 0.15F);
    for (std::size_t click : onsets(said_samples, 0.15F)) {
        if (click < said_from) continue;
        const auto spoken = said.arrival_of(click);
        for (std::size_t onset : heard_onsets) {
            if (onset < heard_from) continue;
            const auto arrived = heard.arrival_of(onset);
            if (!spoken || !arrived || *arrived <= *spoken) continue;
            const double ms = std::chrono::duration<double, std::milli>(*arrived - *spoken).count();
            if (ms < 1000) latencies.push_back(ms);
            break;
        }
    }
    ASSERT_FALSE(latencies.empty()) << "no click arrived";
    std::printf("mouth-to-ear over %zu of %d clicks: median %.1f ms, 95th percentile %.1f ms\n", latencies.size(),
                kClicks, percentile(latencies, 0.5), percentile(latencies, 0.95));
    if (cpu_before && cpu_after) {
        std::printf("CPU of a client sending and receiving voice: %.1f %% of one core over %.0f s, resident %.1f MB\n",
                    100 * (cpu_after->cpu_seconds - cpu_before->cpu_seconds) / seconds, seconds, cpu_after->resident_mb);
    }
    ASSERT_TRUE(ann.ok("quit"));
    ASSERT_TRUE(bo.ok("quit"));
}

TEST(VoiceFigures, EightRemoteSpeakers) {
    Room room;
    auto host = test::real_host();
    ASSERT_TRUE(host);
    test::Devices devices("yurn_fig_eight");
    test::TempDir data;
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, room.service, "Ann", "yurn_fig_eight", data.path(), test::builtin_host_env(room.service));
    ASSERT_TRUE(ann.ok("click Continue with Google"));
    ASSERT_TRUE(ann.ok("wait No messages yet"));
    std::this_thread::sleep_for(2s);
    const auto signed_in = test::process_usage(ann.pid());
    for (int i = 0; i < 8; ++i)
        room.sfu.add_tone_participant(kRoom, "voice.speaker" + std::to_string(i), "TR_speaker" + std::to_string(i), 400 + 100 * i);
    ASSERT_TRUE(ann.ok("click Join voice"));
    ASSERT_TRUE(eventually([&] { return room.sfu.participants(kRoom).size() == 9; }));
    confirm(room.service);
    std::this_thread::sleep_for(5s);
    const auto before = test::process_usage(ann.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(30s);
    const auto after = test::process_usage(ann.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(signed_in && before && after);
    std::printf("a client with 8 remote speakers: resident %.1f MB (%.1f MB signed in, before joining), "
                "CPU %.1f %% of one core over %.0f s\n",
                after->resident_mb, signed_in->resident_mb,
                100 * (after->cpu_seconds - before->cpu_seconds) / seconds, seconds);
    ASSERT_TRUE(ann.ok("quit"));
}

}  // namespace
