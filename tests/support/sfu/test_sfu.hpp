#pragma once
// The test SFU: a LiveKit-protocol media server for tests and the development service, served on
// a fake service's own listener at /rtc (the grants name that listener with the path "/").
//
//     FakeService service{FakeService::Tls::On};
//     TestSfu sfu{service};
//     sfu.add_tone_participant("yurn.voice.y1", "voice.p2", "TR_tone", 440);
//     ... a client connects to service.ws_url("rtc") with a token of service.room_key() ...
//     ASSERT_TRUE(sfu.wait_for_request("voice.p1", SfuRequestKind::Offer, 5s));
//
// Signalling is LiveKit's two-connection protocol: the token in "Authorization: Bearer" or the
// access_token query parameter (401 otherwise, also on GET /rtc/validate; /rtc/v1 is 404); the
// join answer first (participant PA_ sid, room RM_ sid, ping interval and timeout, the others);
// the client offers its publisher connection and the SFU answers; the SFU offers a subscriber
// connection and the client answers; trickle both ways; an add-track request is answered with a
// TR_ track sid before the client negotiates the track; each published track is forwarded to every
// other participant that subscribes to it (a client's audio frames relayed as they arrive, video
// decoded and sent again: of a client's simulcast video, every layer is received and each
// subscriber gets the smallest layer that covers the size it asked for), under the stream id
// "PA_owner|TR_track", automatically unless the client joined with auto_subscribe=0; participant
// updates carry full track lists; mute, subscription and track-setting requests; leave; pings get
// pongs, and a participant silent for the ping timeout is dropped.
//
// Media goes only to the candidate addresses given (127.0.0.1 unless told), so outside a network
// namespace that a test made itself no packet leaves loopback.
//
// Thread-safe; the service must outlive it. The destructor detaches from the service and closes
// every connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"

namespace yurn::test {

class FakeService;

struct SfuOptions {
    // The addresses of the host candidates the SFU gathers (IPv4 text).
    std::vector<std::string> candidate_addresses = {"127.0.0.1"};
    // What the join answer tells clients, in seconds.
    int ping_interval = 5;
    int ping_timeout = 15;
    // Token times and ping silence; the system clock when null.
    const Clock* clock = nullptr;
    // Keep every signal request for requests(); a long-running service turns it off.
    bool record_requests = true;
    // A server test's client ("echo.client." + id in "yurn.echo." + id) finds the echo peer
    // "echo.worker." + id in its room, playing back its "yurn-test-microphone" under
    // echo_track_id(id), and the service's test turns "connected".
    bool server_test_echo = true;
    // How long, in seconds, a participant whose socket ended without a leave stays in its room
    // for a resume (`reconnect=1` with its sid), as a LiveKit server keeps the session; 0: it
    // leaves at once, and a resume is answered with a leave asking for a fresh join.
    int resume_window = 0;
};

// The kinds of signal requests a client may send.
enum class SfuRequestKind {
    Offer, Answer, Trickle, AddTrack, Mute, Subscription, TrackSetting, Leave, SyncState, Ping, Other,
};

// One signal request as it arrived.
struct SfuRequest {
    std::string identity;   // of the participant whose connection brought it
    SfuRequestKind kind = SfuRequestKind::Other;
    std::string text;       // the message in protobuf's text format, for assertions and failure output
};

struct SfuTrack {
    std::string sid;
    std::string name;
    bool audio = true;
    bool muted = false;
    bool live = false;       // its media has arrived (or is the SFU's own)
    std::string source;      // "microphone", "camera", "screen_share", "screen_share_audio" or "unknown"
};

struct SfuParticipant {
    std::string sid;
    std::string identity;
    bool own = false;        // one of the SFU's scripted participants
    std::vector<SfuTrack> tracks;
    std::vector<std::string> subscribed;  // sids of the tracks it receives now
    // Of those, the ones whose media reaches it: not muted by their publisher, not turned off
    // in its track settings.
    std::vector<std::string> forwarded;
};

// One colour of the test pattern.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
// The pattern's colour at column x of a frame `width` wide: four vertical bars, red, green, blue
// and white, from left to right.
Rgb test_pattern_colour(int x, int width);

class TestSfu {
public:
    explicit TestSfu(FakeService& service, SfuOptions options = {});
    ~TestSfu();
    TestSfu(const TestSfu&) = delete;
    TestSfu& operator=(const TestSfu&) = delete;

    // --- Scripts ---

    // A participant of the SFU's own in `room` publishing an Opus tone (48 kHz mono) under this
    // track sid (which must begin "TR_"); clients see it as any other participant. Its packets
    // carry `packet_ms` of sound each (the SFU's senders' 10 ms unless asked; our clients send 20).
    void add_tone_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                              double frequency_hz, std::string track_name = "microphone", int packet_ms = 10);
    // The same with a VP8 test pattern (test_pattern_colour) of this size, source camera, or the
    // screen share when `screen_share` is set.
    void add_pattern_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                                 int width, int height, std::string track_name = "camera", bool screen_share = false);
    // A participant of the SFU's own that plays back what another participant's track named
    // `track_name` sends, as an audio track of its own under `track_sid`, once that track is live.
    void add_echo_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                              std::string track_name);
    // One of the SFU's own participants mutes or unmutes its track: the others see it, and its
    // media stops reaching them, as a real client's mute request does.
    void set_own_track_muted(const std::string& room, const std::string& track_sid, bool muted);
    // One of the SFU's own participants leaves the room (the others see it go).
    void remove_participant(const std::string& room, const std::string& identity);
    // One of the SFU's own participants unpublishes its track: its subscribers lose it and the
    // room sees it gone, while the participant stays.
    void unpublish_own_track(const std::string& room, const std::string& track_sid);
    // From now on join answers name this room and give the joining participant this identity
    // instead of its grant's (an empty text keeps the grant's); the SFU itself keeps the grant's.
    void misname_joins(std::string room_name, std::string identity);

    // Add-track requests from now on: answered (the default), left without an answer, refused
    // with a request response NOT_ALLOWED, answered twice with the same track, or answered with
    // the track sid of the participant's first track.
    enum class PublishAnswer { Answer, Withhold, Refuse, Twice, FirstSid };
    void set_publish_answer(PublishAnswer answer);
    // Subscribing to this track sid fails with this LiveKit subscription error code
    // (1 codec unsupported, 2 track not found); the track is not sent.
    void fail_subscription(const std::string& track_sid, int error = 2);
    // From now on no candidate goes either way: the SFU sends none of its own and drops the
    // participants', so no peer connection can connect.
    void drop_candidates(bool dropped = true);
    // A trickle of the SFU's to the participant with this candidate text as it stands, whatever
    // it holds.
    void send_trickle(const std::string& identity, bool subscriber, const std::string& candidate_init);
    // While held, the SFU's answers to publisher offers are kept back; each release sends a
    // participant's oldest one and is false when none is kept.
    void hold_publisher_answers(bool held = true);
    bool release_publisher_answer(const std::string& identity);
    // The SFU's own audio track `track_sid` goes to the participant a second time, in a section
    // of its own under the same stream id, as a confused server might send it.
    void forward_again(const std::string& room, const std::string& identity, const std::string& track_sid);
    // The participant's socket ends without a close frame, as a crashed server's would.
    void drop(const std::string& identity);
    // The SFU sends a leave (action 0 disconnect, 1 resume, 2 reconnect) and closes the socket;
    // after a resume the participant stays for its resume window.
    void send_leave(const std::string& identity, int action = 0);

    // --- Record ---

    std::vector<SfuRequest> requests() const;
    std::vector<SfuRequest> requests(const std::string& identity, SfuRequestKind kind) const;
    bool wait_for_request(const std::string& identity, SfuRequestKind kind, std::chrono::milliseconds timeout,
                          std::size_t count = 1) const;
    // The participants of a room now (none when the room is not open).
    std::vector<SfuParticipant> participants(const std::string& room) const;
    bool wait_for_participant(const std::string& room, const std::string& identity, bool present,
                              std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    FakeService& service_;
};

}  // namespace yurn::test
