// The audio worker and the device-test thread on the real audio server. Each test loads devices
// of its own (a sink, and a microphone remapped from a second sink's monitor, as scripts/test-env
// does) so that no other test's sound mixes in.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

#include "audio/audio_request.hpp"
#include "audio/device_tests.hpp"
#include "pulse_fixture.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

using Module = test::PulseModule;
using test::Devices;
using test::real_host;
using test::TonePlayer;

// A sink's monitor recorded as floats for as long as this lives.
struct MonitorRecording {
    explicit MonitorRecording(AudioDevice& monitor)
        : stream(monitor.build_input_stream(
              {1, 48000}, SampleFormat::F32,
              [this](std::span<const std::byte> bytes) {
                  std::lock_guard lock(mutex);
                  const auto* f = reinterpret_cast<const float*>(bytes.data());
                  heard.insert(heard.end(), f, f + bytes.size() / sizeof(float));
              },
              {})) {}

    std::mutex mutex;
    std::vector<float> heard;
    // Last, so that it stops before what it writes into goes.
    Result<std::unique_ptr<AudioStream>> stream;
};

// An audio worker on the test's devices (`name`_mic and `name`_out), asked to open the output and,
// when `input`, the microphone; `audience` says who hears it.
struct OpenWorker {
    OpenWorker(const std::string& name, bool input, std::shared_ptr<MicrophoneAudience> audience = nullptr,
               std::size_t capture_room = kCaptureQueueCapacity)
        : owner(fresh_owner(std::move(audience), capture_room)), worker(spawn_audio_worker(owner)) {
        worker.select_devices("pulseaudio:" + name + "_mic", "pulseaudio:" + name + "_out");
        boost::asio::io_context io;
        boost::asio::co_spawn(io, request_audio_worker(0, 0, worker, input, true), [&](std::exception_ptr, Status s) { opened = s; });
        io.run();
    }
    static AudioWorkerOwner fresh_owner(std::shared_ptr<MicrophoneAudience> audience, std::size_t capture_room) {
        AudioWorkerOwner owner;
        owner.microphone_audience = std::move(audience);
        owner.capture_queue = std::make_shared<CaptureQueue>(capture_room);
        owner.playback_set = new_playback_set();
        owner.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        owner.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
        owner.shutdown = std::make_shared<std::atomic<bool>>(false);
        return owner;
    }
    AudioWorkerOwner owner;
    AudioWorker worker;
    Status opened = fail(std::string("no answer"));
};

TEST(PulseVoice, TheMicrophonePathDeliversAnInjectedToneAndTheOutputPlaysTheMix) {
    Devices devices("yurn_vp");
    auto host = real_host();
    ASSERT_TRUE(host);
    OpenWorker open("yurn_vp", true);
    ASSERT_TRUE(open.opened) << open.opened.error();
    AudioWorkerOwner& owner = open.owner;
    AudioWorker& worker = open.worker;

    // Microphone: 700 Hz at 0.3 into the feed arrives as 48 kHz frames of it.
    TonePlayer tone(*host, "yurn_vp_feed", 700, 0.3);
    std::vector<float> captured;
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    while (captured.size() < 48000 && std::chrono::steady_clock::now() < give_up) {
        CapturedFrame frame;
        while (owner.capture_queue->try_pop(frame))
            for (auto s : frame.samples) captured.push_back(s / 32768.0f);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(captured.size(), 48000u);
    const auto tail = test::strongest_window(captured, 700, 48000);
    EXPECT_EQ(test::dominant_frequency(tail, 48000), 700);
    EXPECT_NEAR(test::tone_amplitude(tail, 700, 48000), 0.3, 0.03);
    EXPECT_TRUE(worker.microphone_activity->signal_seen.load());

    // Output: blocks queued for playback come out of the sink's monitor.
    auto monitor = host->device_by_id("yurn_vp_out.monitor");
    ASSERT_TRUE(monitor);
    MonitorRecording recording(*monitor);
    ASSERT_TRUE(recording.stream) << recording.stream.error();
    ASSERT_TRUE((*recording.stream)->play());
    std::size_t index = 0;
    const auto stop_at = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        while (owner.playback_set->direct_queue.size() < 4) {
            PcmFrame frame;
            for (auto& s : frame) s = static_cast<std::int16_t>(std::lround(0.2 * 32767 * std::sin(2 * M_PI * 1200 * double(index++) / 48000)));
            push_pcm_frames(owner.playback_set->direct_queue, *owner.playback_set->counters, frame);
        }
        {
            std::lock_guard lock(recording.mutex);
            if (recording.heard.size() >= 48000 || std::chrono::steady_clock::now() > stop_at) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    recording.stream->reset();
    std::lock_guard lock(recording.mutex);
    ASSERT_GE(recording.heard.size(), 48000u);
    const auto played = test::strongest_window(recording.heard, 1200, 48000);
    EXPECT_EQ(test::dominant_frequency(played, 48000), 1200);
    EXPECT_NEAR(test::tone_amplitude(played, 1200, 48000), 0.2, 0.03);
}

// While nobody hears the microphone it comes in 40 ms fragments, and in 10 ms ones again as soon as
// somebody does: through every change both ways each sample of what the source gives arrives
// once and in order.
TEST(PulseVoice, TheMicrophoneKeepsEverySampleInOrderWhileItsFragmentsFollowItsAudience) {
    Devices devices("yurn_vfrag");
    auto host = real_host();
    ASSERT_TRUE(host);
    auto audience = std::make_shared<MicrophoneAudience>();
    audience->set_heard(false);
    // Room for every frame of the test: no frame is lost to a test thread that runs late.
    OpenWorker open("yurn_vfrag", true, audience, 1024);
    ASSERT_TRUE(open.opened) << open.opened.error();
    AudioWorkerOwner& owner = open.owner;

    // A pattern that no lost, doubled or swapped sample keeps: big steps, every value once in its
    // period of 40000 samples. The server plays it from a deep buffer, so a busy machine cannot
    // starve the source mid-pattern.
    const auto pattern = [](std::uint64_t k) { return static_cast<std::int16_t>(static_cast<std::int64_t>(k * 7919 % 40000) - 20000); };
    const std::string path = testing::TempDir() + "yurn_vfrag_" + std::to_string(getpid()) + ".raw";
    {
        std::vector<std::int16_t> samples(5 * 48000);
        for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = pattern(k);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), file);
        std::fclose(file);
    }
    std::thread player([&] {
        test::run_command("pacat --playback --raw --device=yurn_vfrag_feed --format=s16le --rate=48000 --channels=1 "
                          "--latency-msec=1000 " + path);
    });

    // The audience changes after so many frames have come in, both ways, twice.
    const std::vector<std::pair<std::size_t, bool>> changes = {{60, true}, {100, false}, {140, true}, {180, false}, {220, true}};
    std::vector<std::int16_t> captured;
    std::size_t frames = 0, next_change = 0;
    const auto give_up = std::chrono::steady_clock::now() + 30s;  // a bound only
    while (frames < 260 && std::chrono::steady_clock::now() < give_up) {
        CapturedFrame frame;
        while (owner.capture_queue->try_pop(frame)) {
            captured.insert(captured.end(), frame.samples.begin(), frame.samples.end());
            ++frames;
        }
        if (next_change < changes.size() && frames >= changes[next_change].first)
            audience->set_heard(changes[next_change++].second);
        std::this_thread::sleep_for(2ms);
    }
    player.join();
    std::remove(path.c_str());
    ASSERT_GE(frames, 260u);
    EXPECT_EQ(read_count(owner.playback_set->counters->queue_overflows), 0u);

    // The microphone callback keeps v / 32768 as trunc(v / 32768 * 32767): within one of v.
    const auto kept = [&](std::uint64_t k) { return static_cast<int>(pattern(k)) * 32767 / 32768; };
    const auto first = std::find_if(captured.begin(), captured.end(), [](std::int16_t s) { return s != 0; });
    ASSERT_NE(first, captured.end());
    std::uint64_t k = 0;
    while (k < 40000 && std::abs(kept(k) - *first) > 1) ++k;
    ASSERT_LT(k, 40000u);
    // Silence the source itself put in (before the pattern came, after it ended) is passed over;
    // any other sample must be the pattern's next.
    std::size_t matched = 0;
    for (auto it = first; it != captured.end(); ++it) {
        if (*it == 0 && std::abs(kept(k)) > 1) continue;
        ASSERT_LE(std::abs(kept(k) - *it), 1) << "sample " << (it - first) << " after " << matched << " in order";
        ++k;
        ++matched;
    }
    EXPECT_GT(matched, 200u * kPcmFrameSamples);
}

// Whether the server has our sink input on `sink` corked; nothing when it has none there.
std::optional<bool> corked_on(const std::string& sink) {
    const std::string index = test::run_command("pactl list short sinks | awk '$2 == \"" + sink + "\" {print $1}'");
    if (index.empty()) return std::nullopt;
    const std::string corked = test::run_command(
        "pactl list sink-inputs | awk '/^Sink Input #/ {on = 0} /Sink: " + index + "$/ {on = 1} on && /Corked:/ {print $2; exit}'");
    if (corked.empty()) return std::nullopt;
    return corked == "yes";
}

template <class Done>
bool wait_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    while (std::chrono::steady_clock::now() < give_up) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// With nothing to play the voice output rests corked on the server; the first sound uncorks it
// and is heard whole from its first sample, and a device unplugged during a rest still fails the
// stream with its error.
TEST(PulseVoice, ASilentOutputRestsCorkedAndTheFirstSoundWakesIt) {
    Devices devices("yurn_vrest");
    auto host = real_host();
    ASSERT_TRUE(host);
    OpenWorker open("yurn_vrest", false);
    ASSERT_TRUE(open.opened) << open.opened.error();
    AudioWorkerOwner& owner = open.owner;
    AudioWorker& worker = open.worker;
    ASSERT_TRUE(wait_until([] { return corked_on("yurn_vrest_out") == true; }));

    auto monitor = host->device_by_id("yurn_vrest_out.monitor");
    ASSERT_TRUE(monitor);
    MonitorRecording recording(*monitor);
    ASSERT_TRUE(recording.stream) << recording.stream.error();
    ASSERT_TRUE((*recording.stream)->play());
    // Three blocks at once: as much as the jitter buffer waits for, so they play unbent.
    std::vector<std::int16_t> sound(3 * kPcmFrameSamples);
    for (std::size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<std::int16_t>(std::lround(0.2 * 32767 * std::sin(2 * M_PI * 1200 * double(i) / 48000)));
    push_pcm_frames(owner.playback_set->direct_queue, *owner.playback_set->counters, sound);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(recording.mutex);
        const auto& heard = recording.heard;
        return std::count_if(heard.begin(), heard.end(), [](float x) { return std::fabs(x) > 0.01f; }) > 1000;
    }));
    std::this_thread::sleep_for(50ms);  // only to record what follows the sound: not a condition
    recording.stream->reset();
    {
        std::lock_guard lock(recording.mutex);
        const auto& heard = recording.heard;
        const auto first = std::find_if(heard.begin(), heard.end(), [](float x) { return x != 0.0f; });
        // The sound's first sample is 0: the first one heard is its second.
        const auto length = static_cast<std::ptrdiff_t>(sound.size()) - 1;
        ASSERT_GE(heard.end() - first, length);
        for (std::ptrdiff_t i = 0; i < length; ++i)
            ASSERT_NEAR(first[i], sound[static_cast<std::size_t>(i) + 1] / 32768.0f, 1e-4f) << i;
        for (auto it = first + length; it != heard.end(); ++it) ASSERT_EQ(*it, 0.0f);
    }

    // It rests again; then its sink goes away.
    ASSERT_TRUE(wait_until([] { return corked_on("yurn_vrest_out") == true; }));
    devices.speakers.unload();
    ASSERT_TRUE(wait_until([&] { return worker.stream_failed->load(); }));
    EXPECT_EQ(last_error_text(*owner.playback_set->counters), "Output: The requested device is no longer available");
}

// Turns the device-test loop on the real server until `done` holds (or a bound passes).
template <class Done>
bool turn_until(AudioTestLoop& loop, AudioTestHandle& handle, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        loop.turn(10ms);
        if (done(handle.snapshot->copy())) return true;
    }
    return false;
}

TEST(PulseVoice, TheMicrophoneTestMetersAToneAndSilenceAndARemovedDeviceSaysSo) {
    Devices devices("yurn_vt");
    auto [handle, receiver] = new_audio_test_handle();
    AudioTestLoop loop(std::move(receiver), handle, AudioTestOptions{});
    auto host = real_host();
    ASSERT_TRUE(host);

    handle.select_audio_pair("pulseaudio:yurn_vt_mic", "pulseaudio:yurn_vt_out");
    handle.start_microphone_test();
    ASSERT_TRUE(turn_until(loop, handle, [](const Snapshot& s) { return s.testing_mic; })) << handle.snapshot->copy().error;
    {
        TonePlayer tone(*host, "yurn_vt_feed", 440, 0.5);
        EXPECT_TRUE(turn_until(loop, handle, [](const Snapshot& s) { return s.level > 0.45f && s.level < 0.55f; }))
            << handle.snapshot->copy().level;
    }
    EXPECT_TRUE(turn_until(loop, handle, [](const Snapshot& s) { return s.level == 0.0f; }));
    EXPECT_EQ(handle.snapshot->copy().status, kMicTestActiveText);
    EXPECT_EQ(handle.snapshot->copy().input_name, "yurn_vt-microphone");

    // The output goes away: the saved pair now names a device that is not there.
    devices.speakers.unload();
    handle.select_audio_pair("pulseaudio:yurn_vt_mic", "pulseaudio:yurn_vt_out");
    EXPECT_TRUE(turn_until(loop, handle, [](const Snapshot& s) {
        return s.error == kDeviceUnavailableText && s.output_name == kDeviceUnavailableText;
    })) << handle.snapshot->copy().error;
    EXPECT_FALSE(handle.snapshot->copy().testing_mic);
}

}  // namespace
}  // namespace yurn
