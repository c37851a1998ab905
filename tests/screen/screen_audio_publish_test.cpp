// The shared audio's start, pump and join on the fake room, a scripted ticker and a fake capture.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "audio/capture_fakes.hpp"
#include "rtc/fake_room.hpp"
#include "screen/screen_audio_publish.hpp"

namespace yurn::screen {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

using test::FakeTicker;
using test::RecordingSink;
using test::TickControl;

struct PumpFixture {
    asio::io_context io;
    std::shared_ptr<TickControl> control = std::make_shared<TickControl>(io, 1000);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(3);
    std::shared_ptr<SharedAudioQueue> queue = std::make_shared<SharedAudioQueue>(kSharedAudioQueueBlocks);
    std::shared_ptr<rtc::NativeAudioSource> source = *rtc::NativeAudioSource::create();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    int sending = 0;
    std::vector<std::string> stalled;
    AudioTask task;

    PumpFixture() {
        source->add_sink(sink);
        SharedAudioReport report{[this] { ++sending; }, [this](std::string_view text) { stalled.emplace_back(text); }};
        task = spawn_audio_task(io.get_executor(),
                                publish_shared_audio_task(SharedAudioPump{stop, generation, queue, report, 3, source},
                                                          std::make_unique<FakeTicker>(control)));
        poll();
    }
    void poll() {
        io.restart();
        io.poll();
    }
    void tick() {
        ASSERT_TRUE(control->ticks.try_send(boost::system::error_code{}));
        poll();
    }
    void queue_block(std::int16_t marker, std::chrono::milliseconds age) {
        CapturedAudioFrame block;
        block.frame.fill(marker);
        block.handed_at = control->now - age;
        queue->push_overwrite(block);
    }
    std::vector<std::int16_t> sent() {
        std::lock_guard lock(sink->mutex);
        return sink->firsts;
    }
};

TEST(SharedAudioPump, AnEmptyQueueStillSendsASilentFrameEveryTick) {
    PumpFixture f;
    for (int i = 0; i < 100; ++i) f.tick();
    const auto sent = f.sent();
    EXPECT_EQ(sent.size(), 100u);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(f.sending, 0);
    EXPECT_FALSE(f.task.finished());
}

TEST(SharedAudioPump, BlocksOlderThan60MsAreDroppedAndTheFirstFreshOneGoesOut) {
    PumpFixture f;
    f.queue_block(1, 61ms);
    f.tick();
    f.queue_block(2, 60ms);
    f.tick();
    f.queue_block(3, -5ms);  // stamped ahead of the tick: fresh
    f.tick();
    for (std::int16_t m = 10; m < 15; ++m) f.queue_block(m, 100ms);  // five stale ones, then a fresh one
    f.queue_block(20, 0ms);
    f.tick();
    EXPECT_EQ(f.sent(), (std::vector<std::int16_t>{0, 2, 3, 20}));
    EXPECT_EQ(f.sending, 3);
    EXPECT_TRUE(f.queue->empty());
}

TEST(SharedAudioPump, EndsAtTheNextTickOnceStoppedOrSuperseded) {
    for (const bool superseded : {false, true}) {
        PumpFixture f;
        f.tick();
        if (superseded) f.generation->store(4);
        else f.stop->store(true);
        f.queue_block(5, 0ms);
        f.tick();
        EXPECT_EQ(f.sent().size(), 1u);
        EXPECT_TRUE(f.task.finished());
        EXPECT_TRUE(f.stalled.empty());
    }
}

TEST(SharedAudioPump, ASourceThatStopsTakingFramesStopsTheShareAudioAndSaysSo) {
    PumpFixture f;
    f.tick();
    f.source->close();
    f.tick();
    EXPECT_TRUE(f.task.finished());
    EXPECT_TRUE(f.stop->load());
    EXPECT_EQ(f.stalled, (std::vector<std::string>{std::string(kSharedAudioStalledText)}));
}

// ---- start and join ----

struct StartFixture {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};
    std::shared_ptr<rtc::FakeGates> gates = std::make_shared<rtc::FakeGates>();
    std::shared_ptr<rtc::FakeRoom> room =
        std::make_shared<rtc::FakeRoom>(rtc::FakeRoomConfig{}, rtc::RoomOptions{}, gates,
                                        std::make_shared<std::vector<rtc::FakeCall>>(), std::make_shared<std::mutex>());
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(9);
    std::shared_ptr<TickControl> control = [this] {
        auto c = std::make_shared<TickControl>(io);
        c->now = std::chrono::steady_clock::now();  // blocks handed off now are fresh
        return c;
    }();
    std::optional<LoopbackCaptureJob> job;
    std::shared_ptr<std::atomic<bool>> stored;
    std::vector<std::string> traces;

    ~StartFixture() {
        work.reset();
        io.stop();
        runner.join();
    }
    SharedAudioStart start() {
        SharedAudioStart s;
        s.room = room;
        s.application = AudioApplication{4321, "player"};
        s.share_generation = generation;
        s.generation = 9;
        s.store_worker_done = [this](std::shared_ptr<std::atomic<bool>> flag) { stored = std::move(flag); };
        s.executor = io.get_executor();
        s.start_capture = [this](LoopbackCaptureJob j) { job.emplace(std::move(j)); };
        s.ticker = [this] { return std::unique_ptr<CaptureTicker>(std::make_unique<FakeTicker>(control)); };
        return s;
    }
    std::function<void(std::string_view)> trace() {
        return [this](std::string_view label) { traces.emplace_back(label); };
    }
    std::vector<rtc::LocalPublication> published() const { return room->local_publications(); }
};

TEST(SharedAudioStart, PublishesTheTrackWithItsOptionsThenStartsCaptureAndPump) {
    StartFixture f;
    auto audio = start_shared_audio(f.start());
    ASSERT_TRUE(audio) << audio.error();
    const auto publication = f.room->publication(audio->track_sid);
    ASSERT_TRUE(publication);
    EXPECT_EQ(publication->track.name, "Shared application audio");
    EXPECT_EQ(publication->track.kind, rtc::TrackKind::Audio);
    EXPECT_EQ(publication->options.source, rtc::TrackSource::ScreenShareAudio);
    EXPECT_EQ(publication->options.audio_bitrate, 96'000u);
    EXPECT_FALSE(publication->options.dtx);
    EXPECT_TRUE(publication->options.red);
    EXPECT_EQ(publication->options.stream, "");
    const auto& source = publication->track.audio->options();
    EXPECT_EQ(source.sample_rate, 48000);
    EXPECT_EQ(source.channels, 1);
    EXPECT_FALSE(source.echo_cancellation || source.noise_suppression || source.auto_gain_control);
    EXPECT_EQ(source.queue_ms, 0);

    // The capture got the share's records and the chosen application; the slot holds its flag.
    ASSERT_TRUE(f.job);
    EXPECT_EQ(f.job->application, (AudioApplication{4321, "player"}));
    EXPECT_EQ(f.job->hand_off.own_generation, 9u);
    EXPECT_EQ(f.job->hand_off.stop, audio->stop);
    EXPECT_EQ(f.job->hand_off.frames, audio->queue);
    EXPECT_EQ(f.job->worker_done, audio->worker_done);
    EXPECT_EQ(f.stored, audio->worker_done);

    // Blocks the capture hands off reach the track through the pump.
    PcmFrame frame;
    frame.fill(1234);
    push_captured_frame(f.job->hand_off, frame);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.control->ticks.try_send(boost::system::error_code{}));
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    while (f.room->captured_audio(audio->track_sid).size() < 3 * 480 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    const auto captured = f.room->captured_audio(audio->track_sid);
    ASSERT_EQ(captured.size(), 3 * 480u);
    EXPECT_EQ(std::count(captured.begin(), captured.end(), 1234), 480);

    // Nothing has failed yet; the capture's sentence, once there, is the reason.
    EXPECT_EQ(shared_audio_failure(*audio), std::nullopt);
    report_capture_text(f.job->hand_off, "Application audio could not start or stopped (x). Video continues.");
    EXPECT_EQ(shared_audio_failure(*audio), "Application audio could not start or stopped (x). Video continues.");
    f.job->worker_done->store(true);
    EXPECT_EQ(shared_audio_failure(*audio), std::string(kSharedAudioEndedText));

    join_shared_audio_pump(*audio, f.trace());
    EXPECT_TRUE(audio->stop->load());
    EXPECT_TRUE(audio->pump.finished());
    EXPECT_EQ(f.traces, (std::vector<std::string>{"screen.audio.pump.join.begin", "screen.audio.pump.join.end",
                                                  "screen.audio.worker.wait.begin", "screen.audio.worker.wait.end"}));
}

TEST(SharedAudioStart, JoinWaitsForTheCaptureThreadToFinish) {
    StartFixture f;
    auto audio = start_shared_audio(f.start());
    ASSERT_TRUE(audio) << audio.error();
    // The capture thread notices the stop and finishes on its own time.
    std::thread capture([done = audio->worker_done, stop = audio->stop] {
        while (!stop->load()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);
        done->store(true);
    });
    join_shared_audio_pump(*audio, f.trace());
    EXPECT_TRUE(audio->worker_done->load());
    EXPECT_EQ(f.traces.back(), "screen.audio.worker.wait.end");
    capture.join();
}

TEST(SharedAudioStart, FailsWithItsSentenceAndStartsNoCapture) {
    {
        StartFixture f;  // superseded before publishing
        f.generation->store(10);
        auto audio = start_shared_audio(f.start());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error(), kShareCancelledText);
        EXPECT_TRUE(f.published().empty());
        EXPECT_FALSE(f.job);
    }
    {
        StartFixture f;  // the room refuses
        f.gates->refuse(rtc::FakeOp::Publish, "The room is closed.");
        auto audio = start_shared_audio(f.start());
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error(), kSharedAudioPublishFailedText);
        EXPECT_FALSE(f.job);
    }
    {
        StartFixture f;  // no answer within the limit; the late publication is taken down again
        f.gates->hold(rtc::FakeOp::Publish);
        auto s = f.start();
        s.publish_limit = 1ms;
        auto audio = start_shared_audio(std::move(s));
        ASSERT_FALSE(audio);
        EXPECT_EQ(audio.error(), kSharedAudioTimedOutText);
        EXPECT_FALSE(f.job);
        f.gates->release(rtc::FakeOp::Publish);
        EXPECT_TRUE(f.published().empty());
    }
}

TEST(SharedAudioStart, AShareSupersededDuringThePublicationFailsAndTakesTheTrackDown) {
    StartFixture f;
    f.gates->hold(rtc::FakeOp::Publish);
    std::optional<Result<SharedAudio>> result;
    std::thread starting([&] { result.emplace(start_shared_audio(f.start())); });
    const auto give_up = std::chrono::steady_clock::now() + 20s;  // a bound only
    while (f.gates->held(rtc::FakeOp::Publish) == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    f.generation->store(10);
    f.gates->release(rtc::FakeOp::Publish);
    starting.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), kShareCancelledText);
    EXPECT_FALSE(f.job);
    EXPECT_TRUE(f.published().empty());
}

}  // namespace
}  // namespace yurn::screen
