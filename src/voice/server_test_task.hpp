#pragma once
// One server audio test from the create answer to its end: admission, the room, the service's
// confirmation and authorization, the test microphone's publication and upload, and the returned
// echo; beside it the watchdog, the lease renewal and the playback of the returned audio. The
// task never ends with success: every way out returns the reason the test ended.
//
// Every party checks the run counter: the run is current while it holds the run id, and ending
// the run moves it from the run id to the next value only if it still holds the run id.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "application/media_request_registry.hpp"
#include "application/server_audio_test.hpp"
#include "rtc/room.hpp"
#include "util/clock.hpp"
#include "voice/server_test_audio.hpp"

namespace yurn::voice {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds server_test_connect_limit{8000};
inline constexpr std::chrono::milliseconds server_test_publish_limit{2000};
inline constexpr std::chrono::milliseconds server_test_poll_period{250};
inline constexpr std::chrono::milliseconds server_test_level_period{50};
inline constexpr std::chrono::milliseconds server_test_upload_period{10};
inline constexpr std::chrono::milliseconds server_test_frame_age_limit{60};
inline constexpr std::chrono::milliseconds server_test_upload_limit{500};
inline constexpr std::chrono::milliseconds server_test_watchdog_period{25};
inline constexpr std::chrono::seconds server_test_renewal_period{2};
inline constexpr std::uint16_t server_test_deadline_cap_ms = 20000;
inline constexpr std::uint16_t server_test_lease_cap_ms = 6000;
inline constexpr std::size_t server_test_returned_block_limit = 4800;  // 100 ms

// What the test's threads take from the world; the program's are real, the tests' fakes.
struct ServerTestEnvironment {
    std::shared_ptr<rtc::RoomConnector> rooms;
    const Clock* clock = &system_clock();
    ServerTestAudioFactory audio;
    // Whether a grant's signalling URL may be used; the service's own check unless a test says.
    std::function<bool(std::string_view)> trusted_signaling_url;
};

// Waits on the clock until `limit` has passed or `done` holds; true when `done` held. Looks at
// both every few milliseconds, so a manual clock ends the wait soon after it is moved.
bool wait_on_clock(const Clock& clock, std::chrono::steady_clock::duration limit, const std::function<bool()>& done);

// The test deadline (set once) and the lease expiry (moved by each accepted renewal).
struct ServerTestDeadlines {
    std::mutex mutex;
    std::chrono::steady_clock::time_point test_deadline;
    std::chrono::steady_clock::time_point lease_expiry;
};

// A task beside the test on a thread of its own: abort asks it to end at its next check, the
// destructor aborts it and waits for it.
class BackgroundTask {
public:
    explicit BackgroundTask(std::function<void(const std::atomic<bool>& aborted)> body);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    void abort() { aborted_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> aborted_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// One run as the task and its background tasks see it.
struct ServerTestRun {
    const ServerTestEnvironment* environment = nullptr;
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, server_test_media_request_base};
    std::shared_ptr<ServerTestShared> shared;
    std::uint64_t run_id = 0;
    std::string yurn_id;
    std::string intent_id;
    std::shared_ptr<ServerTestAudio> audio;
    std::shared_ptr<ServerTestDeadlines> deadlines = std::make_shared<ServerTestDeadlines>();
    // The permission generation that authorized the test microphone; 0 until then.
    std::shared_ptr<std::atomic<std::uint64_t>> admitted_generation = std::make_shared<std::atomic<std::uint64_t>>(0);

    const Clock& clock() const { return *environment->clock; }
    bool current() const { return shared->run_counter->load() == run_id; }
    // Ends this run; a run that has ended already, or a newer one, stays as it is.
    void end() const;
};

// What the task leaves for the session to release.
struct ServerTestSlots {
    std::shared_ptr<rtc::Room> room;
    std::shared_ptr<rtc::NativeAudioSource> source;
    std::unique_ptr<BackgroundTask> watchdog;
    std::unique_ptr<BackgroundTask> renewal;
    std::unique_ptr<BackgroundTask> playback;
};

// The request answer as the test reads it: no answer reads as status 0 with a null body.
MediaReply server_test_request(const ServerTestRun& run, MediaRequest request);

std::string server_test_task(const ServerTestRun& run, const MediaReply& created, ServerTestSlots& slots);

void server_test_watchdog(const ServerTestRun& run, const std::atomic<bool>& aborted);
void renew_server_test_lease(const ServerTestRun& run, const std::string& echo_peer, const std::string& echo_track_id,
                             const std::atomic<bool>& aborted);
// One frame of the returned track: played, or false when it ends the test (the run has ended, the
// test output is off, or the frame is not 48 kHz mono of at most 100 ms).
bool play_returned_frame(const ServerTestRun& run, const rtc::AudioFrame& frame);
void play_returned_test_audio(const ServerTestRun& run, const std::shared_ptr<rtc::RemoteTrack>& track,
                              const std::atomic<bool>& aborted);

}  // namespace yurn::voice
