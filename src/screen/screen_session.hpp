#pragma once
// One screen share (or watch) from its start to its end: the intent at the service and the checks
// of its answer, the room and its confirmation, the sharer's publication and capture, the lease and
// status upkeep of the live phase, and then the ordered shutdown and the service-side stop.
//
// The session runs on its own thread and waits in order, one step at a time: for a media reply
// (through the application and the API worker), a room operation, a room event or a sleep. Every
// wait goes through ScreenTime, so that tests drive it on a manual clock. The share generation of
// the controller is compared at each step; once it has moved the session ends quietly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/media_request_registry.hpp"
#include "application/screen_types.hpp"
#include "records/presence_records.hpp"
#include "rtc/media_stats.hpp"
#include "rtc/room.hpp"
#include "screen/screen_capturer.hpp"
#include "service/service_url.hpp"
#include "util/clock.hpp"

namespace yurn::screen {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds screen_join_limit{15000};
inline constexpr std::chrono::milliseconds screen_confirm_limit{5000};
inline constexpr std::chrono::milliseconds screen_confirm_poll{150};
inline constexpr std::chrono::seconds screen_lease_period{15};
inline constexpr std::chrono::seconds screen_status_period{2};
inline constexpr std::chrono::milliseconds screen_tick_period{100};
inline constexpr std::chrono::seconds screen_first_frame_limit{30};
inline constexpr std::chrono::milliseconds screen_first_frame_poll{50};
inline constexpr std::chrono::milliseconds screen_publish_limit{10000};
inline constexpr std::chrono::seconds screen_frame_silence_limit{10};
inline constexpr std::chrono::milliseconds screen_unpublish_limit{3000};
inline constexpr std::chrono::milliseconds screen_close_limit{3000};
inline constexpr std::chrono::milliseconds screen_capture_finish_poll{25};
inline constexpr std::size_t screen_token_limit = 16383;  // bytes
inline constexpr std::size_t screen_audio_track_id_limit = 128;
inline constexpr int screen_stop_attempts = 4;
inline constexpr std::chrono::milliseconds screen_stop_retry_wait{400};
inline constexpr int screen_stop_finish_checks = 20;
inline constexpr std::chrono::milliseconds screen_stop_finish_poll{100};

inline constexpr const char* screen_track_name = "Yurn screen";

// ---- texts and answer rules ----

// The user's sentence for a failed screen request, by its status and the body's "error".
std::string screen_error_message(const MediaReply& reply);
// "intent_id" and "yurn_id" are these texts and "state" is "connected".
bool is_screen_intent_connected(const nlohmann::json& answer, std::string_view intent_id, std::string_view yurn_id);
// False without an expected share id; else true unless "share_id" is exactly that text.
bool share_id_differs(const std::optional<std::string>& expected, const nlohmann::json& answer);
// Fits into 1280 x 720 (720 x 1280 for a portrait source) without enlarging, even sides of at
// least 2; nothing for a side outside 2..8192 or more than 16,777,216 pixels.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_preview_size(std::uint32_t width, std::uint32_t height);

// The publish options of the screen track for the content hint, the codec and the first frame's
// size: a preview layer (and simulcast) only when the preview size differs from the source's.
rtc::PublishOptions screen_publish_options(ScreenContentHint hint, ScreenCodec codec, std::uint32_t width,
                                           std::uint32_t height);
// Nothing when the negotiated MIME type is the codec's (any letter case) or empty; else the
// sentence that ends the share.
std::optional<std::string> codec_mismatch_text(ScreenCodec codec, std::string_view mime_type);

// The screen module's one way to the media API: the reply, or status 0 with a null body when none
// arrived within media_request's deadline.
MediaReply send_screen_request(const MediaRequestRegistry& requests, MediaRequest request, const Clock& clock);

// ---- waiting ----

// Set once by a room operation's completion, from any thread.
class ScreenSignal {
public:
    void set();
    bool is_set() const;
    // True when set within `limit` of real time.
    bool wait_for(std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// How the session waits: real time in the program, a manual clock in tests.
class ScreenTime {
public:
    virtual ~ScreenTime() = default;
    virtual const Clock& clock() const = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // True when the signal was set within `limit`. A wait given `keep_waiting` gives up early
    // (false) once that answers false, so that a stop is not held up by a slow room.
    virtual bool wait(ScreenSignal& signal, std::chrono::milliseconds limit,
                      const std::function<bool()>& keep_waiting = nullptr) = 0;
    // The next room event within `limit`, or nothing.
    virtual std::optional<rtc::RoomEvent> next_event(rtc::RoomEvents& events, std::chrono::milliseconds limit) = 0;
};

ScreenTime& real_screen_time();

// For tests: sleeps move the clock and then call `after_sleep`; a wait sleeps in steps of 50 ms,
// so an operation nobody completes takes its whole limit and times out; events are only taken
// when already queued.
class ManualScreenTime : public ScreenTime {
public:
    explicit ManualScreenTime(ManualClock& clock) : clock_(clock) {}
    const Clock& clock() const override { return clock_; }
    void sleep(std::chrono::milliseconds duration) override;
    bool wait(ScreenSignal& signal, std::chrono::milliseconds limit,
              const std::function<bool()>& keep_waiting = nullptr) override;
    std::optional<rtc::RoomEvent> next_event(rtc::RoomEvents& events, std::chrono::milliseconds limit) override;

    std::function<void()> after_sleep;

private:
    ManualClock& clock_;
};

// ---- shared application audio (built beside the video share) ----

// The sound of one application, published into the share's room: what the session needs of the
// shared-audio module's running SharedAudio.
class SharedAudioLink {
public:
    virtual ~SharedAudioLink() = default;
    // The sentence that stopped the sound, once it has stopped sending; looked at every tick.
    virtual std::optional<std::string> stopped() = 0;
    // Stops the pump and the capture worker and waits for them.
    virtual void join() = 0;
    virtual std::string track_sid() const = 0;
};

// Publishes the application's sound into the room for the share of that generation; a sentence
// when it cannot.
using SharedAudioStarter = std::function<Result<std::unique_ptr<SharedAudioLink>>(
    const std::shared_ptr<rtc::Room>& room, const AudioApplication& application,
    const std::shared_ptr<ScreenController::Shared>& shared, std::uint64_t generation)>;

// ---- the viewer's steps (watching a share) ----

struct ScreenSessionContext;

// Nothing goes on; a value ends the session with that result (a sentence, or none for quiet).
using StepEnd = std::optional<std::optional<std::string>>;

struct ViewerSteps {
    virtual ~ViewerSteps() = default;
    // Right after the confirmation.
    virtual StepEnd begin(ScreenSessionContext& context) = 0;
    virtual StepEnd on_event(ScreenSessionContext& context, const rtc::RoomEvent& event) = 0;
    // Tick step 3: the view mode change the interface asked for.
    virtual StepEnd view_mode(ScreenSessionContext& context) = 0;
    // Tick step 5: shared sound upkeep and the preview watchdog.
    virtual StepEnd upkeep(ScreenSessionContext& context) = 0;
    // Shutdown: stop the receiving tasks and the playback; false when the audio worker did not
    // confirm the playback's switch-off.
    virtual void stop_receiving() = 0;
    virtual bool stop_playback() = 0;
};

// ---- one session ----

struct ScreenSessionParams {
    std::optional<AudioApplication> audio_application;
    std::optional<CaptureSource> capture_source;  // a sharer's; none for a viewer
    std::optional<Share> watched_share;           // a viewer's
    MediaRequestRegistry requests{make_channel<MediaRequest>().sender, screen_media_request_base};
    std::optional<Url> origin;  // the service's; a grant's signalling URL must belong to it
    std::shared_ptr<ScreenController::Shared> shared = std::make_shared<ScreenController::Shared>();
    std::uint64_t generation = 0;
    std::string yurn_id;
    ScreenCodec codec = ScreenCodec::Vp8;
    ScreenContentHint hint = ScreenContentHint::GamesAndVideo;

    std::shared_ptr<rtc::RoomConnector> rooms;
    std::shared_ptr<ScreenCapturer> capturer;
    SharedAudioStarter shared_audio;
    std::shared_ptr<ViewerSteps> viewer;
    ScreenTime* time = &real_screen_time();
    std::function<void(std::string_view)> trace;
};

// What the shutdown finds, filled as each piece comes into being.
struct ShutdownSlots {
    std::shared_ptr<rtc::Room> room;
    std::shared_ptr<rtc::RoomEvents> events;
    std::optional<CaptureFlags> capture;
    std::unique_ptr<SharedAudioLink> shared_audio;
    std::unique_ptr<rtc::MediaStatsTask> stats;
};

// What the steps share while a session runs.
struct ScreenSessionContext {
    ScreenSessionParams& params;
    ShutdownSlots& slots;
    std::string intent_id;
    nlohmann::json create_answer;
    std::uint64_t lease_sequence = 0;
    std::chrono::steady_clock::time_point lease_due{};
    std::optional<std::string> audio_track_id;

    bool current() const { return params.shared->generation.load() == params.generation; }
    const Clock& clock() const { return params.time->clock(); }
    MediaReply request(MediaRequest request) const {
        return send_screen_request(params.requests, std::move(request), clock());
    }
};

// The session: its error sentence, or none when it was superseded or stopped.
std::optional<std::string> screen_session_task(ScreenSessionParams& params, ShutdownSlots& slots);

// The ordered teardown after the session, ending with the service-side stop and the final text.
void shutdown_screen_session(ScreenSessionParams& params, ShutdownSlots& slots, std::optional<std::string> result);

// The service-side stop: deletes the recorded intent (retrying while it answers 202), waits for
// the capture threads to finish, and leaves the final sentence.
void stop_screen_share_task(const std::shared_ptr<ScreenController::Shared>& shared,
                            const MediaRequestRegistry& requests, ScreenTime& time);

// The session thread's body: the session, then the shutdown; then the generation moved on from
// this session's and the busy flag released.
void run_screen_session_runtime(ScreenSessionParams params);
// The stop thread's body, for a stop while no session thread runs.
void run_screen_stop_runtime(std::shared_ptr<ScreenController::Shared> shared, MediaRequestRegistry requests,
                             ScreenTime& time);

// ---- the controller's side ----

// Runs a body on a thread of its own; false when the thread cannot be made.
using ThreadSpawner = std::function<bool(std::function<void()>)>;
// Detached threads with a 2 MiB stack.
ThreadSpawner detached_screen_threads();

// Starts a share or a watch on its own thread: nothing happens (false) while a share is active
// or another session or stop thread holds the busy flag. Moves the share generation on and shows
// "Preparing screen sharing…"; `params.generation` is set here.
bool start_screen_share(ScreenSessionParams params, const ThreadSpawner& spawn = detached_screen_threads());

// Stops what runs: the generation moves on (the session sees it at its next step and its own
// shutdown does the rest); with no session thread and an intent still recorded, a stop thread
// deletes it at the service.
void request_screen_stop(const std::shared_ptr<ScreenController::Shared>& shared, const MediaRequestRegistry& requests,
                         const std::function<void(std::string_view)>& trace, ScreenTime& time = real_screen_time(),
                         const ThreadSpawner& spawn = detached_screen_threads());

}  // namespace yurn::screen
