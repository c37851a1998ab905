// The voice session's audio ends on the real audio server: the capture task carries a tone from
// the microphone to a room audio source, and a remote track's tone is played through a slot of
// the playback set to the speakers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cmath>
#include <future>
#include <thread>

#include "audio/audio_request.hpp"
#include "audio/remote_playback.hpp"
#include "audio/voice_capture.hpp"
#include "pulse_fixture.hpp"
#include "rtc/native_audio.hpp"
#include "rtc/room.hpp"
#include "tone_analysis.hpp"

namespace yurn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The owner's runtime: one thread, kept busy until the test ends.
struct Runtime {
    Runtime() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
    ~Runtime() {
        work.reset();
        io.stop();
        thread.join();
    }
    // Runs f on the runtime and waits for it.
    template <class F>
    void run(F f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

class SampleSink final : public rtc::AudioFrameSink {
public:
    void on_audio_frame(std::span<const std::int16_t> samples, int, int) override {
        std::lock_guard lock(mutex);
        for (auto s : samples) heard.push_back(s / 32768.0f);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return heard.size();
    }
    std::mutex mutex;
    std::vector<float> heard;
};

TEST(PulseVoiceRoom, TheMicrophoneReachesTheRoomAndARemoteTrackReachesTheSpeakers) {
    test::Devices devices("yurn_vr");
    auto host = test::real_host();
    ASSERT_TRUE(host);
    AudioWorkerOwner owner;
    owner.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
    owner.playback_set = new_playback_set();
    owner.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    owner.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    owner.shutdown = std::make_shared<std::atomic<bool>>(false);
    AudioWorker worker = spawn_audio_worker(owner);
    worker.select_devices("pulseaudio:yurn_vr_mic", "pulseaudio:yurn_vr_out");
    Status opened = fail(std::string("no answer"));
    {
        asio::io_context io;
        asio::co_spawn(io, request_audio_worker(1, 1, worker, true, true), [&](std::exception_ptr, Status s) { opened = s; });
        io.run();
    }
    ASSERT_TRUE(opened) << opened.error();

    Runtime runtime;
    // Microphone: a 700 Hz tone into the feed comes out of the room source.
    auto source = *rtc::NativeAudioSource::create();
    auto sink = std::make_shared<SampleSink>();
    source->add_sink(sink);
    VoiceCapture capture{.source = source,
                         .expected_owner_generation = 1,
                         .expected_setup_generation = 1,
                         .input_active = worker.input_active,
                         .owner_generation = owner.owner_generation,
                         .setup_generation = owner.setup_generation,
                         .capture_queue = owner.capture_queue,
                         .counters = owner.playback_set->counters,
                         .worker_generation = worker.worker_generation,
                         .report_refused = {}};
    test::TonePlayer tone(*host, "yurn_vr_feed", 700, 0.3);
    AudioTask capturing = spawn_voice_capture(runtime.io.get_executor(), capture);
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    while (sink->size() < 48000 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    capturing.abort();
    {
        std::lock_guard lock(sink->mutex);
        ASSERT_GE(sink->heard.size(), 48000u);
        const auto window = test::strongest_window(sink->heard, 700, 48000);
        EXPECT_EQ(test::dominant_frequency(window, 48000), 700);
        EXPECT_NEAR(test::tone_amplitude(window, 700, 48000), 0.3, 0.03);
    }
    EXPECT_GE(read_count(owner.playback_set->counters->sdk_submitted_blocks), 100u);

    // Speakers: a remote track's 1200 Hz tone, played through a slot, comes out of the sink's monitor.
    std::optional<RemotePlaybackTable> table;
    auto track = std::make_shared<rtc::RemoteTrack>("TR_remote", rtc::TrackKind::Audio);
    runtime.run([&] {
        table.emplace(runtime.io.get_executor(), owner.playback_set, worker.output_active);
        table->attach_remote_track("TR_remote", "remote", track);
    });
    auto monitor = host->device_by_id("yurn_vr_out.monitor");
    ASSERT_TRUE(monitor);
    test::Recorder recorder;
    recorder.wanted = 48000;
    auto recording = monitor->build_input_stream({1, 48000}, SampleFormat::F32, recorder.data(), recorder.error());
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE((*recording)->play());
    std::size_t index = 0;
    const auto stop_at = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        while (owner.playback_set->slots[0]->blocks.size() < 4 && std::chrono::steady_clock::now() < stop_at) {
            PcmFrame frame;
            for (auto& s : frame) s = static_cast<std::int16_t>(std::lround(0.2 * 32767 * std::sin(2 * M_PI * 1200 * double(index++) / 48000)));
            track->deliver_audio(frame, 48000, 1);
            std::this_thread::sleep_for(1ms);  // the playback task queues it on the runtime
        }
        {
            std::lock_guard lock(recorder.mutex);
            if (recorder.samples.size() >= 48000 || std::chrono::steady_clock::now() > stop_at) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    recording->reset();
    track->end();
    runtime.run([&] { table.reset(); });
    std::lock_guard lock(recorder.mutex);
    ASSERT_GE(recorder.samples.size(), 48000u);
    const auto played = test::strongest_window(recorder.samples, 1200, 48000);
    EXPECT_EQ(test::dominant_frequency(played, 48000), 1200);
    EXPECT_NEAR(test::tone_amplitude(played, 1200, 48000), 0.2, 0.03);
}

}  // namespace
}  // namespace yurn
