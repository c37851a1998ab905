#pragma once
// The media-room client as the voice, server-test and screen sessions see it: connect to a LiveKit
// room, follow its participants and tracks through an event stream, publish local tracks made
// from native sources, receive remote tracks as native streams, read transport statistics, close.
//
// Every slow operation completes through a callback, exactly once, on one of the client's own
// threads (or before the call returns, for a failure found at once). Callers on an async runtime
// post the result to their executor. Time limits are the callers': an operation a caller gave up
// on still completes later, and a late room is the caller's to close.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rtc/media_queue.hpp"
#include "rtc/native_audio.hpp"
#include "rtc/native_video.hpp"
#include "util/result.hpp"

namespace yurn::rtc {

template <class T>
using Completion = std::function<void(Result<T>)>;

enum class TrackKind : std::uint8_t { Audio, Video };
enum class TrackSource : std::uint8_t { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };
enum class VideoCodec : std::uint8_t { VP8, H264 };
// How the encoder trades frame rate for detail (the WebRTC content hint).
enum class ContentHint : std::uint8_t { None, Fluid, Detailed, Text };

struct RoomOptions {
    bool auto_subscribe = true;
    bool dynacast = false;  // dynamic broadcast: the server may switch off layers nobody watches
};

// What one client instance may reach; the same for all its rooms.
struct ClientOptions {
    // Trust the certificates of this PEM file instead of the system's (tests only).
    std::optional<std::filesystem::path> trusted_ca_file;
    // Accept host candidates on loopback addresses (the test SFU outside a network namespace).
    bool allow_loopback_candidates = false;
    // How long opening the signalling connection may take: its TCP connect, and then its TLS
    // and WebSocket handshakes together.
    std::chrono::milliseconds signal_open_timeout{5000};
    // How long the server may take to answer the join before the attempt fails.
    std::chrono::milliseconds join_timeout{10000};
    // How long a peer connection may take to connect once negotiated before the room ends as
    // media failed.
    std::chrono::milliseconds media_connect_timeout{15000};
    // A room whose signalling is lost (or whose server asks it to come back) tries this many
    // times to resume its session, or to join afresh once a resume failed, before it ends; 0: it
    // ends at once. The first attempt goes at once, the next after reconnect_backoff times the
    // square of the attempts already failed, at most 7 s.
    int reconnect_attempts = 10;
    std::chrono::milliseconds reconnect_backoff{300};
};

struct TrackPublication {
    std::string sid;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    bool muted = false;
    std::string mime_type;  // as negotiated, empty until known
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct RemoteParticipant {
    std::string sid;
    std::string identity;
    std::vector<TrackPublication> tracks;
};

// A subscribed remote track: open native streams on it to receive its media.
class RemoteTrack {
public:
    RemoteTrack(std::string sid, TrackKind kind) : sid_(std::move(sid)), kind_(kind) {}
    const std::string& sid() const { return sid_; }
    TrackKind kind() const { return kind_; }

    // An audio stream on an audio track (48,000 Hz mono by default, a queue of 10 frames); a
    // refusal for a video track, a rate the converter does not know or more than two channels.
    Result<std::shared_ptr<NativeAudioStream>> open_audio_stream(const AudioStreamOptions& options = {});
    Result<std::shared_ptr<NativeVideoStream>> open_video_stream(const VideoStreamOptions& options = {});

    // For the client: the track's media and its end.
    void deliver_audio(std::span<const std::int16_t> samples, int sample_rate, int channels);
    void deliver_video(const I420Frame& frame);
    void end();
    bool ended() const;

private:
    const std::string sid_;
    const TrackKind kind_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<NativeAudioStream>> audio_streams_;
    std::vector<std::weak_ptr<NativeVideoStream>> video_streams_;
    bool ended_ = false;
};

// A local track made from a native source, ready to publish.
struct LocalTrack {
    std::string name;
    TrackKind kind = TrackKind::Audio;
    std::shared_ptr<NativeAudioSource> audio;
    std::shared_ptr<NativeVideoSource> video;
};

LocalTrack local_audio_track(std::string name, std::shared_ptr<NativeAudioSource> source);
LocalTrack local_video_track(std::string name, std::shared_ptr<NativeVideoSource> source);

struct VideoLayer {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t max_bitrate = 0;  // bits per second
    double max_framerate = 0;
};

struct PublishOptions {
    TrackSource source = TrackSource::Unknown;
    VideoCodec video_codec = VideoCodec::VP8;
    std::optional<std::uint32_t> max_bitrate;  // video, bits per second
    std::optional<double> max_framerate;       // video
    ContentHint content_hint = ContentHint::None;
    // Lower simulcast layers under the full-size one; simulcast is on exactly when this is not
    // empty.
    std::vector<VideoLayer> simulcast_layers;
    std::optional<std::uint32_t> audio_bitrate;  // bits per second
    bool dtx = true;
    bool red = true;
    std::string stream;  // empty: the server groups the track by its source
};

struct PublishedTrack {
    std::string sid;
    std::string mime_type;  // negotiated, e.g. "audio/opus", "video/VP8"; may be empty
};

struct LocalPublication {
    std::string sid;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    bool muted = false;
    std::string mime_type;
};

// One entry of a transport's statistics report, with the W3C type ("outbound-rtp",
// "inbound-rtp", "candidate-pair", "local-candidate", "remote-candidate", "transport", "codec",
// "remote-inbound-rtp", ...) and member names ("qualityLimitationReason", "framesPerSecond",
// "framesEncoded", "frameWidth", "frameHeight", ...). Members that are not defined are absent.
using StatValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>>;
struct RtcStat {
    std::string type;
    std::string id;
    std::int64_t timestamp_us = 0;
    std::map<std::string, StatValue> members;

    const StatValue* member(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;  // any numeric member
    std::optional<std::string> text(std::string_view name) const;
};

enum class Transport : std::uint8_t { Publisher, Subscriber };

// Why a room's connection ended.
enum class DisconnectCause : std::uint8_t {
    ClientInitiated,   // close() was called
    ServerLeave,       // the server asked us to leave (or removed us, or closed the room)
    DuplicateIdentity, // another connection joined with our identity
    SignalLost,        // the signalling socket closed or failed
    PingTimeout,       // the server stopped answering pings
    MediaFailed,       // a peer connection failed or never connected
    ProtocolError,     // the server sent something we cannot follow
};

// ---- events ----
struct TrackSubscribed {
    std::string participant_identity;
    TrackPublication publication;
    std::shared_ptr<RemoteTrack> track;
};
struct TrackUnsubscribed {
    std::string participant_identity;
    std::string track_sid;
};
struct TrackSubscriptionFailed {
    std::string participant_identity;
    std::string track_sid;
    std::string error;
};
struct TrackPublished {
    std::string participant_identity;
    TrackPublication publication;
};
struct TrackUnpublished {
    std::string participant_identity;
    std::string track_sid;
};
// The server withdrew one of our publications.
struct LocalTrackUnpublished {
    std::string track_sid;
};
struct ParticipantConnected {
    RemoteParticipant participant;
};
struct ParticipantDisconnected {
    std::string identity;
};
struct Reconnecting {};
struct Reconnected {};
// The last event of a room; the stream ends after it.
struct Disconnected {
    DisconnectCause cause = DisconnectCause::ClientInitiated;
    std::string text;  // one sentence, never a token
};

using RoomEvent = std::variant<TrackSubscribed, TrackUnsubscribed, TrackSubscriptionFailed, TrackPublished,
                               TrackUnpublished, LocalTrackUnpublished, ParticipantConnected,
                               ParticipantDisconnected, Reconnecting, Reconnected, Disconnected>;
using RoomEvents = MediaQueue<RoomEvent>;

// Why close() did not close: the room was already closed (by an earlier close or a disconnect),
// or the close itself failed.
struct CloseError {
    bool already_closed = false;
    std::string text;
};

class Room {
public:
    virtual ~Room() = default;

    virtual std::string name() const = 0;
    virtual std::string local_identity() const = 0;
    virtual std::vector<LocalPublication> local_publications() const = 0;
    virtual std::vector<RemoteParticipant> remote_participants() const = 0;

    virtual void publish_track(LocalTrack track, PublishOptions options, Completion<PublishedTrack> done) = 0;
    virtual void unpublish_track(std::string track_sid, Completion<void> done) = 0;
    virtual Result<void> set_track_muted(std::string_view track_sid, bool muted) = 0;

    // Remote publications: subscribe or unsubscribe, and the size the caller wants to receive.
    virtual Result<void> set_subscribed(std::string_view track_sid, bool subscribed) = 0;
    virtual Result<void> set_video_dimensions(std::string_view track_sid, std::uint32_t width,
                                              std::uint32_t height) = 0;

    // A transport that does not exist (yet) answers an empty list.
    virtual void get_stats(Transport transport, Completion<std::vector<RtcStat>> done) = 0;

    // Leaves the room; completes when the connection is released.
    virtual void close(std::function<void(Result<void, CloseError>)> done) = 0;
};

struct ConnectedRoom {
    std::shared_ptr<Room> room;
    std::shared_ptr<RoomEvents> events;
};

// An attempt in progress; destroying the handle or calling cancel() abandons the attempt (the
// completion then reports a failure, unless it has already run).
class ConnectAttempt {
public:
    virtual ~ConnectAttempt() = default;
    virtual void cancel() = 0;
};

class RoomConnector {
public:
    virtual ~RoomConnector() = default;
    // `url` is the signalling base URL from the grant (ws, wss, http or https); the token goes
    // only into the Authorization header.
    virtual std::unique_ptr<ConnectAttempt> connect(std::string url, std::string token, RoomOptions options,
                                                    Completion<ConnectedRoom> done) = 0;
};

std::string_view track_source_name(TrackSource source);  // "microphone", "screen_share", ...

}  // namespace yurn::rtc
