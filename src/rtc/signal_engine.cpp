#include "rtc/signal_engine.hpp"

#include <algorithm>
#include <utility>

#include "rtc/livekit_signal.pb.h"

namespace yurn::rtc {

namespace pb = yurn::signal;

namespace {

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

TrackSource from_pb(pb::TrackSource s) {
    switch (s) {
        case pb::CAMERA: return TrackSource::Camera;
        case pb::MICROPHONE: return TrackSource::Microphone;
        case pb::SCREEN_SHARE: return TrackSource::ScreenShare;
        case pb::SCREEN_SHARE_AUDIO: return TrackSource::ScreenShareAudio;
        default: return TrackSource::Unknown;
    }
}

pb::TrackSource to_pb(TrackSource s) {
    switch (s) {
        case TrackSource::Camera: return pb::CAMERA;
        case TrackSource::Microphone: return pb::MICROPHONE;
        case TrackSource::ScreenShare: return pb::SCREEN_SHARE;
        case TrackSource::ScreenShareAudio: return pb::SCREEN_SHARE_AUDIO;
        case TrackSource::Unknown: break;
    }
    return pb::UNKNOWN;
}

// Nothing for a data track or a malformed one: callers never see those.
std::optional<TrackPublication> from_pb(const pb::TrackInfo& t) {
    if (!has_prefix(t.sid(), "TR_") || (t.type() != pb::AUDIO && t.type() != pb::VIDEO)) return std::nullopt;
    TrackPublication p;
    p.sid = t.sid();
    p.name = t.name();
    p.kind = t.type() == pb::AUDIO ? TrackKind::Audio : TrackKind::Video;
    p.source = from_pb(t.source());
    p.muted = t.muted();
    p.mime_type = t.mime_type();
    p.width = t.width();
    p.height = t.height();
    return p;
}

RemoteParticipant from_pb(const pb::ParticipantInfo& info) {
    RemoteParticipant p;
    p.sid = info.sid();
    p.identity = info.identity();
    for (const auto& t : info.tracks())
        if (auto pub = from_pb(t)) p.tracks.push_back(std::move(*pub));
    return p;
}

std::string serialise(const pb::SignalRequest& request) { return request.SerializeAsString(); }

}  // namespace

SignalEngine::SignalEngine(Clock::time_point start, std::chrono::milliseconds join_timeout, bool reconnects)
    : join_deadline_(start + join_timeout), join_timeout_(join_timeout), reconnects_(reconnects) {}

void SignalEngine::send(const std::string& bytes) {
    // A fresh join starts a new session: requests of the old one would mislead the server.
    if (state_ == State::Ended || (state_ == State::Reconnecting && attempt_full_)) return;
    outgoing_.push_back(bytes);
}

void SignalEngine::end(DisconnectCause cause, std::string text) {
    if (state_ == State::Ended) return;
    state_ = State::Ended;
    actions_.emplace_back(SignalEnded{cause, std::move(text)});
}

void SignalEngine::fail(DisconnectCause cause, std::string text) { end(cause, std::move(text)); }

void SignalEngine::on_frame(std::string_view bytes, Clock::time_point now) {
    if (state_ == State::Ended) return;
    if (bytes.size() > kSignalFrameLimit) {
        end(DisconnectCause::ProtocolError, "The media server sent an oversized message.");
        return;
    }
    pb::SignalResponse response;
    if (!response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        end(DisconnectCause::ProtocolError, "The media server sent a malformed message.");
        return;
    }
    last_heard_ = now;

    if (state_ == State::Joining) {
        // Anything before the join answer has no room to apply to.
        if (response.message_case() != pb::SignalResponse::kJoin) {
            ++ignored_;
            return;
        }
        accept_join(&response.join(), now, false);
        return;
    }

    if (state_ == State::Reconnecting) {
        if (!attempt_deadline_) {
            ++ignored_;  // no attempt is open: a late frame of the old socket
            return;
        }
        if (response.message_case() == pb::SignalResponse::kLeave) {
            if (response.leave().action() == pb::LeaveRequest::DISCONNECT) {
                end(DisconnectCause::ServerLeave, "The media server ended the connection.");
            } else {
                // A resume the server cannot take: join afresh.
                attempt_deadline_.reset();
                actions_.emplace_back(ReconnectNeeded{true});
            }
            return;
        }
        if (!attempt_full_ && response.message_case() == pb::SignalResponse::kReconnect) {
            attempt_deadline_.reset();
            state_ = State::Joined;
            actions_.emplace_back(Resumed{});
            actions_.emplace_back(SignalEvent{Reconnected{}});
            send_ping(now);
            return;
        }
        if (attempt_full_ && response.message_case() == pb::SignalResponse::kJoin) {
            accept_join(&response.join(), now, true);
            return;
        }
        ++ignored_;
        return;
    }

    switch (response.message_case()) {
        case pb::SignalResponse::kAnswer:
            actions_.emplace_back(RemoteDescription{SignalTarget::Publisher, response.answer().type(), response.answer().sdp()});
            break;
        case pb::SignalResponse::kOffer:
            actions_.emplace_back(RemoteDescription{SignalTarget::Subscriber, response.offer().type(), response.offer().sdp()});
            break;
        case pb::SignalResponse::kTrickle:
            actions_.emplace_back(RemoteCandidate{
                response.trickle().target() == pb::SUBSCRIBER ? SignalTarget::Subscriber : SignalTarget::Publisher,
                response.trickle().candidateinit()});
            break;
        case pb::SignalResponse::kUpdate:
            apply_participants(&response.update().participants(), false);
            actions_.emplace_back(ParticipantsChanged{});
            break;
        case pb::SignalResponse::kTrackPublished: {
            auto track = from_pb(response.track_published().track());
            if (track)
                actions_.emplace_back(PublishAnswered{response.track_published().cid(), std::move(track), ""});
            else
                actions_.emplace_back(PublishAnswered{response.track_published().cid(), std::nullopt,
                                                      "The media server answered the publication without a track."});
            break;
        }
        case pb::SignalResponse::kRequestResponse: {
            const auto& r = response.request_response();
            if (r.reason() != pb::RequestResponse::OK && r.request_case() == pb::RequestResponse::kAddTrack)
                actions_.emplace_back(PublishAnswered{r.add_track().cid(), std::nullopt, "The media server refused the publication."});
            else
                ++ignored_;
            break;
        }
        case pb::SignalResponse::kLeave: {
            const auto reason = response.leave().reason();
            const auto action = response.leave().action();
            if (reason == pb::DUPLICATE_IDENTITY)
                end(DisconnectCause::DuplicateIdentity, "Another connection joined the media room with this identity.");
            else if (action == pb::LeaveRequest::RESUME || action == pb::LeaveRequest::RECONNECT)
                start_reconnect(action == pb::LeaveRequest::RECONNECT, DisconnectCause::ServerLeave,
                                "The media server ended the connection.");
            else
                end(DisconnectCause::ServerLeave, "The media server ended the connection.");
            break;
        }
        case pb::SignalResponse::kMute:
            actions_.emplace_back(ServerMute{response.mute().sid(), response.mute().muted()});
            break;
        case pb::SignalResponse::kTrackUnpublished:
            actions_.emplace_back(SignalEvent{LocalTrackUnpublished{response.track_unpublished().track_sid()}});
            break;
        case pb::SignalResponse::kSubscriptionResponse: {
            const auto& r = response.subscription_response();
            auto found = find_remote_track(r.track_sid());
            actions_.emplace_back(SignalEvent{TrackSubscriptionFailed{
                found ? found->first : std::string(), r.track_sid(),
                r.err() == pb::SE_CODEC_UNSUPPORTED ? "The track's codec is not supported." : "The track was not found."}});
            break;
        }
        case pb::SignalResponse::kSubscribedQualityUpdate: {
            const auto& u = response.subscribed_quality_update();
            SubscribedQualities q{u.track_sid(), {}};
            auto apply = [&](const auto& qualities) {
                for (const auto& quality : qualities)
                    if (quality.quality() >= pb::LOW && quality.quality() <= pb::HIGH)
                        q.enabled[static_cast<std::size_t>(quality.quality())] = quality.enabled();
            };
            // Newer servers name the codec; one codec is all we publish.
            if (u.subscribed_qualities_size() > 0)
                apply(u.subscribed_qualities());
            else if (u.subscribed_codecs_size() > 0)
                apply(u.subscribed_codecs(0).qualities());
            actions_.emplace_back(std::move(q));
            break;
        }
        case pb::SignalResponse::kPong:
        case pb::SignalResponse::kPongResp:
            break;
        default:
            // Kinds we do not use (speaker updates, quality, a refreshed token...) are skipped.
            ++ignored_;
            break;
    }
}

void SignalEngine::accept_join(const void* join, Clock::time_point now, bool rejoin) {
    const pb::JoinResponse& j = *static_cast<const pb::JoinResponse*>(join);
    const int protocol = j.server_info().protocol();
    if (protocol != 0 && protocol < kMinServerProtocol) {
        end(DisconnectCause::ProtocolError, "The media server speaks an unsupported protocol version.");
        return;
    }
    if (!has_prefix(j.participant().sid(), "PA_") || j.ping_interval() <= 0 || j.ping_timeout() <= 0) {
        end(DisconnectCause::ProtocolError, "The media server sent an incomplete join answer.");
        return;
    }
    JoinInfo info;
    info.room_name = j.room().name();
    info.room_sid = j.room().sid();
    info.participant_sid = j.participant().sid();
    info.identity = j.participant().identity();
    for (const auto& s : j.ice_servers()) {
        IceServer server;
        server.urls.assign(s.urls().begin(), s.urls().end());
        server.username = s.username();
        server.credential = s.credential();
        info.ice_servers.push_back(std::move(server));
    }
    info.subscriber_primary = j.subscriber_primary();
    info.force_relay = j.client_configuration().force_relay() == pb::ENABLED;
    info.ping_interval = std::chrono::seconds(j.ping_interval());
    info.ping_timeout = std::chrono::seconds(j.ping_timeout());
    join_ = info;
    state_ = State::Joined;
    attempt_deadline_.reset();
    last_heard_ = now;
    if (!rejoin) {
        for (const auto& p : j.other_participants()) {
            if (!has_prefix(p.sid(), "PA_") || p.sid() == info.participant_sid) continue;
            if (p.state() == pb::ParticipantInfo::DISCONNECTED) continue;
            participants_[p.sid()] = from_pb(p);
        }
        actions_.emplace_back(JoinAccepted{std::move(info)});
    } else {
        // The room drops the old session first; then the others as this join finds them: those
        // gone leave, those new arrive, and changed track lists count as an update.
        actions_.emplace_back(Rejoined{std::move(info)});
        google::protobuf::RepeatedPtrField<pb::ParticipantInfo> now_there = j.other_participants();
        for (const auto& [sid, known] : participants_) {
            const bool stays = std::any_of(now_there.begin(), now_there.end(), [&](const auto& p) {
                return p.sid() == sid && p.state() != pb::ParticipantInfo::DISCONNECTED;
            });
            if (stays) continue;
            pb::ParticipantInfo gone;
            gone.set_sid(sid);
            gone.set_state(pb::ParticipantInfo::DISCONNECTED);
            *now_there.Add() = gone;
        }
        apply_participants(&now_there, true);
        actions_.emplace_back(SignalEvent{Reconnected{}});
    }
    send_ping(now);
}

void SignalEngine::start_reconnect(bool full, DisconnectCause cause, std::string text) {
    if (!reconnects_) {
        end(cause, std::move(text));
        return;
    }
    state_ = State::Reconnecting;
    attempt_deadline_.reset();
    attempt_full_ = full;
    lost_cause_ = cause;
    lost_text_ = std::move(text);
    outgoing_.clear();  // what the old socket did not take is the old session's
    actions_.emplace_back(SignalEvent{Reconnecting{}});
    actions_.emplace_back(ReconnectNeeded{full});
}

void SignalEngine::reconnect_opened(bool full, Clock::time_point now) {
    if (state_ != State::Reconnecting) return;
    attempt_full_ = full;
    attempt_deadline_ = now + join_timeout_;
    if (full) outgoing_.clear();
}

void SignalEngine::reconnect_unopened() {
    if (state_ != State::Reconnecting) return;
    attempt_deadline_.reset();
    actions_.emplace_back(ReconnectNeeded{true});
}

void SignalEngine::give_up() {
    if (state_ == State::Reconnecting) end(lost_cause_, lost_text_);
}

void SignalEngine::send_sync_state(std::string_view subscriber_answer, std::string_view publisher_offer,
                                   const std::vector<std::string>& subscribed, const std::vector<std::string>& published) {
    pb::SignalRequest r;
    auto* sync = r.mutable_sync_state();
    if (!subscriber_answer.empty()) {
        sync->mutable_answer()->set_type("answer");
        sync->mutable_answer()->set_sdp(std::string(subscriber_answer));
    }
    if (!publisher_offer.empty()) {
        sync->mutable_offer()->set_type("offer");
        sync->mutable_offer()->set_sdp(std::string(publisher_offer));
    }
    sync->mutable_subscription()->set_subscribe(true);
    for (const auto& sid : subscribed) sync->mutable_subscription()->add_track_sids(sid);
    for (const auto& sid : published) sync->add_publish_tracks()->mutable_track()->set_sid(sid);
    send(serialise(r));
}

void SignalEngine::apply_participants(const void* field, bool from_join) {
    (void)from_join;
    const auto& list = *static_cast<const google::protobuf::RepeatedPtrField<pb::ParticipantInfo>*>(field);
    for (const auto& info : list) {
        if (!has_prefix(info.sid(), "PA_") || (join_ && info.sid() == join_->participant_sid)) continue;
        auto known = participants_.find(info.sid());
        if (info.state() == pb::ParticipantInfo::DISCONNECTED) {
            if (known == participants_.end()) continue;
            const RemoteParticipant gone = std::move(known->second);
            participants_.erase(known);
            for (const auto& t : gone.tracks) actions_.emplace_back(SignalEvent{TrackUnpublished{gone.identity, t.sid}});
            actions_.emplace_back(SignalEvent{ParticipantDisconnected{gone.identity}});
            continue;
        }
        RemoteParticipant now = from_pb(info);
        if (known == participants_.end()) {
            participants_[info.sid()] = now;
            actions_.emplace_back(SignalEvent{ParticipantConnected{now}});
            for (const auto& t : now.tracks) actions_.emplace_back(SignalEvent{TrackPublished{now.identity, t}});
            continue;
        }
        // Every update carries the whole track list: a missing track was unpublished.
        const RemoteParticipant before = std::move(known->second);
        known->second = now;
        for (const auto& t : before.tracks)
            if (std::none_of(now.tracks.begin(), now.tracks.end(), [&](const auto& n) { return n.sid == t.sid; }))
                actions_.emplace_back(SignalEvent{TrackUnpublished{now.identity, t.sid}});
        for (const auto& t : now.tracks)
            if (std::none_of(before.tracks.begin(), before.tracks.end(), [&](const auto& b) { return b.sid == t.sid; }))
                actions_.emplace_back(SignalEvent{TrackPublished{now.identity, t}});
    }
}

void SignalEngine::on_socket_closed(std::string_view why) {
    (void)why;  // a transport's words may name the URL: never shown
    if (leaving_) {
        end(DisconnectCause::ClientInitiated, "The room was closed.");
    } else if (state_ == State::Joined) {
        start_reconnect(false, DisconnectCause::SignalLost, "The connection to the media server was lost.");
    } else if (state_ == State::Reconnecting) {
        // The attempt's socket went: the next attempt joins afresh.
        if (attempt_deadline_) {
            attempt_deadline_.reset();
            actions_.emplace_back(ReconnectNeeded{true});
        }
    } else {
        end(DisconnectCause::SignalLost, "The connection to the media server was lost.");
    }
}

void SignalEngine::tick(Clock::time_point now) {
    if (state_ == State::Joining) {
        if (now >= join_deadline_) end(DisconnectCause::SignalLost, "The media server did not answer the join.");
        return;
    }
    if (state_ == State::Reconnecting) {
        if (attempt_deadline_ && now >= *attempt_deadline_) {
            attempt_deadline_.reset();
            actions_.emplace_back(ReconnectNeeded{true});
        }
        return;
    }
    if (state_ != State::Joined) return;
    if (now - last_heard_ > join_->ping_timeout) {
        start_reconnect(false, DisconnectCause::PingTimeout, "The media server stopped answering.");
        return;
    }
    if (now >= next_ping_) send_ping(now);
}

std::optional<SignalEngine::Clock::time_point> SignalEngine::next_due() const {
    switch (state_) {
        case State::Joining: return join_deadline_;
        case State::Reconnecting: return attempt_deadline_;
        case State::Joined: return std::min<Clock::time_point>(next_ping_, last_heard_ + join_->ping_timeout);
        case State::Ended: break;
    }
    return std::nullopt;
}

void SignalEngine::send_ping(Clock::time_point now) {
    pb::SignalRequest r;
    r.mutable_ping_req()->set_timestamp(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    send(serialise(r));
    next_ping_ = now + join_->ping_interval;
}

void SignalEngine::send_offer(std::string_view sdp) {
    pb::SignalRequest r;
    r.mutable_offer()->set_type("offer");
    r.mutable_offer()->set_sdp(std::string(sdp));
    send(serialise(r));
}

void SignalEngine::send_answer(std::string_view sdp) {
    pb::SignalRequest r;
    r.mutable_answer()->set_type("answer");
    r.mutable_answer()->set_sdp(std::string(sdp));
    send(serialise(r));
}

void SignalEngine::send_candidate(SignalTarget target, std::string_view candidate_json) {
    pb::SignalRequest r;
    r.mutable_trickle()->set_candidateinit(std::string(candidate_json));
    r.mutable_trickle()->set_target(target == SignalTarget::Subscriber ? pb::SUBSCRIBER : pb::PUBLISHER);
    send(serialise(r));
}

void SignalEngine::add_track(const AddTrack& track) {
    pb::SignalRequest r;
    auto* a = r.mutable_add_track();
    a->set_cid(track.cid);
    a->set_name(track.name);
    a->set_type(track.kind == TrackKind::Audio ? pb::AUDIO : pb::VIDEO);
    a->set_source(to_pb(track.source));
    a->set_width(track.width);
    a->set_height(track.height);
    a->set_muted(track.muted);
    a->set_stream(track.stream);
    if (track.kind == TrackKind::Audio) {
        a->set_disable_dtx(!track.dtx);
        a->set_disable_red(!track.red);
        if (!track.dtx) a->add_audio_features(pb::TF_NO_DTX);
    } else {
        // Layers from the smallest up: LOW, MEDIUM, then HIGH for the full size.
        const std::size_t n = track.layers.size();
        for (std::size_t i = 0; i < n; ++i) {
            auto* layer = a->add_layers();
            const std::size_t from_top = n - 1 - i;
            layer->set_quality(from_top == 0 ? pb::HIGH : (from_top == 1 ? pb::MEDIUM : pb::LOW));
            layer->set_width(track.layers[i].width);
            layer->set_height(track.layers[i].height);
            layer->set_bitrate(track.layers[i].max_bitrate);
        }
        auto* codec = a->add_simulcast_codecs();
        codec->set_codec(track.codec == VideoCodec::H264 ? "h264" : "vp8");
        codec->set_cid(track.cid);
        for (const auto& layer : a->layers()) *codec->add_layers() = layer;
    }
    send(serialise(r));
}

void SignalEngine::set_muted(std::string_view track_sid, bool muted) {
    pb::SignalRequest r;
    r.mutable_mute()->set_sid(std::string(track_sid));
    r.mutable_mute()->set_muted(muted);
    send(serialise(r));
}

void SignalEngine::set_subscribed(std::string_view track_sid, bool subscribed) {
    pb::SignalRequest r;
    auto* s = r.mutable_subscription();
    s->add_track_sids(std::string(track_sid));
    s->set_subscribe(subscribed);
    for (const auto& [sid, p] : participants_)
        if (std::any_of(p.tracks.begin(), p.tracks.end(), [&](const auto& t) { return t.sid == track_sid; })) {
            auto* pt = s->add_participant_tracks();
            pt->set_participant_sid(sid);
            pt->add_track_sids(std::string(track_sid));
        }
    send(serialise(r));
}

void SignalEngine::set_track_dimensions(std::string_view track_sid, std::uint32_t width, std::uint32_t height) {
    pb::SignalRequest r;
    auto* s = r.mutable_track_setting();
    s->add_track_sids(std::string(track_sid));
    s->set_width(width);
    s->set_height(height);
    send(serialise(r));
}

void SignalEngine::leave() {
    if (state_ == State::Ended) return;
    leaving_ = true;
    pb::SignalRequest r;
    r.mutable_leave()->set_reason(pb::CLIENT_INITIATED);
    r.mutable_leave()->set_action(pb::LeaveRequest::DISCONNECT);
    send(serialise(r));
    end(DisconnectCause::ClientInitiated, "The room was closed.");
}

std::vector<std::string> SignalEngine::take_outgoing() { return std::exchange(outgoing_, {}); }
std::vector<SignalAction> SignalEngine::take_actions() { return std::exchange(actions_, {}); }

std::optional<std::pair<std::string, TrackPublication>> SignalEngine::find_remote_track(std::string_view track_sid) const {
    for (const auto& [sid, p] : participants_)
        for (const auto& t : p.tracks)
            if (t.sid == track_sid) return std::pair{p.identity, t};
    return std::nullopt;
}

std::optional<std::string> SignalEngine::identity_of(std::string_view participant_sid) const {
    auto it = participants_.find(std::string(participant_sid));
    if (it == participants_.end()) return std::nullopt;
    return it->second.identity;
}

std::vector<RemoteParticipant> SignalEngine::remote_participants() const {
    std::vector<RemoteParticipant> out;
    for (const auto& [sid, p] : participants_) out.push_back(p);
    return out;
}

}  // namespace yurn::rtc
