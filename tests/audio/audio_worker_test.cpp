// The audio worker and its awaited request on the scripted host. A blocked device build holds the
// worker where a test wants it; deadlines then pass without any race.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <future>

#include "audio/audio_request.hpp"
#include "audio/fake_audio_host.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

struct WorkerRig {
    WorkerRig() {
        FakeDeviceScript mic;
        mic.id = "mic";
        mic.input = true;
        mic.default_config = DeviceConfig{1, 48000, SampleFormat::F32};
        this->mic = host->add(mic);
        FakeDeviceScript speakers;
        speakers.id = "speakers";
        speakers.default_config = DeviceConfig{2, 48000, SampleFormat::F32};
        this->speakers = host->add(speakers);
        host->default_input = "mic";
        host->default_output = "speakers";
        owner.capture_queue = std::make_shared<CaptureQueue>(kCaptureQueueCapacity);
        owner.playback_set = new_playback_set();
        owner.owner_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
        owner.setup_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
        owner.shutdown = std::make_shared<std::atomic<bool>>(false);
        owner.microphone_audience = std::make_shared<MicrophoneAudience>();
        owner.host = [h = host]() -> Result<std::shared_ptr<AudioHost>> { return std::shared_ptr<AudioHost>(h); };
        worker.emplace(spawn_audio_worker(owner));
    }

    // One request, awaited on a private runtime.
    Status request(bool input, bool output, std::chrono::milliseconds deadline = 8000ms) {
        return requests({{input, output}}, deadline)[0];
    }
    // Several requests in flight at once, sent in order.
    std::vector<Status> requests(const std::vector<std::pair<bool, bool>>& wishes, std::chrono::milliseconds deadline) {
        boost::asio::io_context io;
        std::vector<std::optional<Status>> results(wishes.size());
        for (std::size_t i = 0; i < wishes.size(); ++i)
            boost::asio::co_spawn(io,
                                  request_audio_worker(owner.owner_generation->load(), owner.setup_generation->load(),
                                                       *worker, wishes[i].first, wishes[i].second, deadline),
                                  [&results, i](std::exception_ptr, Status s) { results[i] = std::move(s); });
        io.run();
        std::vector<Status> out;
        for (auto& r : results) out.push_back(std::move(*r));
        return out;
    }
    std::string text(const Status& s) { return s ? "ok" : s.error(); }

    // An Open sent straight to the worker, its answer as a future.
    std::future<Status> send_open(bool input, bool output, std::uint64_t expected_worker) {
        struct Reply : AudioReply {
            std::promise<Status> promise;
            void send(Status s) override { promise.set_value(std::move(s)); }
        };
        auto reply = std::make_unique<Reply>();
        auto answer = reply->promise.get_future();
        AudioWorkerRequest open = audio_request(AudioWorkerRequest::Kind::Open);
        open.input_wanted = input;
        open.output_wanted = output;
        open.expected_worker = expected_worker;
        open.expected_owner = owner.owner_generation->load();
        open.expected_setup = owner.setup_generation->load();
        open.reply = std::move(reply);
        open.operation = std::make_shared<AudioOperation>();
        EXPECT_TRUE(worker->send(std::move(open)));
        return answer;
    }

    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<FakeAudioDevice> mic;
    std::shared_ptr<FakeAudioDevice> speakers;
    AudioWorkerOwner owner;
    std::optional<AudioWorker> worker;
};

TEST(AudioWorker, OpensBothAndKeepsTheOutputWhileTheMicrophoneReopens) {
    WorkerRig rig;
    EXPECT_EQ(rig.text(rig.request(true, true)), "ok");
    EXPECT_TRUE(rig.worker->input_active->load());
    EXPECT_TRUE(rig.worker->output_active->load());
    ASSERT_TRUE(rig.mic->last_stream() && rig.mic->last_stream()->playing());
    auto* output = rig.speakers->last_stream();
    ASSERT_TRUE(output && output->playing());
    const auto resets = rig.owner.playback_set->reset_generation.load();

    rig.owner.setup_generation->fetch_add(1);  // a new setup does not reopen the output
    EXPECT_EQ(rig.text(rig.request(true, true)), "ok");
    EXPECT_EQ(rig.speakers->last_stream(), output);
    EXPECT_EQ(rig.speakers->builds(), 1);
    EXPECT_EQ(rig.mic->builds(), 2);
    EXPECT_EQ(rig.owner.playback_set->reset_generation.load(), resets);

    rig.worker->stop();
    EXPECT_EQ(rig.text(rig.request(false, true)), "ok");  // after Stop the output is opened anew
    EXPECT_EQ(rig.speakers->builds(), 2);
    EXPECT_TRUE(rig.mic->streams().empty());
    EXPECT_FALSE(rig.worker->input_active->load());
    EXPECT_TRUE(rig.worker->output_active->load());
}

// The microphone follows the owner's audience: 40 ms buffers while nobody hears it, 10 ms from
// the very next buffer once somebody does, and every sample reaches the capture queue once and in
// order through every change.
TEST(AudioWorker, TheMicrophoneFollowsItsAudienceWithEverySampleInOrder) {
    WorkerRig rig;
    rig.owner.microphone_audience->set_heard(false);
    ASSERT_EQ(rig.text(rig.request(true, true)), "ok");
    FakeAudioStream* mic = rig.mic->last_stream();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->audience(), rig.owner.microphone_audience);
    EXPECT_EQ(rig.speakers->last_stream()->audience(), nullptr);

    // Heard or not before each buffer, and the buffer's length that follows.
    const std::vector<std::pair<bool, std::size_t>> steps = {
        {false, 1920}, {false, 1920}, {true, 480}, {true, 480}, {false, 1920}, {true, 480}, {false, 1920}, {false, 1920},
    };
    std::size_t fed = 0;
    std::vector<std::int16_t> captured;
    for (const auto& [heard, frames] : steps) {
        rig.owner.microphone_audience->set_heard(heard);
        ASSERT_EQ(mic->fragment_frames(), frames);
        // A ramp whose every value survives the trip exactly (k + 0.5 of 32767 truncates to k).
        std::vector<float> buffer(frames);
        for (auto& x : buffer) x = (static_cast<float>(fed++ % 30000) + 0.5f) / 32767.0f;
        mic->feed(buffer);
        CapturedFrame frame;
        while (rig.owner.capture_queue->try_pop(frame)) captured.insert(captured.end(), frame.samples.begin(), frame.samples.end());
    }
    ASSERT_EQ(captured.size(), fed);
    for (std::size_t i = 0; i < captured.size(); ++i) ASSERT_EQ(captured[i], static_cast<std::int16_t>(i % 30000)) << i;
}

TEST(AudioWorker, WantingNeitherClosesAllAndAnswersEvenDuringShutdown) {
    WorkerRig rig;
    ASSERT_EQ(rig.text(rig.request(true, true)), "ok");
    const auto resets = rig.owner.playback_set->reset_generation.load();
    rig.owner.shutdown->store(true);
    EXPECT_EQ(rig.text(rig.request(false, false)), "ok");
    EXPECT_TRUE(rig.mic->streams().empty());
    EXPECT_TRUE(rig.speakers->streams().empty());
    EXPECT_GT(rig.owner.playback_set->reset_generation.load(), resets);
    EXPECT_EQ(rig.text(rig.request(true, false)), kOperationCancelledText);
    EXPECT_EQ(rig.mic->builds(), 1);
}

TEST(AudioWorker, AStaleRequestIsCancelledWithoutTouchingAnything) {
    WorkerRig rig;
    ASSERT_EQ(rig.text(rig.request(true, true)), "ok");
    const auto old = rig.worker->worker_generation->fetch_add(1);  // moved on, with no Stop sent
    EXPECT_EQ(rig.text(rig.send_open(true, true, old).get()), kOperationCancelledText);
    EXPECT_TRUE(rig.mic->last_stream() && rig.mic->last_stream()->playing());
    EXPECT_EQ(rig.speakers->streams().size(), 1u);
    EXPECT_EQ(rig.mic->builds(), 1);
}

TEST(AudioWorker, AFailingMicrophoneLeavesTheNewOutputOpenButInactive) {
    WorkerRig rig;
    rig.mic->script().play_error = "Device busy";
    EXPECT_EQ(rig.text(rig.request(true, true)), "Microphone start failed: Device busy");
    EXPECT_EQ(rig.speakers->streams().size(), 1u);
    EXPECT_FALSE(rig.worker->output_active->load());
    EXPECT_FALSE(rig.worker->input_active->load());
    EXPECT_TRUE(rig.mic->streams().empty());
    rig.speakers->script().play_error = "Sink suspended";
    rig.worker->stop();
    EXPECT_EQ(rig.text(rig.request(false, true)), "Output start failed: Sink suspended");
}

TEST(AudioWorker, SelectedKeysAreResolvedAtTheNextOpen) {
    struct Case {
        std::string input_key, output_key;
        bool input, output;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"os-default", unresolved_output_key(), false, true, kInvalidDeviceKeyText},
        {unresolved_input_key(), "os-default", true, false, kInvalidDeviceKeyText},
        {"fake:gone", "os-default", true, true, kDeviceUnavailableText},
        {"fake:speakers.monitor", "os-default", true, false, kMonitorAsMicrophoneText},
        {"fake:mic", "fake:speakers", true, true, "ok"},
    };
    for (const auto& c : cases) {
        WorkerRig rig;
        rig.worker->select_devices(c.input_key, c.output_key);
        EXPECT_EQ(rig.text(rig.request(c.input, c.output)), c.text) << c.input_key << " " << c.output_key;
    }
}

TEST(AudioWorker, NoHostIsTheNoHostSentence) {
    WorkerRig rig;
    rig.worker.reset();
    rig.owner.host = []() -> Result<std::shared_ptr<AudioHost>> { return fail(std::string(kNoAudioHostText)); };
    rig.worker.emplace(spawn_audio_worker(rig.owner));
    EXPECT_EQ(rig.text(rig.request(false, true)), kNoAudioHostText);
}

// Holds every stream build of a device until released.
struct BuildGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    void hold() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(AudioRequest, ARequestQueuedBehindABusyWorkerTimesOutNamingTheWorkersStage) {
    WorkerRig rig;
    auto gate = std::make_shared<BuildGate>();
    rig.mic->script().on_build = [gate] { gate->hold(); };
    auto first = rig.send_open(true, true, rig.worker->worker_generation->load());
    gate->wait_entered();  // the worker is now opening the microphone, and stays there
    const auto generation = rig.worker->worker_generation->load();
    const std::string waiting =
        "Audio operation timed out while waiting for the audio worker; worker is opening the Windows/native "
        "microphone stream";
    EXPECT_EQ(rig.text(rig.request(true, true, 50ms)), waiting);
    EXPECT_EQ(rig.worker->worker_generation->load(), generation);  // it wanted the output: no Stop
    EXPECT_EQ(rig.text(rig.request(true, false, 50ms)), waiting);
    EXPECT_EQ(rig.worker->worker_generation->load(), generation + 1);  // it did not: the worker is stopped
    EXPECT_FALSE(rig.worker->input_active->load());
    EXPECT_FALSE(rig.worker->output_active->load());
    gate->release();
    // The first was overtaken by the Stop at its next check; the cancelled ones touch nothing.
    EXPECT_EQ(rig.text(first.get()), kOperationCancelledText);
    EXPECT_EQ(rig.text(rig.request(true, true)), "ok");
    EXPECT_TRUE(rig.mic->last_stream()->playing());
}

// The voice session stops the worker on every tick while it is left. However often stops repeat,
// the first one after an open closes what that open made, also an open the worker is busy with.
TEST(AudioWorker, StopsRepeatedOnEveryTickCloseWhateverWasOpenedBetweenThem) {
    WorkerRig rig;
    // A stale open touches nothing and is answered after everything sent before it.
    const auto handled = [&] {
        return rig.text(rig.send_open(true, true, rig.worker->worker_generation->load() - 1).get()) ==
               kOperationCancelledText;
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.text(rig.request(true, true)), "ok") << round;
        for (int i = 0; i < 3; ++i) rig.worker->stop();
        ASSERT_TRUE(handled());
        EXPECT_TRUE(rig.mic->streams().empty()) << round;
        EXPECT_TRUE(rig.speakers->streams().empty()) << round;
        EXPECT_FALSE(rig.worker->input_active->load() || rig.worker->output_active->load()) << round;
    }

    auto gate = std::make_shared<BuildGate>();
    rig.mic->script().on_build = [gate] { gate->hold(); };
    auto busy = rig.send_open(true, true, rig.worker->worker_generation->load());
    gate->wait_entered();  // the output is open, the microphone on its way
    rig.worker->stop();
    rig.worker->stop();
    gate->release();
    EXPECT_EQ(rig.text(busy.get()), kOperationCancelledText);
    ASSERT_TRUE(handled());
    EXPECT_TRUE(rig.mic->streams().empty());
    EXPECT_TRUE(rig.speakers->streams().empty());
}

TEST(AudioRequest, TimeOutTextsByStage) {
    struct Case {
        std::uint8_t own;
        std::optional<std::uint8_t> busy;  // the worker's current operation
        std::string text;
    };
    const std::vector<Case> cases = {
        {12, std::nullopt, "Audio operation timed out while opening the Windows/native microphone stream"},
        {12, 3, "Audio operation timed out while opening the Windows/native microphone stream"},
        {0, std::nullopt, "Audio operation timed out while waiting for the audio worker"},
        {0, 3, "Audio operation timed out while waiting for the audio worker; worker is finding the output device"},
        {0, 0, "Audio operation timed out while waiting for the audio worker; worker is waiting for the audio worker"},
        {1, std::nullopt, "Audio operation timed out while closing the previous microphone"},
        {19, std::nullopt, "Audio operation timed out while finishing failed microphone cleanup"},
        {20, 3, "Audio operation timed out while waiting for the audio worker"},
    };
    for (const auto& c : cases) {
        AudioOperation own;
        own.stage = c.own;
        CurrentOperation current;
        if (c.busy) {
            current.operation = std::make_shared<AudioOperation>();
            current.operation->stage = *c.busy;
        }
        EXPECT_EQ(audio_timeout_text(own, current), c.text);
    }
}

TEST(AudioRequest, AnEndedWorkerIsUnavailable) {
    WorkerRig rig;
    rig.worker->send(audio_request(AudioWorkerRequest::Kind::Shutdown));
    // Until the thread is gone the request may still be queued and discarded; both say the same.
    EXPECT_EQ(rig.text(rig.request(true, true)), kWorkerUnavailableText);
}

}  // namespace
}  // namespace yurn
