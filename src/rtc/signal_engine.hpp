#pragma once
// The room's signalling as a state machine without threads, sockets or clocks of its own: the
// client feeds it the server's frames, the socket's end and the time, and takes back the frames to
// send and the actions for the peer connections and the room. Recorded message sequences drive it
// in the tests exactly as a server does.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/room.hpp"

namespace yurn::rtc {

// The protocol version we ask for, and the oldest a server may answer with (the first with the
// ping and pong messages we rely on).
inline constexpr int kSignalProtocol = 16;
inline constexpr int kMinServerProtocol = 12;
// The largest signalling frame we read: a join answer with a few hundred participants fits.
inline constexpr std::size_t kSignalFrameLimit = 4 * 1024 * 1024;

enum class SignalTarget : std::uint8_t { Publisher, Subscriber };

struct IceServer {
    std::vector<std::string> urls;
    std::string username;
    std::string credential;
};

struct JoinInfo {
    std::string room_name;
    std::string room_sid;
    std::string participant_sid;
    std::string identity;
    std::vector<IceServer> ice_servers;
    bool subscriber_primary = false;
    bool force_relay = false;
    std::chrono::seconds ping_interval{0};
    std::chrono::seconds ping_timeout{0};
};

// What the peer connections and the room must do next.
struct JoinAccepted {
    JoinInfo info;
};
struct RemoteDescription {
    SignalTarget target = SignalTarget::Publisher;  // publisher: an answer; subscriber: an offer
    std::string type;
    std::string sdp;
};
struct RemoteCandidate {
    SignalTarget target = SignalTarget::Publisher;
    std::string candidate;  // the JSON init: candidate, sdpMid, sdpMLineIndex
};
struct PublishAnswered {
    std::string cid;
    std::optional<TrackPublication> track;  // nothing: refused
    std::string error;
};
struct ServerMute {
    std::string track_sid;
    bool muted = false;
};
struct SignalEvent {
    RoomEvent event;  // participant and publication changes, subscription failures
};
struct SignalEnded {
    DisconnectCause cause = DisconnectCause::SignalLost;
    std::string text;
};
// The signalling was lost (or the server asked us to come back): the room opens a new socket,
// resuming the session (`reconnect=1` and our participant sid) or joining afresh when `full`,
// and tells the engine with reconnect_opened(). Comes again when an attempt failed.
struct ReconnectNeeded {
    bool full = false;
};
// The server took the session back: the peer connections carry on (with an ICE restart).
struct Resumed {};
// The server answered a fresh join: everything of the old session is gone, and the peer
// connections start again from this join.
struct Rejoined {
    JoinInfo info;
};
// Which simulcast layers of one of our video tracks anybody receives now (dynamic broadcast):
// by quality, low, medium and high.
struct SubscribedQualities {
    std::string track_sid;
    std::array<bool, 3> enabled{};
};
// A participant update arrived: what remote_participants() tells may have changed (a mute has no
// event of its own).
struct ParticipantsChanged {};
using SignalAction = std::variant<JoinAccepted, RemoteDescription, RemoteCandidate, PublishAnswered, ServerMute,
                                  SignalEvent, SignalEnded, ReconnectNeeded, Resumed, Rejoined, ParticipantsChanged,
                                  SubscribedQualities>;

struct AddTrack {
    std::string cid;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool muted = false;
    bool dtx = true;
    bool red = true;
    std::string stream;
    std::vector<VideoLayer> layers;  // all layers, full size last
    VideoCodec codec = VideoCodec::VP8;
};

class SignalEngine {
public:
    using Clock = std::chrono::steady_clock;

    // Without `reconnects`, a lost connection ends the engine instead of asking to reconnect.
    SignalEngine(Clock::time_point start, std::chrono::milliseconds join_timeout, bool reconnects = true);

    // Reconnecting: between a lost signalling connection and the server's answer on a new one.
    enum class State : std::uint8_t { Joining, Joined, Reconnecting, Ended };
    State state() const { return state_; }
    const std::optional<JoinInfo>& join() const { return join_; }

    // ---- from the server and the clock ----
    void on_frame(std::string_view bytes, Clock::time_point now);
    void on_socket_closed(std::string_view why);
    void tick(Clock::time_point now);
    // When tick() next has something to do (a deadline or a ping); nothing: only frames and
    // calls move the engine now.
    std::optional<Clock::time_point> next_due() const;

    // ---- from the room ----
    void send_offer(std::string_view sdp);                // publisher
    void send_answer(std::string_view sdp);               // subscriber
    void send_candidate(SignalTarget target, std::string_view candidate_json);
    void add_track(const AddTrack& track);
    void set_muted(std::string_view track_sid, bool muted);
    void set_subscribed(std::string_view track_sid, bool subscribed);
    void set_track_dimensions(std::string_view track_sid, std::uint32_t width, std::uint32_t height);
    void leave();
    // The room gave up (e.g. ICE never connected): the engine ends with this cause.
    void fail(DisconnectCause cause, std::string text);

    // ---- reconnecting ----
    // A new socket is open for the attempt ReconnectNeeded asked for; its answer is due within
    // the join time-out.
    void reconnect_opened(bool full, Clock::time_point now);
    // The attempt's socket could not be opened: ReconnectNeeded comes again (for a fresh join).
    void reconnect_unopened();
    // No attempt is left: the engine ends with the cause that started the reconnection.
    void give_up();
    // What a resumed session tells the server it holds: the subscriber's answer and the
    // publisher's offer as they stand, the subscribed track sids and our published ones.
    void send_sync_state(std::string_view subscriber_answer, std::string_view publisher_offer,
                         const std::vector<std::string>& subscribed, const std::vector<std::string>& published);

    // ---- outputs ----
    std::vector<std::string> take_outgoing();
    std::vector<SignalAction> take_actions();

    // The participant and publication a remote track sid belongs to.
    std::optional<std::pair<std::string, TrackPublication>> find_remote_track(std::string_view track_sid) const;
    std::optional<std::string> identity_of(std::string_view participant_sid) const;
    std::vector<RemoteParticipant> remote_participants() const;
    std::uint64_t frames_ignored() const { return ignored_; }

private:
    void end(DisconnectCause cause, std::string text);
    void apply_participants(const void* participants_field, bool from_join);
    void send(const std::string& bytes);
    void send_ping(Clock::time_point now);
    void start_reconnect(bool full, DisconnectCause cause, std::string text);
    void accept_join(const void* join, Clock::time_point now, bool rejoin);

    State state_ = State::Joining;
    Clock::time_point join_deadline_;
    std::optional<JoinInfo> join_;
    Clock::time_point next_ping_{};
    Clock::time_point last_heard_{};
    std::map<std::string, RemoteParticipant> participants_;  // by sid
    std::vector<std::string> outgoing_;
    std::vector<SignalAction> actions_;
    std::uint64_t ignored_ = 0;
    bool leaving_ = false;
    // The reconnection under way: what started it (for the end when it fails), whether the
    // attempt on the open socket resumes or joins afresh, and when its answer is due.
    DisconnectCause lost_cause_ = DisconnectCause::SignalLost;
    std::string lost_text_;
    bool attempt_full_ = false;
    std::optional<Clock::time_point> attempt_deadline_;
    std::chrono::milliseconds join_timeout_;
    bool reconnects_ = true;
};

}  // namespace yurn::rtc
