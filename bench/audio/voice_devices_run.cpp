// A timed run on the real audio server (inside scripts/test-env): an audio worker opens both voice
// streams on the default devices, then
//   1. the process's CPU while the streams are open and silent, over `seconds` (default 30), with
//      nobody hearing the microphone (as in a room with nobody else in it);
//   2. the latency of a tone onset played into the sink that feeds the microphone ("yurn_mic_feed")
//      until the captured frame holding it is queued, and until it is heard at the speakers'
//      monitor after going through the mixer (each captured frame is pushed into the direct
//      queue, as the server audio test's echo does; the echo is heard, so the microphone is).
// Usage: yurn_voice_devices_run [seconds] [--no-rest] [--heard]
// --no-rest keeps the output stream running through silence, as it ran before it could rest, and
// --heard keeps the microphone's short fragments through the idle run, as it ran before its
// fragments followed its audience: comparisons in the same conditions.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include "audio/audio_request.hpp"
#include "audio/device_resolution.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace yurn;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    bool no_rest = false;
    bool heard = false;
    for (int i = 2; i < argc; ++i) {
        no_rest = no_rest || std::string_view(argv[i]) == "--no-rest";
        heard = heard || std::string_view(argv[i]) == "--heard";
    }
    auto host = default_audio_host();
    if (!host) {
        std::printf("%s\n", host.error().c_str());
        return 1;
    }
    AudioWorkerOwner owner;
    owner.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
    owner.playback_set = new_playback_set();
    if (no_rest) owner.playback_set->rest = nullptr;  // the output then has nothing to rest with
    owner.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    owner.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    owner.shutdown = std::make_shared<std::atomic<bool>>(false);
    owner.microphone_audience = std::make_shared<MicrophoneAudience>();
    owner.microphone_audience->set_heard(heard);
    AudioWorker worker = spawn_audio_worker(owner);
    Status opened = fail(std::string("no answer"));
    {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, request_audio_worker(0, 0, worker, true, true), [&](std::exception_ptr, Status s) { opened = s; });
        io.run();
    }
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().c_str());
        return 1;
    }
    auto& counters = *owner.playback_set->counters;
    std::printf("streams open: input %llu Hz x%llu, output %llu Hz x%llu\n",
                static_cast<unsigned long long>(read_count(counters.input_rate)),
                static_cast<unsigned long long>(read_count(counters.input_channels)),
                static_cast<unsigned long long>(read_count(counters.output_rate)),
                static_cast<unsigned long long>(read_count(counters.output_channels)));

    // 1. Idle CPU: nothing reads the capture queue and nothing is queued for playback.
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    std::printf("idle with both streams open: %.3f s CPU in %.1f s = %.2f %% of one core\n", cpu, wall, 100 * cpu / wall);
    std::printf("output playback estimate: %.1f ms; driver glitches %llu\n",
                read_count(counters.driver_playback_estimate_us) / 1000.0,
                static_cast<unsigned long long>(read_count(counters.driver_glitches)));

    // 2. Latency. The speakers' monitor is recorded; the onset is played into the mic feed.
    auto monitor = (*host)->device_by_id("yurn_speakers.monitor");
    auto feed = (*host)->device_by_id("yurn_mic_feed");
    if (!monitor || !feed) {
        std::printf("the test devices yurn_speakers and yurn_mic_feed are needed for the latency run\n");
        return 0;
    }
    std::mutex mutex;
    std::uint64_t heard_ns = 0;
    auto recording = monitor->build_input_stream(
        {1, 48000}, SampleFormat::F32,
        [&](std::span<const std::byte> bytes) {
            const auto* f = reinterpret_cast<const float*>(bytes.data());
            const std::size_t n = bytes.size() / sizeof(float);
            const std::uint64_t arrived = now_ns();
            for (std::size_t i = 0; i < n; ++i) {
                if (std::fabs(f[i]) > 0.1f) {
                    std::lock_guard lock(mutex);
                    // The buffer's last sample arrived now; this one (n - i) samples earlier.
                    if (heard_ns == 0) heard_ns = arrived - (n - i) * 1'000'000'000ull / 48000;
                    return;
                }
            }
        },
        {});
    std::atomic<std::uint64_t> onset_ns{0};
    std::atomic<bool> play_onset{false};
    double phase = 0;
    auto tone = feed->build_output_stream(
        {1, 48000}, SampleFormat::F32,
        [&](std::span<std::byte> bytes, const OutputTiming& timing) {
            auto* f = reinterpret_cast<float*>(bytes.data());
            const std::size_t n = bytes.size() / sizeof(float);
            for (std::size_t i = 0; i < n; ++i) f[i] = 0;
            if (!play_onset.load()) return;
            if (onset_ns.load() == 0) onset_ns.store(timing.playback_ns);
            for (std::size_t i = 0; i < n; ++i, phase += 2 * M_PI * 1000 / 48000) f[i] = static_cast<float>(0.5 * std::sin(phase));
        },
        {});
    if (!recording || !tone) {
        std::printf("latency streams failed: %s\n", (!recording ? recording.error() : tone.error()).c_str());
        return 1;
    }
    owner.microphone_audience->set_heard(true);
    (void)(*recording)->play();
    (void)(*tone)->play();
    owner.capture_queue->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    owner.capture_queue->clear();
    play_onset.store(true);
    std::uint64_t captured_ns = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < give_up) {
        CapturedFrame frame;
        while (owner.capture_queue->try_pop(frame)) {
            push_pcm_frames(owner.playback_set->direct_queue, counters, frame.samples);  // the echo
            if (captured_ns != 0) continue;
            for (std::size_t i = 0; i < frame.samples.size(); ++i) {
                if (std::abs(frame.samples[i]) > 3000) {
                    const auto at = static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(frame.captured_at.time_since_epoch()).count());
                    captured_ns = at - (frame.samples.size() - i) * 1'000'000'000ull / 48000;
                    break;
                }
            }
        }
        {
            std::lock_guard lock(mutex);
            if (heard_ns != 0 && captured_ns != 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(mutex);
    const std::uint64_t onset = onset_ns.load();
    if (captured_ns == 0 || onset == 0) {
        std::printf("the onset never reached the capture queue\n");
        return 1;
    }
    std::printf("microphone source to capture queue: %.1f ms\n", (static_cast<double>(captured_ns) - onset) / 1e6);
    if (heard_ns != 0)
        std::printf("microphone source through the mixer to the speakers' monitor: %.1f ms\n",
                    (static_cast<double>(heard_ns) - onset) / 1e6);
    return 0;
}
