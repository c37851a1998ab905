#pragma once
// An in-process media room behind the Room interface, for the sessions' unit tests.
//
// A test scripts it from its own thread: remote participants and tracks come and go, media is
// pushed into remote tracks, the server withdraws a publication or drops the connection. Any slow
// operation (connect, publish, unpublish, statistics, close) can be held until the test releases
// it, or refused with a sentence, so delays need no clock. Every call the code under test makes
// is recorded. Completions and events run on the thread that causes them: the caller's for an
// immediate answer, the test's for a release or a scripted event.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rtc/room.hpp"

namespace yurn::rtc {

enum class FakeOp : std::uint8_t { Connect, Publish, Unpublish, Stats, Close };

// One call made on a fake room or its service, for assertions.
struct FakeCall {
    std::string op;      // "connect", "publish", "unpublish", "mute", "unmute", "subscribe",
                         // "unsubscribe", "dimensions", "stats", "close"
    std::string target;  // track sid, track name (publish) or URL (connect)
    std::string detail;  // e.g. "1280x720", "publisher", the publish source
};

struct FakeRoomConfig {
    std::string room_name = "fake-room";
    std::string local_identity = "local";
    std::vector<RemoteParticipant> participants;  // already in the room when it connects
};

// What a successful publish recorded.
struct FakePublication {
    LocalTrack track;
    PublishOptions options;
    LocalPublication publication;
};

// Shared by the service and its rooms: holds and refusals per operation kind.
class FakeGates {
public:
    void hold(FakeOp op);
    // Stops holding and completes what was held, oldest first.
    void release(FakeOp op);
    std::size_t held(FakeOp op) const;
    // The next operation of this kind fails with the sentence (queued: one refusal per call).
    void refuse(FakeOp op, std::string text);

    // For the fake itself: either run `work` now (nothing held) or keep it; a refusal text is
    // passed to `work` when one is queued.
    void run(FakeOp op, std::function<void(std::optional<std::string> refusal)> work);

private:
    struct Kind {
        bool holding = false;
        std::deque<std::function<void(std::optional<std::string>)>> held;
        std::deque<std::string> refusals;
    };
    mutable std::mutex mutex_;
    std::map<FakeOp, Kind> kinds_;
};

class FakeRoomService;

class FakeRoom : public Room, public std::enable_shared_from_this<FakeRoom> {
public:
    FakeRoom(FakeRoomConfig config, RoomOptions options, std::shared_ptr<FakeGates> gates,
             std::shared_ptr<std::vector<FakeCall>> calls, std::shared_ptr<std::mutex> calls_mutex);

    // ---- Room ----
    std::string name() const override;
    std::string local_identity() const override;
    std::vector<LocalPublication> local_publications() const override;
    std::vector<RemoteParticipant> remote_participants() const override;
    void publish_track(LocalTrack track, PublishOptions options, Completion<PublishedTrack> done) override;
    void unpublish_track(std::string track_sid, Completion<void> done) override;
    Result<void> set_track_muted(std::string_view track_sid, bool muted) override;
    Result<void> set_subscribed(std::string_view track_sid, bool subscribed) override;
    Result<void> set_video_dimensions(std::string_view track_sid, std::uint32_t width,
                                      std::uint32_t height) override;
    void get_stats(Transport transport, Completion<std::vector<RtcStat>> done) override;
    void close(std::function<void(Result<void, CloseError>)> done) override;

    // ---- script ----
    const std::shared_ptr<RoomEvents>& events() const { return events_; }
    RoomOptions options() const { return options_; }

    // Emits ParticipantConnected, then TrackPublished for each of its tracks (and TrackSubscribed
    // with automatic subscription).
    void add_participant(RemoteParticipant participant);
    // Emits TrackUnsubscribed for its subscribed tracks, then ParticipantDisconnected.
    void remove_participant(const std::string& identity);
    void publish_remote(const std::string& identity, TrackPublication publication);
    // Emits TrackUnsubscribed (when subscribed) and TrackUnpublished.
    void unpublish_remote(const std::string& identity, const std::string& track_sid);
    // The next subscription of this track fails with the text (TrackSubscriptionFailed).
    void fail_subscription(const std::string& track_sid, std::string error);
    // The subscribed track with this sid, to push media into; null when not subscribed.
    std::shared_ptr<RemoteTrack> remote_track(const std::string& track_sid) const;
    // The server withdraws one of our publications (LocalTrackUnpublished).
    void withdraw_local(const std::string& track_sid);
    void reconnecting();
    void reconnected();
    // The connection ends: Disconnected is the last event, later calls see a closed room.
    void disconnect(DisconnectCause cause, std::string text);
    // The MIME type the next publications report (default "audio/opus", "video/VP8" or
    // "video/H264" by kind and codec); an empty text is reported as it is.
    void set_negotiated_mime(std::optional<std::string> mime);
    void set_stats(Transport transport, std::vector<RtcStat> stats);

    // ---- records ----
    bool closed() const;
    bool subscribed(const std::string& track_sid) const;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> video_dimensions(const std::string& track_sid) const;
    std::optional<FakePublication> publication(const std::string& track_sid) const;
    // Samples that the code under test captured into a published audio source (the last 60 s).
    std::vector<std::int16_t> captured_audio(const std::string& track_sid) const;
    std::uint64_t captured_video_frames(const std::string& track_sid) const;

private:
    struct Remote {
        RemoteParticipant info;
    };
    struct Recorder;

    void record(FakeCall call);
    void emit(RoomEvent event);
    const TrackPublication* find_remote_locked(std::string_view sid, std::string* identity) const;
    // Subscribes under the lock and returns the event to emit after it.
    std::optional<RoomEvent> subscribe_locked(const std::string& identity, const TrackPublication& publication);

    const FakeRoomConfig config_;
    const RoomOptions options_;
    const std::shared_ptr<FakeGates> gates_;
    const std::shared_ptr<std::vector<FakeCall>> calls_;
    const std::shared_ptr<std::mutex> calls_mutex_;
    const std::shared_ptr<RoomEvents> events_ = std::make_shared<RoomEvents>();

    mutable std::mutex mutex_;
    std::vector<Remote> remotes_;
    std::map<std::string, std::shared_ptr<RemoteTrack>> subscribed_;
    std::map<std::string, std::string> failing_subscriptions_;
    std::set<std::string> unsubscribed_by_caller_;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> dimensions_;
    std::vector<FakePublication> publications_;
    std::map<std::string, std::shared_ptr<Recorder>> recorders_;
    std::map<Transport, std::vector<RtcStat>> stats_;
    std::optional<std::string> mime_;
    std::uint64_t next_sid_ = 1;
    bool closed_ = false;
};

class FakeRoomService : public RoomConnector, public std::enable_shared_from_this<FakeRoomService> {
public:
    explicit FakeRoomService(FakeRoomConfig config = {});

    std::unique_ptr<ConnectAttempt> connect(std::string url, std::string token, RoomOptions options,
                                            Completion<ConnectedRoom> done) override;

    FakeGates& gates() { return *gates_; }
    // The config of the rooms that later connects make.
    void set_config(FakeRoomConfig config);
    // Every room connected so far, oldest first.
    std::vector<std::shared_ptr<FakeRoom>> rooms() const;
    std::shared_ptr<FakeRoom> last_room() const;
    std::vector<FakeCall> calls() const;
    // Tokens given to connect, in order (the only place a test can see them).
    std::vector<std::string> tokens() const;

private:
    std::shared_ptr<FakeGates> gates_ = std::make_shared<FakeGates>();
    std::shared_ptr<std::vector<FakeCall>> calls_ = std::make_shared<std::vector<FakeCall>>();
    std::shared_ptr<std::mutex> calls_mutex_ = std::make_shared<std::mutex>();
    mutable std::mutex mutex_;
    FakeRoomConfig config_;
    std::vector<std::shared_ptr<FakeRoom>> rooms_;
    std::vector<std::string> tokens_;
};

}  // namespace yurn::rtc
