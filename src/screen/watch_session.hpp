#pragma once
// The viewer's part of a screen session: once the connection to the Yurn's media room is
// confirmed, it subscribes to exactly the watched share's video track, follows that share's track
// events, switches between the preview and the full view when the interface asks, plays the
// share's application sound, and ends the watch when the video stops or goes away.
//
// The owning session drives it one step at a time on its own task: start() after confirmation,
// every room event, every tick, and the answer to each view request. A step that ends the watch
// returns its end; the session then shuts down.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "application/screen_types.hpp"
#include "records/presence_records.hpp"
#include "rtc/room.hpp"
#include "screen/watch_frames.hpp"
#include "screen/watch_playback.hpp"
#include "service/api_messages.hpp"
#include "util/clock.hpp"

namespace yurn::screen {

inline constexpr std::chrono::seconds watch_video_watchdog{15};

inline constexpr const char* watch_second_track_text = "Unexpected second screen track.";
inline constexpr const char* watch_ended_text = "Screen sharing ended or disconnected. Start again to reconnect.";
inline constexpr const char* watch_view_refused_text = "Screen view change was not authorized. Try Watch screen again.";
inline constexpr const char* watch_no_video_text = "Screen preview stopped receiving video. Try Watch screen again.";
inline constexpr const char* shared_audio_playing_text = "Shared audio";
inline constexpr const char* shared_audio_subscription_failed_text =
    "Shared audio subscription failed. Hide and watch again to retry.";

// How a watch ended: with a text for the status, or quietly (the share generation moved).
struct WatchEnd {
    std::string text;
    bool quiet = false;

    bool operator==(const WatchEnd&) const = default;
};

// "Shared audio output failed: " + reason + ". Hide and watch again to retry.", the reason's own
// full stop not doubled.
std::string shared_audio_output_failed_text(std::string_view reason);

// The requested size by view and the source's orientation.
FrameSize watch_target_size(bool full_view, bool portrait);

struct WatchInputs {
    std::shared_ptr<rtc::Room> room;
    std::string yurn_id;
    Share share;
    std::string intent_id;
    std::optional<std::string> audio_track_id;  // from the create answer
    std::shared_ptr<ScreenController::Shared> screen;
    // The share generation the session started under.
    std::uint64_t generation = 0;
    // The runtime the video tasks run on.
    boost::asio::any_io_executor executor;
    const Clock* clock = &system_clock();
    // Sends a view request made with the given request id; its answer comes to on_view_reply.
    std::function<void(MediaRequest)> send_request;
    std::function<std::uint64_t()> next_request_id;
    // The watched share's sound; engine_watch_audio unless a test gives its own.
    WatchAudioFactory audio = [] { return engine_watch_audio(); };
};

class WatchSession {
public:
    explicit WatchSession(WatchInputs inputs);
    ~WatchSession();
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    // Right after the viewer's connection is confirmed: the initial subscription; the live phase
    // (and its watchdog) begins.
    void start();
    std::optional<WatchEnd> on_room_event(const rtc::RoomEvent& event);
    // The view change, the shared-sound upkeep and the video watchdog: tick() is the two steps
    // below in their order.
    std::optional<WatchEnd> tick();
    std::optional<WatchEnd> view_change();
    std::optional<WatchEnd> upkeep();
    // True when the answer was to this watch's view request.
    bool owns_reply(std::uint64_t request_id) const { return view_request_ && view_request_->id == request_id; }
    std::optional<WatchEnd> on_view_reply(const MediaReply& reply);
    // The share's audio track id from a status poll's answer (a text of 1 to 128 bytes, else none).
    void set_audio_track_id(std::optional<std::string> id);

    // The ordered shutdown's parts: the video tasks end, then the sound.
    void stop_video();
    // True when the sound's worker confirmed the switch-off (or there was no sound).
    bool stop_playback();

    // For tests.
    bool full_view() const { return full_view_; }
    FrameSize target_size() const { return target_; }
    bool audio_failed() const { return audio_failed_; }
    const std::optional<std::string>& playing_audio_track() const { return playing_audio_; }
    bool has_playback() const { return playback_ != nullptr; }
    std::size_t video_tasks() const { return videos_.size(); }

private:
    struct ViewRequest {
        std::uint64_t id = 0;
        bool full = false;
    };

    bool is_sharer(const std::string& identity) const { return identity == sharer_identity_; }
    // The sharer's video track with the share's track id; another participant's or another video
    // track coming and going leaves the watch alone.
    bool is_watched_track(const std::string& identity, const std::string& sid) const {
        return is_sharer(identity) && sid == in_.share.track_id.value_or(std::string());
    }
    bool is_watched_video(const std::string& identity, const rtc::TrackPublication& publication) const;
    bool is_watched_audio(const std::string& identity, const rtc::TrackPublication& publication) const;
    void subscribe_watched_video(const std::string& identity, const rtc::TrackPublication& publication);
    void subscribe_all_videos();
    void subscribe_watched_audio();
    // Unsubscribes every audio publication but `keep`.
    void unsubscribe_audio(const std::optional<std::string>& keep);
    void audio_failure(const std::string& text);
    void set_text(std::string text, std::optional<bool> shared_audio);
    void clear_shared_audio();
    std::optional<rtc::TrackKind> kind_of(const std::string& sid) const;

    std::optional<WatchEnd> on_subscribed(const rtc::TrackSubscribed& event);
    std::optional<WatchEnd> view_step();
    std::optional<WatchEnd> audio_step();
    std::optional<WatchEnd> watchdog();
    bool source_portrait() const;
    std::optional<WatchEnd> end(std::string text);

    WatchInputs in_;
    const std::string sharer_identity_;
    std::shared_ptr<std::atomic<bool>> shared_full_view_ = std::make_shared<std::atomic<bool>>(false);
    bool full_view_ = false;
    std::uint64_t view_sequence_ = 0;
    FrameSize target_{1280, 720};
    std::optional<ViewRequest> view_request_;
    std::optional<std::string> audio_track_id_;
    std::optional<std::string> playing_audio_;
    // Audio publications asked for and not answered, so a pending subscription is not torn down
    // and asked for again on every tick.
    std::set<std::string> audio_requested_;
    bool audio_failed_ = false;
    std::unique_ptr<ScreenPlayback> playback_;
    std::vector<std::shared_ptr<WatchedVideo>> videos_;
    std::map<std::string, rtc::TrackKind> kinds_;
    std::chrono::steady_clock::time_point live_since_{};
};

}  // namespace yurn::screen
