#include "screen/watch_session.hpp"

#include <type_traits>
#include <utility>

#include "service/media_api.hpp"

namespace yurn::screen {

namespace {

const std::string* text_field(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

std::string shared_audio_output_failed_text(std::string_view reason) {
    if (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
    std::string text = "Shared audio output failed: ";
    text += reason;
    text += ". Hide and watch again to retry.";
    return text;
}

FrameSize watch_target_size(bool full_view, bool portrait) {
    FrameSize size = full_view ? FrameSize{1920, 1080} : FrameSize{1280, 720};
    if (portrait) std::swap(size.width, size.height);
    return size;
}

WatchSession::WatchSession(WatchInputs inputs)
    : in_(std::move(inputs)), sharer_identity_("screen." + in_.share.share_id), audio_track_id_(in_.audio_track_id) {}

WatchSession::~WatchSession() { stop_video(); }

void WatchSession::start() {
    live_since_ = in_.clock->now();
    for (const rtc::RemoteParticipant& participant : in_.room->remote_participants())
        for (const rtc::TrackPublication& publication : participant.tracks) {
            kinds_[publication.sid] = publication.kind;
            subscribe_watched_video(participant.identity, publication);
        }
}

bool WatchSession::is_watched_video(const std::string& identity, const rtc::TrackPublication& publication) const {
    // A share without a track id matches only a publication without one.
    const std::string& wanted = in_.share.track_id ? *in_.share.track_id : std::string();
    return is_sharer(identity) && publication.kind == rtc::TrackKind::Video &&
           publication.source == rtc::TrackSource::ScreenShare && publication.sid == wanted;
}

bool WatchSession::is_watched_audio(const std::string& identity, const rtc::TrackPublication& publication) const {
    return audio_track_id_ && is_sharer(identity) && publication.kind == rtc::TrackKind::Audio &&
           publication.source == rtc::TrackSource::ScreenShareAudio && publication.sid == *audio_track_id_;
}

void WatchSession::subscribe_watched_video(const std::string& identity, const rtc::TrackPublication& publication) {
    if (!is_watched_video(identity, publication)) return;
    (void)in_.room->set_subscribed(publication.sid, true);
    (void)in_.room->set_video_dimensions(publication.sid, target_.width, target_.height);
}

void WatchSession::subscribe_all_videos() {
    for (const rtc::RemoteParticipant& participant : in_.room->remote_participants())
        for (const rtc::TrackPublication& publication : participant.tracks)
            subscribe_watched_video(participant.identity, publication);
}

void WatchSession::subscribe_watched_audio() {
    for (const rtc::RemoteParticipant& participant : in_.room->remote_participants())
        for (const rtc::TrackPublication& publication : participant.tracks) {
            if (!is_watched_audio(participant.identity, publication)) continue;
            if (playing_audio_ == publication.sid || audio_requested_.count(publication.sid)) continue;
            if (in_.room->set_subscribed(publication.sid, true)) audio_requested_.insert(publication.sid);
        }
}

void WatchSession::unsubscribe_audio(const std::optional<std::string>& keep) {
    for (const rtc::RemoteParticipant& participant : in_.room->remote_participants())
        for (const rtc::TrackPublication& publication : participant.tracks) {
            if (publication.kind != rtc::TrackKind::Audio || publication.sid == keep) continue;
            audio_requested_.erase(publication.sid);
            (void)in_.room->set_subscribed(publication.sid, false);
        }
}

std::optional<rtc::TrackKind> WatchSession::kind_of(const std::string& sid) const {
    if (const auto found = kinds_.find(sid); found != kinds_.end()) return found->second;
    return std::nullopt;
}

void WatchSession::set_text(std::string text, std::optional<bool> shared_audio) {
    write_screen_status(*in_.screen, [&](ScreenStatus& status) {
        status.status = std::move(text);
        if (shared_audio) status.shared_audio = *shared_audio;
    });
}

void WatchSession::clear_shared_audio() {
    write_screen_status(*in_.screen, [](ScreenStatus& status) { status.shared_audio = false; });
}

std::optional<WatchEnd> WatchSession::end(std::string text) {
    if (in_.screen->generation.load() != in_.generation) return WatchEnd{{}, true};
    return WatchEnd{std::move(text), false};
}

std::optional<WatchEnd> WatchSession::on_subscribed(const rtc::TrackSubscribed& event) {
    const rtc::TrackPublication& publication = event.publication;
    kinds_[publication.sid] = publication.kind;
    if (publication.kind == rtc::TrackKind::Video) {
        if (!is_watched_video(event.participant_identity, publication)) return std::nullopt;
        if (!videos_.empty()) return end(watch_second_track_text);
        WatchedFrameTarget target;
        target.screen = in_.screen;
        target.generation = in_.generation;
        target.full_view = shared_full_view_;
        target.clock = in_.clock;
        auto video = WatchedVideo::start(in_.executor, event.track, std::move(target));
        if (!video) return end(watch_ended_text);
        videos_.push_back(std::move(*video));
        return std::nullopt;
    }
    audio_requested_.erase(publication.sid);
    if (!audio_failed_ && is_watched_audio(event.participant_identity, publication)) {
        if (playback_) {
            playback_->worker->play(event.track);
            playing_audio_ = publication.sid;
            set_text(shared_audio_playing_text, true);
        }
        return std::nullopt;
    }
    (void)in_.room->set_subscribed(publication.sid, false);
    return std::nullopt;
}

std::optional<WatchEnd> WatchSession::on_room_event(const rtc::RoomEvent& event) {
    return std::visit(
        [&](const auto& e) -> std::optional<WatchEnd> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, rtc::TrackSubscribed>) {
                return on_subscribed(e);
            } else if constexpr (std::is_same_v<E, rtc::TrackUnsubscribed>) {
                const std::optional<rtc::TrackKind> kind = kind_of(e.track_sid);
                if (kind == rtc::TrackKind::Video && is_watched_track(e.participant_identity, e.track_sid))
                    return end(watch_ended_text);
                if (kind == rtc::TrackKind::Audio) {
                    audio_requested_.erase(e.track_sid);
                    if (playing_audio_ == e.track_sid) {
                        if (playback_) playback_->worker->remove();
                        playing_audio_.reset();
                        clear_shared_audio();
                    }
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, rtc::TrackSubscriptionFailed>) {
                audio_requested_.erase(e.track_sid);
                if (audio_track_id_ && e.track_sid == *audio_track_id_) {
                    audio_failure(shared_audio_subscription_failed_text);
                    return std::nullopt;
                }
                return end(watch_ended_text);
            } else if constexpr (std::is_same_v<E, rtc::TrackPublished>) {
                kinds_[e.publication.sid] = e.publication.kind;
                subscribe_watched_video(e.participant_identity, e.publication);
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, rtc::TrackUnpublished>) {
                const std::optional<rtc::TrackKind> kind = kind_of(e.track_sid);
                kinds_.erase(e.track_sid);
                if (kind == rtc::TrackKind::Video && is_watched_track(e.participant_identity, e.track_sid))
                    return end(watch_ended_text);
                if (kind == rtc::TrackKind::Audio) {
                    audio_requested_.erase(e.track_sid);
                    if (playing_audio_ == e.track_sid && playback_) playback_->worker->remove();
                    if (playing_audio_ == e.track_sid) playing_audio_.reset();
                    if (audio_track_id_ == e.track_sid) {
                        audio_track_id_.reset();
                        playing_audio_.reset();
                        clear_shared_audio();
                    }
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, rtc::ParticipantConnected>) {
                for (const rtc::TrackPublication& publication : e.participant.tracks)
                    kinds_[publication.sid] = publication.kind;
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, rtc::ParticipantDisconnected>) {
                // The sharer leaving takes its tracks with it, whatever the client reported first.
                if (is_sharer(e.identity)) return end(watch_ended_text);
                return std::nullopt;
            } else {
                // Connection changes are the owning session's.
                return std::nullopt;
            }
        },
        event);
}

void WatchSession::audio_failure(const std::string& text) {
    audio_failed_ = true;
    if (playback_) {
        playback_->worker->remove();
        playback_->worker->switch_off();
    }
    playing_audio_.reset();
    unsubscribe_audio(std::nullopt);
    set_text(text, false);
}

void WatchSession::set_audio_track_id(std::optional<std::string> id) {
    if (id && (id->empty() || id->size() > 128)) id.reset();
    audio_track_id_ = std::move(id);
}

bool WatchSession::source_portrait() const {
    std::lock_guard lock(in_.screen->status_mutex);
    const auto& frame = in_.screen->status.latest_frame;
    return frame && frame->height > frame->width;
}

std::optional<WatchEnd> WatchSession::view_step() {
    const bool wanted = in_.screen->detached.load();
    if (!view_request_ && wanted != full_view_) {
        ++view_sequence_;
        const std::uint64_t id = in_.next_request_id();
        view_request_ = ViewRequest{id, wanted};
        in_.send_request(set_screen_view(id, in_.intent_id, view_sequence_, wanted));
        return std::nullopt;  // the answer continues the change
    }
    const FrameSize target = watch_target_size(full_view_, source_portrait());
    if (target != target_) {
        target_ = target;
        subscribe_all_videos();
    }
    return std::nullopt;
}

std::optional<WatchEnd> WatchSession::on_view_reply(const MediaReply& reply) {
    if (!owns_reply(reply.id)) return std::nullopt;
    const ViewRequest asked = *view_request_;
    view_request_.reset();
    if (in_.screen->generation.load() != in_.generation) return WatchEnd{{}, true};
    const std::string* intent = text_field(reply.body, "intent_id");
    const std::string* yurn = text_field(reply.body, "yurn_id");
    const std::string* state = text_field(reply.body, "state");
    const std::string* mode = text_field(reply.body, "view_mode");
    const std::string* share = text_field(reply.body, "share_id");
    const bool connected = intent && *intent == in_.intent_id && yurn && *yurn == in_.yurn_id && state &&
                           *state == "connected";
    if (reply.status != 200 || !connected || !mode || *mode != (asked.full ? "full" : "preview") || !share ||
        *share != in_.share.share_id)
        return end(watch_view_refused_text);
    full_view_ = asked.full;
    if (in_.screen->detached.load() != asked.full) {
        // Changed again while the request was under way: the next tick asks once more.
        shared_full_view_->store(false);
        return std::nullopt;
    }
    shared_full_view_->store(asked.full);
    const FrameSize target = watch_target_size(full_view_, source_portrait());
    if (target != target_) {
        target_ = target;
        subscribe_all_videos();
    }
    return std::nullopt;
}

std::optional<WatchEnd> WatchSession::audio_step() {
    if (audio_track_id_ != playing_audio_) {
        if (playing_audio_ && playback_) playback_->worker->remove();
        playing_audio_.reset();
        unsubscribe_audio(audio_track_id_);
    }
    if (!audio_track_id_) {
        if (playback_) {
            (void)stop_screen_playback(*playback_);
            playback_.reset();
        }
        return std::nullopt;
    }
    if (audio_failed_) return std::nullopt;
    const std::shared_ptr<const std::atomic<std::uint64_t>> cell(in_.screen, &in_.screen->generation);
    Status applied = apply_screen_playback(playback_, shared_audio_settings(*in_.screen), in_.audio, cell,
                                           in_.generation);
    if (!applied) {
        audio_failure(shared_audio_output_failed_text(applied.error()));
        return std::nullopt;
    }
    subscribe_watched_audio();
    return std::nullopt;
}

std::optional<WatchEnd> WatchSession::watchdog() {
    const auto now = in_.clock->now();
    std::lock_guard lock(in_.screen->status_mutex);
    const auto& frame = in_.screen->status.latest_frame;
    const bool silent = frame ? now - frame->made > watch_video_watchdog : now - live_since_ > watch_video_watchdog;
    if (!silent) return std::nullopt;
    if (in_.screen->generation.load() != in_.generation) return WatchEnd{{}, true};
    return WatchEnd{watch_no_video_text, false};
}

std::optional<WatchEnd> WatchSession::tick() {
    if (auto ended = view_change()) return ended;
    return upkeep();
}

std::optional<WatchEnd> WatchSession::view_change() {
    if (in_.screen->generation.load() != in_.generation) return WatchEnd{{}, true};
    return view_step();
}

std::optional<WatchEnd> WatchSession::upkeep() {
    if (in_.screen->generation.load() != in_.generation) return WatchEnd{{}, true};
    if (auto ended = audio_step()) return ended;
    return watchdog();
}

void WatchSession::stop_video() {
    for (const auto& video : videos_) video->stop();
    videos_.clear();
}

bool WatchSession::stop_playback() {
    if (!playback_) return true;
    const bool confirmed = stop_screen_playback(*playback_);
    playback_.reset();
    return confirmed;
}

}  // namespace yurn::screen
