#pragma once
// The one voice session of the program: the service's voice intent and grant, the media room, the
// microphone publication, remote playback, the pending media requests and the status the
// interface copies. It is driven one event at a time (a command, a room event or the 100 ms tick),
// each handled to completion; run_voice_session is the loop that feeds it.
//
// The application talks to it only through the VoiceController: commands over the channel, the
// shared counters and flags, and the status under its mutex. Requests to the service travel as
// MediaRequest values through the application to the API worker; their answers come back as
// MediaReply commands.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "application/voice_controller.hpp"
#include "rtc/media_stats.hpp"
#include "rtc/room.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "voice/voice_audio.hpp"

namespace yurn::voice {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds voice_tick_period{100};
inline constexpr std::chrono::milliseconds voice_connect_limit{15000};
inline constexpr std::chrono::milliseconds voice_publish_limit{5000};
inline constexpr std::chrono::milliseconds voice_unpublish_limit{2000};
inline constexpr std::chrono::milliseconds voice_close_limit{3000};
inline constexpr std::chrono::seconds voice_request_limit{20};
inline constexpr std::chrono::seconds voice_lease_period{15};
inline constexpr std::chrono::seconds voice_status_period{1};
inline constexpr std::chrono::milliseconds voice_activity_period{500};
inline constexpr std::chrono::seconds voice_no_input_after{8};
inline constexpr std::chrono::seconds voice_shutdown_limit{20};
inline constexpr std::size_t voice_token_limit = 16384;
// Volume 100 %, voice leveling on, valid.
inline constexpr std::uint64_t voice_mixer_default_word = 403;

// Set once by a room operation's completion; the session waits on it within the operation's limit.
struct StepSignal {
    void set();
    bool is_set();

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// How the session waits for a room operation: real time in the program, a manual clock in tests.
class StepWaiter {
public:
    virtual ~StepWaiter() = default;
    // True when the signal was set within `limit`.
    virtual bool wait(StepSignal& signal, std::chrono::milliseconds limit) = 0;
};

StepWaiter& real_step_waiter();

// For tests: an operation that has not completed by the time it is waited for takes its whole
// limit on the manual clock and then times out.
class ManualStepWaiter : public StepWaiter {
public:
    explicit ManualStepWaiter(ManualClock& clock) : clock_(clock) {}
    bool wait(StepSignal& signal, std::chrono::milliseconds limit) override;

private:
    ManualClock& clock_;
};

struct VoiceSessionInputs {
    std::shared_ptr<VoiceController::Shared> shared;
    // The session's own command channel, for the capture task's end.
    Sender<VoiceCommand> self = make_channel<VoiceCommand>().sender;
    // To the API worker, through the application's forwarding.
    Sender<MediaRequest> media = make_channel<MediaRequest>().sender;
    std::shared_ptr<rtc::RoomConnector> rooms;
    std::unique_ptr<VoiceAudio> audio;
    const Clock* clock = &system_clock();
    StepWaiter* waiter = &real_step_waiter();
    // Whether a grant's signalling URL may be used; the service's own check unless a test says.
    std::function<bool(std::string_view)> trusted_signaling_url;
    // One line of standard error, without its line end.
    std::function<void(std::string_view)> error_line;
};

enum class PendingKind : std::uint8_t {
    JoinIntent,
    StatusPoll,
    LeaseRenewal,
    PublishOn,
    PublishOff,
    ActivityReport,
    LeaveIntent,
};

struct PendingVoiceRequest {
    PendingKind kind = PendingKind::JoinIntent;
    MediaRequest request;  // kept so a join can be sent again with the same key
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    bool retried = false;
    std::string intent_id;
    std::chrono::steady_clock::time_point sent;
};

class VoiceSession {
public:
    explicit VoiceSession(VoiceSessionInputs inputs);
    ~VoiceSession();
    VoiceSession(const VoiceSession&) = delete;
    VoiceSession& operator=(const VoiceSession&) = delete;

    // A command from the channel; nothing means the channel closed, which counts as Shutdown.
    void handle(std::optional<VoiceCommand> command);
    // Handles the next waiting room event; false when none waits.
    bool handle_room_event();
    void tick();

    // The room's event queue while a room is held, for the loop's waker.
    std::shared_ptr<rtc::RoomEvents> room_events() const { return events_; }
    // The shutdown has completed (cleanly or after its limit); the loop ends.
    bool finished() const { return finished_; }
    // Whether room events can arrive, which the loop must look at often.
    bool room_open() const { return events_ != nullptr; }

    // For tests.
    const std::map<std::uint64_t, PendingVoiceRequest>& pending() const { return pending_; }
    const std::optional<std::string>& intent_id() const { return intent_id_; }
    bool room_held() const { return room_ != nullptr; }

private:
    void on_join(const voice_command::Join& join);
    void on_leave();
    void on_shutdown();
    void on_mute(std::uint64_t sequence);
    void on_unmute(std::uint64_t sequence);
    void on_deafen();
    void on_undeafen(std::uint64_t sequence);
    void on_select_audio_setup(const voice_command::SelectAudioSetup& command);
    void on_set_volumes(const voice_command::SetVolumes& command);
    void on_capture_ended(std::uint64_t generation, std::uint64_t sequence);
    void on_reply(const MediaReply& reply);

    void on_join_answer(const PendingVoiceRequest& entry, const MediaReply& reply);
    void on_publish_answer(const PendingVoiceRequest& entry, const MediaReply& reply);
    void on_status_answer(const PendingVoiceRequest& entry, const MediaReply& reply);
    void on_lease_answer(const PendingVoiceRequest& entry, const MediaReply& reply);
    void on_leave_answer(const PendingVoiceRequest& entry, const MediaReply& reply);
    void connect_room(const std::string& url, const std::string& token, const std::string& intent_id,
                      std::uint64_t generation);

    void publish(const PendingVoiceRequest& entry);
    void publish_microphone_step();
    void undo_microphone(const std::string& text);
    void microphone_failure(bool capture_lost_only);
    void connection_lost();
    void local_cleanup();
    void stop_local_audio();
    Status configure_audio(bool input, bool output);
    void mute_local_track();
    void clear_source_buffer();
    // False when the room did not confirm its close within the limit.
    bool close_room();
    void drop_room();
    void follow_audience();

    void send_request(MediaRequest request, PendingVoiceRequest entry);
    void send_leave(const std::string& intent_id);
    void send_publication(bool allowed, std::uint64_t sequence);
    void prune_requests(std::uint64_t generation);
    bool pending_of(PendingKind kind, std::uint64_t generation) const;
    std::uint64_t next_request_id() { return ++request_counter_; }

    void upkeep();
    void refresh_status();
    void check_shutdown();
    void end_task();
    std::string control_line() const;
    bool connected_and_confirmed() const { return media_connected_ && confirmed_; }

    template <class F>
    void write(F&& change) {
        std::lock_guard lock(shared_->status_mutex);
        change(shared_->status);
    }
    void write_text(std::string text);
    void error_line(std::string_view line);

    std::shared_ptr<VoiceController::Shared> shared_;
    Sender<VoiceCommand> self_;
    Sender<MediaRequest> media_;
    std::shared_ptr<rtc::RoomConnector> rooms_;
    std::unique_ptr<VoiceAudio> audio_;
    const Clock& clock_;
    StepWaiter& waiter_;
    std::function<bool(std::string_view)> trusted_url_;
    std::function<void(std::string_view)> error_line_;
    rtc::MediaStatsTask stats_;

    std::uint64_t generation_ = 0;
    std::optional<std::string> intent_id_;
    std::int64_t intent_expiry_ = 0;
    std::shared_ptr<rtc::Room> room_;
    std::shared_ptr<rtc::RoomEvents> events_;
    std::optional<std::string> publication_sid_;
    std::shared_ptr<rtc::NativeAudioSource> source_;

    std::uint64_t lease_sequence_ = 0;
    std::uint64_t publication_sequence_ = 0;
    std::uint64_t activity_sequence_ = 0;
    std::optional<std::uint64_t> deferred_unmute_;
    std::chrono::steady_clock::time_point last_status_request_;
    std::chrono::steady_clock::time_point last_lease_request_;
    std::chrono::steady_clock::time_point last_activity_report_;
    bool last_reported_speaking_ = false;
    struct NoInputWatch {
        std::uint64_t audio_generation = 0;
        std::chrono::steady_clock::time_point started;
        bool seen = false;
    };
    std::optional<NoInputWatch> no_input_watch_;
    std::string diagnostics_;  // refresh_status's buffer
    std::optional<std::chrono::steady_clock::time_point> shutdown_start_;
    std::set<std::string> unconfirmed_leaves_;

    bool deafened_ = false;
    bool keep_microphone_off_ = true;
    bool microphone_off_ = true;
    bool media_connected_ = false;
    bool confirmed_ = false;
    bool activity_reports_ = true;
    bool ended_ = false;
    bool stopped_by_service_ = false;
    bool channel_open_ = true;
    bool cleanup_unconfirmed_ = false;
    bool lease_expired_ = false;
    bool request_timed_out_ = false;
    bool finished_ = false;

    std::map<std::uint64_t, PendingVoiceRequest> pending_;
    std::uint64_t request_counter_ = 0;
};

// The loop: commands, room events and the 100 ms tick until the session has finished. Returns
// after the session has let go of everything.
void run_voice_session(VoiceSession& session, Receiver<VoiceCommand>& commands);

}  // namespace yurn::voice
