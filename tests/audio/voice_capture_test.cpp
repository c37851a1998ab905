#include "audio/voice_capture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <vector>

#include "capture_fakes.hpp"
#include "rtc/native_audio.hpp"

namespace yurn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test::FakeTicker;
using test::RecordingSink;
using test::TickControl;

struct Fixture {
    asio::io_context io;
    // Runs what is ready; an earlier poll that ran out of work leaves the context stopped.
    void poll() {
        io.restart();
        io.poll();
    }
    std::shared_ptr<TickControl> control = std::make_shared<TickControl>(io);
    std::shared_ptr<rtc::NativeAudioSource> source = *rtc::NativeAudioSource::create();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    VoiceCapture capture;
    std::vector<CaptureFailed> refused;
    AudioTask task;

    Fixture() {
        source->add_sink(sink);
        capture.source = source;
        capture.expected_owner_generation = 3;
        capture.expected_setup_generation = 5;
        capture.input_active = std::make_shared<std::atomic<bool>>(true);
        capture.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(3);
        capture.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(5);
        capture.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
        capture.counters = std::make_shared<AudioCounters>();
        capture.worker_generation = std::make_shared<std::atomic<std::uint64_t>>(9);
        capture.report_refused = [this](CaptureFailed failed) { refused.push_back(failed); };
    }
    void start() {
        task = spawn_voice_capture(io.get_executor(), capture, std::make_unique<FakeTicker>(control));
        poll();
    }
    void tick() {
        ASSERT_TRUE(control->ticks.try_send(boost::system::error_code{}));
        poll();
    }
    // A frame of the current stream, age_ms old, whose samples all read marker.
    void queue(std::int16_t marker, int age_ms = 0) {
        CapturedFrame frame;
        frame.samples.fill(marker);
        frame.worker_generation = capture.worker_generation->load();
        frame.owner_generation = 3;
        frame.setup_generation = 5;
        frame.captured_at = control->now - std::chrono::milliseconds(age_ms);
        ASSERT_TRUE(capture.capture_queue->try_push(frame));
    }
    std::vector<std::int16_t> sent() {
        std::lock_guard lock(sink->mutex);
        return sink->firsts;
    }
    std::uint64_t stale() { return read_count(capture.counters->stale_input); }
};

TEST(VoiceCapture, ATickSubmitsAtMostSixFramesAndTheRestAtTheNext) {
    Fixture f;
    for (std::int16_t i = 1; i <= 8; ++i) f.queue(i);
    f.start();
    f.tick();
    EXPECT_EQ(f.sent(), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
    f.control->now += 10ms;
    f.tick();
    EXPECT_EQ(f.sent(), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(read_count(f.capture.counters->sdk_submitted_blocks), 8u);

    // An empty queue submits and counts nothing, and makes up no silence.
    f.tick();
    f.tick();
    EXPECT_EQ(f.sent().size(), 8u);
    EXPECT_EQ(read_count(f.capture.counters->sdk_submitted_blocks), 8u);
    EXPECT_EQ(f.stale(), 0u);
    EXPECT_FALSE(f.task.finished());
}

TEST(VoiceCapture, FramesOfAnotherStreamOrTooOldAreDroppedAndTheNextIsTried) {
    struct Case {
        const char* name;
        std::uint64_t worker = 9;
        std::uint64_t owner = 3;
        std::uint64_t setup = 5;
        int age_ms = 0;
        bool sent = true;
    };
    const Case cases[] = {
        {.name = "fresh"},
        {.name = "60 ms old", .age_ms = 60},
        {.name = "61 ms old", .age_ms = 61, .sent = false},
        {.name = "stamped later than now", .age_ms = -50},
        {.name = "an earlier worker's stream", .worker = 8, .sent = false},
        {.name = "an earlier join", .owner = 2, .sent = false},
        {.name = "an earlier audio setup", .setup = 4, .sent = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        CapturedFrame frame;
        frame.samples.fill(1);
        frame.worker_generation = c.worker;
        frame.owner_generation = c.owner;
        frame.setup_generation = c.setup;
        frame.captured_at = f.control->now - std::chrono::milliseconds(c.age_ms);
        ASSERT_TRUE(f.capture.capture_queue->try_push(frame));
        f.queue(2);  // a good frame behind it, tried in the same turn
        f.start();
        f.tick();
        const std::vector<std::int16_t> expected = c.sent ? std::vector<std::int16_t>{1, 2} : std::vector<std::int16_t>{2};
        EXPECT_EQ(f.sent(), expected);
        EXPECT_EQ(f.stale(), c.sent ? 0u : 1u);
        EXPECT_EQ(read_count(f.capture.counters->input_drops), c.sent ? 0u : 1u);
    }
}

TEST(VoiceCapture, FramesThatWaitedPastTheNextTickAreNotSentLate) {
    Fixture f;
    for (std::int16_t i = 1; i <= 8; ++i) f.queue(i);
    f.start();
    f.tick();
    f.control->now += 61ms;  // a stall: the two left over are too old now
    f.queue(9);
    f.tick();
    EXPECT_EQ(f.sent(), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(f.stale(), 2u);
}

TEST(VoiceCapture, TheTaskEndsSilentlyWhenItsStreamIsNoLongerCurrent) {
    struct Case {
        const char* name;
        void (*change)(VoiceCapture&);
    };
    const Case cases[] = {
        {"input no longer active", [](VoiceCapture& c) { c.input_active->store(false); }},
        {"a new join", [](VoiceCapture& c) { c.owner_generation->store(4); }},
        {"a new audio setup", [](VoiceCapture& c) { c.setup_generation->store(6); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.start();
        f.queue(1);
        f.tick();
        c.change(f.capture);
        f.queue(2);
        f.tick();
        EXPECT_TRUE(f.task.finished());
        EXPECT_EQ(f.sent(), std::vector<std::int16_t>{1});
        EXPECT_TRUE(f.refused.empty());
        // The queue is the owner's to drain: the frame stays.
        EXPECT_EQ(f.capture.capture_queue->size(), 1u);
    }
}

TEST(VoiceCapture, ARefusedFrameIsReportedOnceAndEndsTheTask) {
    Fixture f;
    f.queue(1);
    f.start();
    f.tick();
    f.source->close();
    f.queue(2);
    f.queue(3);
    f.tick();
    EXPECT_TRUE(f.task.finished());
    ASSERT_EQ(f.refused.size(), 1u);
    EXPECT_EQ(f.refused[0].owner_generation, 3u);
    EXPECT_EQ(f.refused[0].setup_generation, 5u);
    EXPECT_EQ(read_count(f.capture.counters->sdk_submitted_blocks), 1u);
    EXPECT_EQ(f.capture.capture_queue->size(), 1u);  // nothing tried after the refusal
}

TEST(VoiceCapture, AnAbortedTaskEndsAndCanBeAwaited) {
    Fixture f;
    f.start();
    f.task.abort();
    bool waited = false;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        co_await f.task.wait();
        waited = true;
    }, [](std::exception_ptr) {});
    f.poll();
    EXPECT_TRUE(f.task.finished());
    EXPECT_TRUE(waited);
}

TEST(VoiceCapture, TheBeatHearsWhenEachSubmittedFrameWasCaptured) {
    Fixture f;
    f.queue(1, 61);  // too old: dropped, and says nothing of the microphone's beat
    f.queue(2, 7);
    f.queue(3, 0);
    f.start();
    f.tick();
    EXPECT_EQ(f.sent(), (std::vector<std::int16_t>{2, 3}));
    EXPECT_EQ(f.control->captured, (std::vector<std::chrono::steady_clock::time_point>{f.control->now - 7ms, f.control->now}));
}

TEST(VoiceCapture, TheSteadyBeatMovesToJustAfterTheMicrophonesFrames) {
    using std::chrono::steady_clock;
    const steady_clock::time_point start{std::chrono::hours(1)};
    struct Case {
        std::chrono::microseconds frame;  // captured this long after the beat's start
        std::chrono::microseconds error;
    };
    const Case cases[] = {
        {-2000us, 0us},      // a tick falls 2 ms after the frame: in place
        {8000us, 0us},       // the same a tick later
        {38000us, 0us},      // or many ticks later
        {-1000us, 1000us},   // ticks 1 ms after the frames: a millisecond early
        {1000us, 3000us},    // ticks 1 ms before the frames: 3 ms early
        {2000us, 4000us},
        {3000us, 5000us},    // half a tick either way counts as early
        {3500us, -4500us},   // ticks 6.5 ms after the frames: 4.5 ms late
        {-3000us, -1000us},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture_beat_error(start, start + c.frame), c.error) << c.frame.count();
}

TEST(VoiceCapture, ALateSteadyTickSkipsToTheFollowingStep) {
    struct Case {
        std::uint64_t last;
        std::chrono::microseconds since_start;
        std::uint64_t next;
    };
    const Case cases[] = {
        {0, 0us, 1},          // right after the first tick
        {0, 9999us, 1},       // early work: the next step
        {1, 10000us, 2},      // on time
        {1, 35000us, 4},      // woke 25 ms late: steps 2 and 3 are skipped
        {5, 20000us, 6},      // never a step already used
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_capture_step(c.last, c.since_start), c.next) << c.last << " " << c.since_start.count();
}

}  // namespace
}  // namespace yurn
