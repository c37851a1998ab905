#pragma once
// Fakes around one server audio test run: the service's test answers on a thread of their own,
// the run's audio worker, and a harness that starts the real handle over them with a manual
// clock and the fake room.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/server_audio_test.hpp"
#include "rtc/fake_room.hpp"
#include "service/media_api.hpp"
#include "voice/server_test_session.hpp"

namespace yurn::voice::testing {

using Json = nlohmann::json;

inline constexpr std::int64_t test_epoch_ms = 1'800'000'000'000;

// The service's answers; each kind answers as a working test would unless a test replaces it.
// An answer of nothing leaves the request unanswered.
class FakeTestService {
public:
    using Answer = std::function<std::optional<MediaReply>(const MediaRequest&)>;

    FakeTestService(Receiver<MediaRequest> requests, MediaRequestRegistry registry, const Clock& clock);
    ~FakeTestService();

    void answer(MediaRequestKind kind, Answer answer);
    std::vector<MediaRequest> requests() const;
    std::vector<MediaRequest> requests_of(MediaRequestKind kind) const;

    // A ready answer for test "t1" of Yurn "y1" in `state`, its deadline and lease from now.
    Json intent(const std::string& state) const;

private:
    std::optional<MediaReply> default_answer(const MediaRequest& request) const;

    const Clock& clock_;
    MediaRequestRegistry registry_;
    mutable std::mutex mutex_;
    std::map<std::uint8_t, Answer> answers_;
    std::vector<MediaRequest> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FakeTestAudio : public ServerTestAudio {
public:
    void stop_test_audio() override;
    void select_devices(const std::string& input_key, const std::string& output_key) override;
    Status switch_streams(bool input, bool output, std::uint64_t generation) override;
    std::optional<CapturedFrame> take_microphone_frame() override;
    std::uint64_t stream_generation() const override { return generation_.load(); }
    bool output_on() const override { return output_on_.load(); }
    bool failed() const override { return failed_.load(); }
    float microphone_level() const override { return level_.load(); }
    void play_returned(std::span<const std::int16_t> samples) override;

    // ---- script ----
    // A frame of `value` samples with the given stamps, captured `age` before now on `clock`.
    void capture(std::int16_t value, std::uint64_t generation, std::uint64_t run_id, const Clock& clock,
                 std::chrono::milliseconds age = std::chrono::milliseconds(0));
    // The same with these 480 samples, stamped for the current stream.
    void capture(const PcmFrame& samples, std::uint64_t run_id, const Clock& clock);
    void set_failed() { failed_.store(true); }
    void set_level(float level) { level_.store(level); }
    // The answer of the next switches; empty: accepted.
    void on_switch(std::function<Status(bool input, bool output)> answer);
    // Runs on the playing thread before each returned block is kept, so a test can hold it there.
    void on_play_returned(std::function<void()> hook);

    // ---- records ----
    std::vector<std::string> calls() const;
    std::vector<std::int16_t> returned() const;
    int stops() const { return stops_.load(); }

private:
    void record(std::string call);

    std::atomic<std::uint64_t> generation_{1};
    std::atomic<bool> input_on_{false};
    std::atomic<bool> output_on_{false};
    std::atomic<bool> failed_{false};
    std::atomic<float> level_{0.0f};
    std::atomic<int> stops_{0};
    mutable std::mutex mutex_;
    std::deque<CapturedFrame> frames_;
    std::vector<std::int16_t> returned_;
    std::vector<std::string> calls_;
    std::function<Status(bool, bool)> switch_answer_;
    std::function<void()> play_hook_;
};

// The real handle, its test and stop threads over the fakes. Every thread it starts is joined
// when the harness goes, after the test has been stopped and the clock moved until it ended.
class ServerTestHarness {
public:
    ServerTestHarness();
    ~ServerTestHarness();

    void start() { start_server_audio_test(test, "y1", "mic-1", "out-1"); }
    ServerAudioTestStatus status() const { return server_audio_test_status(test); }
    bool busy() const { return test.shared->busy.load(); }
    // Moves the clock in `step`s until the condition holds; false when it never did.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(10));
    // Until no test or stop thread runs.
    bool run_to_end() { return pump_until([this] { return !busy(); }, std::chrono::milliseconds(50)); }
    // The audio of the last run.
    std::shared_ptr<FakeTestAudio> audio() const;
    std::shared_ptr<rtc::FakeRoom> room() const { return rooms->last_room(); }
    std::uint64_t run_id() const { return test.shared->run_counter->load(); }

    ManualClock clock{test_epoch_ms};
    std::shared_ptr<rtc::FakeRoomService> rooms = std::make_shared<rtc::FakeRoomService>();
    ServerTestEnvironment environment;
    // When set, test threads are not started but kept, for a test to run by hand.
    bool hold_runs = false;
    std::vector<ServerTestRunInputs> held_runs;
    std::unique_ptr<FakeTestService> service;
    ServerAudioTest test;
    std::atomic<int> stop_threads{0};

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeTestAudio>> audios_;
    std::vector<std::thread> threads_;
};

rtc::FakeRoomConfig echo_room_config();

}  // namespace yurn::voice::testing
