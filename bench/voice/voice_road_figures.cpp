// Figures of whole clients in voice through the test SFU on this machine, printed, not asserted:
// mouth-to-ear latency of clicks played into one client's microphone (a null sink's feed) until
// they reach the other client's speakers (its sink's monitor), the resident memory and processor
// time of a client in a call with eight remote speakers, and the round trip of clicks through the
// server test's echo peer with the processor time of the running test. Each client is the voice client
// probe in a process of its own. Run by hand inside the test environment:
//     scripts/test-env build/bench/bench/voice/yurn_voice_road_run
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/pulse_fixture.hpp"
#include "audio/tone_analysis.hpp"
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

// A quiet 300 Hz hum, as a voice carries between words, and every second a click: 20 ms of a loud
// 1 kHz tone. Nothing gates the microphone by level (the speech detection only drives the speaking
// ring), so the hum is there for the receiver's leveling and limiter to work on, as with a voice.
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

// Where each click begins: by its 1 kHz content, since the receiver's master gain and leveling
// lift the hum well above any level a click could be told apart by, and its limiter lowers
// everything for a while after each click.
std::vector<std::size_t> onsets(const std::vector<float>& samples) { return test::tone_onsets(samples, 1000, kRate, 0.05); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

// The processor time of a client between two snapshots, apart for the window's thread: the test
// driver pumps that thread on a fake clock that runs ahead of time (so its figure is overstated),
// while every other thread (audio streams, voice runtime, room client) runs as in the program.
// The probe's own queue sampler is left out.
void print_threads(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                   double seconds) {
    std::vector<std::pair<double, std::string>> used;
    double others = 0;
    for (const auto& [name, total] : after) {
        if (name == "probe-depth") continue;
        const auto was = before.find(name);
        const double spent = total - (was == before.end() ? 0.0 : was->second);
        if (name != "main") others += spent;
        used.emplace_back(spent, name);
    }
    std::sort(used.rbegin(), used.rend());
    std::printf("  every thread but the window's: %.1f %% of one core\n", 100 * others / seconds);
    for (std::size_t i = 0; i < used.size() && i < 8; ++i)
        std::printf("    %-16s %5.1f %%\n", used[i].second.c_str(), 100 * used[i].first / seconds);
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

// The onset lines a client probe wrote (support/onset_host.hpp) of one kind, as steady-clock instants:
// the first field after the kind, or the second.
std::vector<Clock::time_point> onset_lines(const std::filesystem::path& file, const std::string& kind, int field) {
    std::vector<Clock::time_point> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        std::uint64_t first = 0, second = 0;
        if (!(words >> word) || word != kind || !(words >> first)) continue;
        words >> second;
        out.push_back(Clock::time_point(std::chrono::nanoseconds(field == 1 ? first : second)));
    }
    return out;
}

// The first instant of `list` at or after `from` (less `slack`) and within a second of it.
std::optional<Clock::time_point> first_after(const std::vector<Clock::time_point>& list, Clock::time_point from,
                                             Clock::duration slack = Clock::duration::zero()) {
    for (const auto& t : list)
        if (t + slack >= from && t < from + 1s) return t;
    return std::nullopt;
}

// The mean of one column of a probe's depth lines written between two instants.
std::optional<double> mean_depth(const std::filesystem::path& file, int column, Clock::time_point from, Clock::time_point to) {
    std::ifstream in(file);
    std::string line;
    double sum = 0;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        std::uint64_t at = 0;
        double capture = 0, remote = 0;
        if (!(words >> word) || word != "depth" || !(words >> at >> capture >> remote)) continue;
        const Clock::time_point when{std::chrono::nanoseconds(at)};
        if (when < from || when > to) continue;
        sum += column == 1 ? capture : remote;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_hop(const char* name, const std::vector<double>& values) {
    if (values.empty()) {
        std::printf("  %-58s no clicks\n", name);
        return;
    }
    std::printf("  %-58s median %6.1f ms, 95th percentile %6.1f ms (%zu clicks)\n", name, percentile(values, 0.5),
                percentile(values, 0.95), values.size());
}

TEST(VoiceFigures, MouthToEar) {
    Room room;
    auto host = test::real_host();
    ASSERT_TRUE(host);
    test::Devices ann_devices("yurn_fig_ann"), bo_devices("yurn_fig_bo");
    ClickPlayer mouth(*host, "yurn_fig_ann_feed");
    SourceRecorder said(*host, "yurn_fig_ann_feed.monitor"), heard(*host, "yurn_fig_bo_out.monitor");
    test::TempDir ann_data, bo_data;
    const auto with_onsets = [&](const test::TempDir& data) {
        std::vector<std::string> env = test::builtin_host_env(room.service);
        env.push_back("YURN_PROBE_ONSETS=" + (data.path() / "onsets.txt").string());
        return env;
    };
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, room.service, "Ann", "yurn_fig_ann", ann_data.path(), with_onsets(ann_data));
    ClientProcess bo(YURN_VOICE_CLIENT_PROBE, room.service, "Bo", "yurn_fig_bo", bo_data.path(), with_onsets(bo_data));
    ASSERT_TRUE(ann.sign_in_and_join());
    ASSERT_TRUE(bo.sign_in_and_join());
    ASSERT_TRUE(eventually([&] { return room.sfu.participants(kRoom).size() == 2; }));
    confirm(room.service);
    ASSERT_TRUE(eventually([&] { return heard.hears(300) > 0.005; })) << "the hum never arrived";
    std::this_thread::sleep_for(2s);  // settled jitter buffers
    std::printf("the hum at the other's speakers: amplitude %.3f (sent at 0.030)\n", heard.hears(300));

    const std::size_t said_from = said.size(), heard_from = heard.size();
    const auto cpu_before = test::process_usage(ann.pid());
    const auto threads_before = test::thread_cpu_seconds(ann.pid());
    const auto started = Clock::now();
    mouth.clicking = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kClicks / 2));
    std::printf("the output streams' latencies half-way:\n%s\n",
                test::run_command("pactl list sink-inputs | grep -E 'media.name|Latency'").c_str());
    std::printf("the input streams' latencies half-way:\n%s\n",
                test::run_command("pactl list source-outputs | grep -E 'media.name|Latency'").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kClicks / 2 + 1500));
    mouth.clicking = false;
    const auto cpu_after = test::process_usage(ann.pid());
    const auto threads_after = test::thread_cpu_seconds(ann.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const std::vector<float> said_samples = said.samples(), heard_samples = heard.samples();
    const auto ann_in = onset_lines(ann_data.path() / "onsets.txt", "in", 1);
    const auto bo_written = onset_lines(bo_data.path() / "onsets.txt", "out", 1);
    const auto bo_due = onset_lines(bo_data.path() / "onsets.txt", "out", 2);
    std::vector<Clock::time_point> heard_at;
    for (std::size_t onset : onsets(heard_samples))
        if (onset >= heard_from)
            if (auto t = heard.arrival_of(onset)) heard_at.push_back(*t);

    std::vector<double> latencies, to_mic, mic_to_output, output_buffer, due_to_heard;
    std::size_t clicks = 0;
    for (std::size_t click : onsets(said_samples)) {
        if (click < said_from) continue;
        const auto spoken = said.arrival_of(click);
        if (!spoken) continue;
        ++clicks;
        if (const auto arrived = first_after(heard_at, *spoken + 1ms)) latencies.push_back(ms(*arrived - *spoken));
        // The hops: the sender's microphone callback (a little before the recorder beside it
        // is possible), the receiver's output callback and when the server said it would be heard.
        const auto in = first_after(ann_in, *spoken, 20ms);
        if (!in) continue;
        to_mic.push_back(ms(*in - *spoken));
        const auto written = first_after(bo_written, *in);
        if (!written) continue;
        mic_to_output.push_back(ms(*written - *in));
        const std::size_t k = static_cast<std::size_t>(std::find(bo_written.begin(), bo_written.end(), *written) - bo_written.begin());
        output_buffer.push_back(ms(bo_due[k] - *written));
        if (const auto arrived = first_after(heard_at, bo_due[k], 30ms)) due_to_heard.push_back(ms(*arrived - bo_due[k]));
    }
    ASSERT_FALSE(latencies.empty()) << "no click arrived";
    std::printf("mouth-to-ear over %zu of %zu clicks: median %.1f ms, 95th percentile %.1f ms\n", latencies.size(),
                clicks, percentile(latencies, 0.5), percentile(latencies, 0.95));
    std::printf("its hops:\n");
    print_hop("the microphone feed to the sender's microphone callback", to_mic);
    print_hop("that callback to the receiver's output callback", mic_to_output);
    print_hop("that callback to when its server would play it", output_buffer);
    print_hop("then to the receiver's speaker monitor", due_to_heard);
    const auto ended = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (const auto sent = mean_depth(ann_data.path() / "onsets.txt", 1, started, ended))
        std::printf("  the sender's capture queue held %.2f blocks on average (10 ms each)\n", *sent);
    if (const auto held = mean_depth(bo_data.path() / "onsets.txt", 2, started, ended))
        std::printf("  the receiver's remote slot held %.2f blocks on average, beside the block the mixer reads\n", *held);
    if (cpu_before && cpu_after) {
        std::printf("CPU of a client sending and receiving voice, the whole process: %.1f %% of one core over %.0f s, resident %.1f MB\n",
                    100 * (cpu_after->cpu_seconds - cpu_before->cpu_seconds) / seconds, seconds, cpu_after->resident_mb);
        print_threads(threads_before, threads_after, seconds);
    }
    ASSERT_TRUE(bo.ok("tip Settings"));
    ASSERT_TRUE(bo.ok("click Test & diagnostics"));
    ASSERT_TRUE(bo.ok("click Copy voice diagnostics"));
    ASSERT_TRUE(bo.ok("clipboard " + bo.clipboard_path().string()));
    std::printf("the receiver's diagnostics: %s\n", test::read_file(bo.clipboard_path()).c_str());
    ASSERT_TRUE(bo.ok("tip Close settings"));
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
    const auto threads_before = test::thread_cpu_seconds(ann.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(30s);
    const auto after = test::process_usage(ann.pid());
    const auto threads_after = test::thread_cpu_seconds(ann.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(signed_in && before && after);
    std::printf("a client with 8 remote speakers: resident %.1f MB (%.1f MB signed in, before joining), "
                "CPU of the whole process %.1f %% of one core over %.0f s\n",
                after->resident_mb, signed_in->resident_mb,
                100 * (after->cpu_seconds - before->cpu_seconds) / seconds, seconds);
    print_threads(threads_before, threads_after, seconds);
    ASSERT_TRUE(ann.ok("quit"));
}

// The server test's round trip: clicks played into the client's microphone come back through the
// test SFU's echo peer at its speakers; and the client's processor time while a test runs. Each
// test stops itself after 20 seconds, so several runs give the clicks.
TEST(VoiceFigures, ServerTestRoundTrip) {
    Room room;
    auto host = test::real_host();
    ASSERT_TRUE(host);
    test::Devices devices("yurn_fig_echo");
    ClickPlayer mouth(*host, "yurn_fig_echo_feed");
    SourceRecorder said(*host, "yurn_fig_echo_feed.monitor"), heard(*host, "yurn_fig_echo_out.monitor");
    test::TempDir data;
    std::vector<std::string> env = test::builtin_host_env(room.service);
    const std::filesystem::path onset_file = data.path() / "onsets.txt";
    env.push_back("YURN_PROBE_ONSETS=" + onset_file.string());
    ClientProcess ann(YURN_VOICE_CLIENT_PROBE, room.service, "Ann", "yurn_fig_echo", data.path(), env);
    ASSERT_TRUE(ann.ok("click Continue with Google"));
    ASSERT_TRUE(ann.ok("wait Join voice"));
    ASSERT_TRUE(ann.ok("tip Settings"));
    ASSERT_TRUE(ann.ok("click Test & diagnostics"));
    std::this_thread::sleep_for(2s);
    const auto idle_before = test::process_usage(ann.pid());
    const auto idle_started = Clock::now();
    std::this_thread::sleep_for(5s);
    const auto idle_after = test::process_usage(ann.pid());
    const double idle_seconds = std::chrono::duration<double>(Clock::now() - idle_started).count();

    std::vector<std::pair<std::size_t, std::size_t>> runs;  // where each run's clicks begin: said, heard
    double cpu_seconds = 0, run_seconds = 0;
    std::map<std::string, double> threads_spent;
    for (int run = 0; run < 4; ++run) {
        ASSERT_TRUE(ann.ok("click Start server test"));
        ASSERT_TRUE(ann.ok("wait Receiving your microphone through the server \u00b7 headphones recommended"));
        std::this_thread::sleep_for(1s);  // settled jitter buffers
        runs.emplace_back(said.size(), heard.size());
        const auto before = test::process_usage(ann.pid());
        const auto threads_before = test::thread_cpu_seconds(ann.pid());
        const auto started = Clock::now();
        mouth.clicking = true;
        std::this_thread::sleep_for(14s);
        mouth.clicking = false;
        const auto after = test::process_usage(ann.pid());
        const auto threads_after = test::thread_cpu_seconds(ann.pid());
        if (before && after) {
            cpu_seconds += after->cpu_seconds - before->cpu_seconds;
            run_seconds += std::chrono::duration<double>(Clock::now() - started).count();
        }
        for (const auto& [name, total] : threads_after) {
            const auto was = threads_before.find(name);
            threads_spent[name] += total - (was == threads_before.end() ? 0.0 : was->second);
        }
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(ann.ok("click Stop server test"));
        ASSERT_TRUE(ann.ok("wait Start server test"));
    }

    const std::vector<float> said_samples = said.samples(), heard_samples = heard.samples();
    const auto in = onset_lines(onset_file, "in", 1);
    const auto written = onset_lines(onset_file, "out", 1);
    const auto due = onset_lines(onset_file, "out", 2);
    std::vector<Clock::time_point> heard_at;
    for (std::size_t onset : onsets(heard_samples))
        if (onset >= runs.front().second)
            if (auto t = heard.arrival_of(onset)) heard_at.push_back(*t);
    std::vector<double> latencies, to_mic, mic_to_output, output_buffer, due_to_heard;
    std::size_t clicks = 0;
    for (std::size_t click : onsets(said_samples)) {
        if (click < runs.front().first) continue;
        const auto spoken = said.arrival_of(click);
        if (!spoken) continue;
        ++clicks;
        if (const auto arrived = first_after(heard_at, *spoken + 1ms)) latencies.push_back(ms(*arrived - *spoken));
        const auto mic = first_after(in, *spoken, 20ms);
        if (!mic) continue;
        to_mic.push_back(ms(*mic - *spoken));
        const auto out = first_after(written, *mic);
        if (!out) continue;
        mic_to_output.push_back(ms(*out - *mic));
        const std::size_t k = static_cast<std::size_t>(std::find(written.begin(), written.end(), *out) - written.begin());
        output_buffer.push_back(ms(due[k] - *out));
        if (const auto arrived = first_after(heard_at, due[k], 30ms)) due_to_heard.push_back(ms(*arrived - due[k]));
    }
    ASSERT_FALSE(latencies.empty()) << "no click came back";
    std::printf("server test round trip over %zu of %zu clicks: median %.1f ms, 95th percentile %.1f ms\n",
                latencies.size(), clicks, percentile(latencies, 0.5), percentile(latencies, 0.95));
    std::printf("its hops:\n");
    print_hop("the microphone feed to the microphone callback", to_mic);
    print_hop("that callback through the echo to the output callback", mic_to_output);
    print_hop("that callback to when its server would play it", output_buffer);
    print_hop("then to the speaker monitor", due_to_heard);
    if (run_seconds > 0) {
        std::printf("CPU of a client running the server test: %.1f %% of one core over %.0f s\n",
                    100 * cpu_seconds / run_seconds, run_seconds);
        print_threads({}, threads_spent, run_seconds);
    }
    if (idle_before && idle_after)
        std::printf("CPU of the same client idle on the Test page: %.1f %% of one core over %.0f s\n",
                    100 * (idle_after->cpu_seconds - idle_before->cpu_seconds) / idle_seconds, idle_seconds);
    ASSERT_TRUE(ann.ok("quit"));
}

}  // namespace
