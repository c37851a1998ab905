#include "rtc/fake_room.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace yurn::rtc {

namespace {

std::string kind_mime(TrackKind kind, VideoCodec codec) {
    if (kind == TrackKind::Audio) return "audio/opus";
    return codec == VideoCodec::H264 ? "video/H264" : "video/VP8";
}

constexpr std::size_t kRecordedSamples = 60 * kRoomSampleRate;

}  // namespace

// ---- gates ----

void FakeGates::hold(FakeOp op) {
    std::lock_guard lock(mutex_);
    kinds_[op].holding = true;
}

void FakeGates::release(FakeOp op) {
    std::deque<std::function<void(std::optional<std::string>)>> held;
    {
        std::lock_guard lock(mutex_);
        auto& kind = kinds_[op];
        kind.holding = false;
        held.swap(kind.held);
    }
    for (auto& work : held) {
        std::optional<std::string> refusal;
        {
            std::lock_guard lock(mutex_);
            auto& refusals = kinds_[op].refusals;
            if (!refusals.empty()) {
                refusal = std::move(refusals.front());
                refusals.pop_front();
            }
        }
        work(std::move(refusal));
    }
}

std::size_t FakeGates::held(FakeOp op) const {
    std::lock_guard lock(mutex_);
    auto it = kinds_.find(op);
    return it == kinds_.end() ? 0 : it->second.held.size();
}

void FakeGates::refuse(FakeOp op, std::string text) {
    std::lock_guard lock(mutex_);
    kinds_[op].refusals.push_back(std::move(text));
}

void FakeGates::run(FakeOp op, std::function<void(std::optional<std::string>)> work) {
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(mutex_);
        auto& kind = kinds_[op];
        if (kind.holding) {
            kind.held.push_back(std::move(work));
            return;
        }
        if (!kind.refusals.empty()) {
            refusal = std::move(kind.refusals.front());
            kind.refusals.pop_front();
        }
    }
    work(std::move(refusal));
}

// ---- room ----

struct FakeRoom::Recorder : AudioFrameSink, VideoFrameSink {
    void on_audio_frame(std::span<const std::int16_t> samples, int, int) override {
        std::lock_guard lock(mutex);
        audio.insert(audio.end(), samples.begin(), samples.end());
        if (audio.size() > kRecordedSamples)
            audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(audio.size() - kRecordedSamples));
    }
    void on_video_frame(const I420Frame&) override {
        std::lock_guard lock(mutex);
        ++video_frames;
    }
    std::mutex mutex;
    std::vector<std::int16_t> audio;
    std::uint64_t video_frames = 0;
};

FakeRoom::FakeRoom(FakeRoomConfig config, RoomOptions options, std::shared_ptr<FakeGates> gates,
                   std::shared_ptr<std::vector<FakeCall>> calls, std::shared_ptr<std::mutex> calls_mutex)
    : config_(std::move(config)),
      options_(options),
      gates_(std::move(gates)),
      calls_(std::move(calls)),
      calls_mutex_(std::move(calls_mutex)) {
    for (const auto& p : config_.participants) remotes_.push_back({p});
    // Tracks already in the room are subscribed at connect, as a real server offers them then.
    if (options_.auto_subscribe) {
        for (const auto& r : remotes_)
            for (const auto& t : r.info.tracks)
                if (auto e = subscribe_locked(r.info.identity, t)) events_->push(std::move(*e));
    }
}

void FakeRoom::record(FakeCall call) {
    std::lock_guard lock(*calls_mutex_);
    calls_->push_back(std::move(call));
}

void FakeRoom::emit(RoomEvent event) { events_->push(std::move(event)); }

std::string FakeRoom::name() const { return config_.room_name; }
std::string FakeRoom::local_identity() const { return config_.local_identity; }

std::vector<LocalPublication> FakeRoom::local_publications() const {
    std::lock_guard lock(mutex_);
    std::vector<LocalPublication> out;
    for (const auto& p : publications_) out.push_back(p.publication);
    return out;
}

std::vector<RemoteParticipant> FakeRoom::remote_participants() const {
    std::lock_guard lock(mutex_);
    std::vector<RemoteParticipant> out;
    for (const auto& r : remotes_) out.push_back(r.info);
    return out;
}

void FakeRoom::publish_track(LocalTrack track, PublishOptions options, Completion<PublishedTrack> done) {
    record({"publish", track.name, std::string(track_source_name(options.source))});
    if ((track.kind == TrackKind::Audio && !track.audio) || (track.kind == TrackKind::Video && !track.video)) {
        done(fail("The track has no source."));
        return;
    }
    auto self = shared_from_this();
    gates_->run(FakeOp::Publish, [self, track = std::move(track), options = std::move(options),
                                  done = std::move(done)](std::optional<std::string> refusal) mutable {
        if (refusal) {
            done(fail(std::move(*refusal)));
            return;
        }
        PublishedTrack published;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) {
                done(fail("The room is closed."));
                return;
            }
            published.sid = "TR_local" + std::to_string(self->next_sid_++);
            published.mime_type = self->mime_ ? *self->mime_ : kind_mime(track.kind, options.video_codec);
            auto recorder = std::make_shared<Recorder>();
            if (track.audio) track.audio->add_sink(recorder);
            if (track.video) track.video->add_sink(recorder);
            self->recorders_[published.sid] = recorder;
            LocalPublication pub{published.sid, track.name, track.kind, options.source, false, published.mime_type};
            self->publications_.push_back({std::move(track), std::move(options), std::move(pub)});
        }
        done(std::move(published));
    });
}

void FakeRoom::unpublish_track(std::string track_sid, Completion<void> done) {
    record({"unpublish", track_sid, ""});
    auto self = shared_from_this();
    gates_->run(FakeOp::Unpublish, [self, track_sid = std::move(track_sid),
                                    done = std::move(done)](std::optional<std::string> refusal) mutable {
        if (refusal) {
            done(fail(std::move(*refusal)));
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            auto it = std::find_if(self->publications_.begin(), self->publications_.end(),
                                   [&](const auto& p) { return p.publication.sid == track_sid; });
            if (it == self->publications_.end()) {
                done(fail("No local track has that id."));
                return;
            }
            auto rec = self->recorders_[track_sid];
            if (it->track.audio) it->track.audio->remove_sink(rec.get());
            if (it->track.video) it->track.video->remove_sink(rec.get());
            self->publications_.erase(it);
        }
        done({});
    });
}

Result<void> FakeRoom::set_track_muted(std::string_view track_sid, bool muted) {
    record({muted ? "mute" : "unmute", std::string(track_sid), ""});
    std::lock_guard lock(mutex_);
    for (auto& p : publications_)
        if (p.publication.sid == track_sid) {
            p.publication.muted = muted;
            return {};
        }
    return fail("No local track has that id.");
}

const TrackPublication* FakeRoom::find_remote_locked(std::string_view sid, std::string* identity) const {
    for (const auto& r : remotes_)
        for (const auto& t : r.info.tracks)
            if (t.sid == sid) {
                if (identity) *identity = r.info.identity;
                return &t;
            }
    return nullptr;
}

std::optional<RoomEvent> FakeRoom::subscribe_locked(const std::string& identity, const TrackPublication& publication) {
    if (subscribed_.count(publication.sid)) return std::nullopt;
    if (auto it = failing_subscriptions_.find(publication.sid); it != failing_subscriptions_.end()) {
        std::string error = std::move(it->second);
        failing_subscriptions_.erase(it);
        return TrackSubscriptionFailed{identity, publication.sid, std::move(error)};
    }
    auto track = std::make_shared<RemoteTrack>(publication.sid, publication.kind);
    subscribed_[publication.sid] = track;
    return TrackSubscribed{identity, publication, track};
}

Result<void> FakeRoom::set_subscribed(std::string_view track_sid, bool subscribed) {
    record({subscribed ? "subscribe" : "unsubscribe", std::string(track_sid), ""});
    std::optional<RoomEvent> event;
    std::shared_ptr<RemoteTrack> ended;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return fail("The room is closed.");
        std::string identity;
        const TrackPublication* pub = find_remote_locked(track_sid, &identity);
        if (!pub) return fail("No remote track has that id.");
        if (subscribed) {
            unsubscribed_by_caller_.erase(pub->sid);
            event = subscribe_locked(identity, *pub);
        } else if (auto it = subscribed_.find(pub->sid); it != subscribed_.end()) {
            ended = it->second;
            subscribed_.erase(it);
            unsubscribed_by_caller_.insert(pub->sid);
            event = TrackUnsubscribed{identity, pub->sid};
        }
    }
    if (ended) ended->end();
    if (event) emit(std::move(*event));
    return {};
}

Result<void> FakeRoom::set_video_dimensions(std::string_view track_sid, std::uint32_t width, std::uint32_t height) {
    record({"dimensions", std::string(track_sid), std::to_string(width) + "x" + std::to_string(height)});
    std::lock_guard lock(mutex_);
    const TrackPublication* pub = find_remote_locked(track_sid, nullptr);
    if (!pub) return fail("No remote track has that id.");
    if (pub->kind != TrackKind::Video) return fail("Only a video track has dimensions.");
    dimensions_[std::string(track_sid)] = {width, height};
    return {};
}

void FakeRoom::get_stats(Transport transport, Completion<std::vector<RtcStat>> done) {
    record({"stats", "", transport == Transport::Publisher ? "publisher" : "subscriber"});
    auto self = shared_from_this();
    gates_->run(FakeOp::Stats, [self, transport, done = std::move(done)](std::optional<std::string> refusal) {
        if (refusal) {
            done(fail(std::move(*refusal)));
            return;
        }
        std::vector<RtcStat> stats;
        {
            std::lock_guard lock(self->mutex_);
            if (auto it = self->stats_.find(transport); it != self->stats_.end()) stats = it->second;
        }
        done(std::move(stats));
    });
}

void FakeRoom::close(std::function<void(Result<void, CloseError>)> done) {
    record({"close", "", ""});
    auto self = shared_from_this();
    gates_->run(FakeOp::Close, [self, done = std::move(done)](std::optional<std::string> refusal) {
        if (refusal) {
            done(Failure<CloseError>{CloseError{false, std::move(*refusal)}});
            return;
        }
        std::map<std::string, std::shared_ptr<RemoteTrack>> tracks;
        {
            std::lock_guard lock(self->mutex_);
            if (self->closed_) {
                done(Failure<CloseError>{CloseError{true, "The room is already closed."}});
                return;
            }
            self->closed_ = true;
            tracks.swap(self->subscribed_);
        }
        for (auto& [sid, t] : tracks) t->end();
        self->emit(Disconnected{DisconnectCause::ClientInitiated, "The room was closed."});
        self->events_->end();
        done({});
    });
}

void FakeRoom::add_participant(RemoteParticipant participant) {
    std::vector<RoomEvent> events;
    {
        std::lock_guard lock(mutex_);
        remotes_.push_back({participant});
        events.emplace_back(ParticipantConnected{participant});
        for (const auto& t : participant.tracks) {
            events.emplace_back(TrackPublished{participant.identity, t});
            if (options_.auto_subscribe)
                if (auto e = subscribe_locked(participant.identity, t)) events.push_back(std::move(*e));
        }
    }
    for (auto& e : events) emit(std::move(e));
}

void FakeRoom::remove_participant(const std::string& identity) {
    std::vector<RoomEvent> events;
    std::vector<std::shared_ptr<RemoteTrack>> ended;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(remotes_.begin(), remotes_.end(), [&](const auto& r) { return r.info.identity == identity; });
        if (it == remotes_.end()) return;
        for (const auto& t : it->info.tracks)
            if (auto s = subscribed_.find(t.sid); s != subscribed_.end()) {
                ended.push_back(s->second);
                subscribed_.erase(s);
                events.emplace_back(TrackUnsubscribed{identity, t.sid});
            }
        remotes_.erase(it);
        events.emplace_back(ParticipantDisconnected{identity});
    }
    for (auto& t : ended) t->end();
    for (auto& e : events) emit(std::move(e));
}

void FakeRoom::publish_remote(const std::string& identity, TrackPublication publication) {
    std::vector<RoomEvent> events;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(remotes_.begin(), remotes_.end(), [&](const auto& r) { return r.info.identity == identity; });
        if (it == remotes_.end()) return;
        it->info.tracks.push_back(publication);
        events.emplace_back(TrackPublished{identity, publication});
        if (options_.auto_subscribe)
            if (auto e = subscribe_locked(identity, publication)) events.push_back(std::move(*e));
    }
    for (auto& e : events) emit(std::move(e));
}

void FakeRoom::unpublish_remote(const std::string& identity, const std::string& track_sid) {
    std::vector<RoomEvent> events;
    std::shared_ptr<RemoteTrack> ended;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(remotes_.begin(), remotes_.end(), [&](const auto& r) { return r.info.identity == identity; });
        if (it == remotes_.end()) return;
        auto& tracks = it->info.tracks;
        auto t = std::find_if(tracks.begin(), tracks.end(), [&](const auto& p) { return p.sid == track_sid; });
        if (t == tracks.end()) return;
        tracks.erase(t);
        if (auto s = subscribed_.find(track_sid); s != subscribed_.end()) {
            ended = s->second;
            subscribed_.erase(s);
            events.emplace_back(TrackUnsubscribed{identity, track_sid});
        }
        events.emplace_back(TrackUnpublished{identity, track_sid});
    }
    if (ended) ended->end();
    for (auto& e : events) emit(std::move(e));
}

void FakeRoom::fail_subscription(const std::string& track_sid, std::string error) {
    std::lock_guard lock(mutex_);
    failing_subscriptions_[track_sid] = std::move(error);
}

std::shared_ptr<RemoteTrack> FakeRoom::remote_track(const std::string& track_sid) const {
    std::lock_guard lock(mutex_);
    auto it = subscribed_.find(track_sid);
    return it == subscribed_.end() ? nullptr : it->second;
}

void FakeRoom::withdraw_local(const std::string& track_sid) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(publications_.begin(), publications_.end(),
                               [&](const auto& p) { return p.publication.sid == track_sid; });
        if (it == publications_.end()) return;
        auto rec = recorders_[track_sid];
        if (it->track.audio) it->track.audio->remove_sink(rec.get());
        if (it->track.video) it->track.video->remove_sink(rec.get());
        publications_.erase(it);
    }
    emit(LocalTrackUnpublished{track_sid});
}

void FakeRoom::reconnecting() { emit(Reconnecting{}); }
void FakeRoom::reconnected() { emit(Reconnected{}); }

void FakeRoom::disconnect(DisconnectCause cause, std::string text) {
    std::map<std::string, std::shared_ptr<RemoteTrack>> tracks;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        tracks.swap(subscribed_);
    }
    for (auto& [sid, t] : tracks) t->end();
    emit(Disconnected{cause, std::move(text)});
    events_->end();
}

void FakeRoom::set_negotiated_mime(std::optional<std::string> mime) {
    std::lock_guard lock(mutex_);
    mime_ = std::move(mime);
}

void FakeRoom::set_stats(Transport transport, std::vector<RtcStat> stats) {
    std::lock_guard lock(mutex_);
    stats_[transport] = std::move(stats);
}

bool FakeRoom::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool FakeRoom::subscribed(const std::string& track_sid) const {
    std::lock_guard lock(mutex_);
    return subscribed_.count(track_sid) > 0;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> FakeRoom::video_dimensions(const std::string& track_sid) const {
    std::lock_guard lock(mutex_);
    auto it = dimensions_.find(track_sid);
    if (it == dimensions_.end()) return std::nullopt;
    return it->second;
}

std::optional<FakePublication> FakeRoom::publication(const std::string& track_sid) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : publications_)
        if (p.publication.sid == track_sid) return p;
    return std::nullopt;
}

std::vector<std::int16_t> FakeRoom::captured_audio(const std::string& track_sid) const {
    std::shared_ptr<Recorder> rec;
    {
        std::lock_guard lock(mutex_);
        auto it = recorders_.find(track_sid);
        if (it == recorders_.end()) return {};
        rec = it->second;
    }
    std::lock_guard lock(rec->mutex);
    return rec->audio;
}

std::uint64_t FakeRoom::captured_video_frames(const std::string& track_sid) const {
    std::shared_ptr<Recorder> rec;
    {
        std::lock_guard lock(mutex_);
        auto it = recorders_.find(track_sid);
        if (it == recorders_.end()) return 0;
        rec = it->second;
    }
    std::lock_guard lock(rec->mutex);
    return rec->video_frames;
}

// ---- service ----

namespace {

// A held connect stays in the gates; cancelling marks it so that its release reports a failure
// and makes no room.
struct FakeAttempt : ConnectAttempt {
    explicit FakeAttempt(std::shared_ptr<std::atomic<bool>> flag) : cancelled(std::move(flag)) {}
    ~FakeAttempt() override { cancel(); }
    void cancel() override { cancelled->store(true); }
    std::shared_ptr<std::atomic<bool>> cancelled;
};

}  // namespace

FakeRoomService::FakeRoomService(FakeRoomConfig config) : config_(std::move(config)) {}

std::unique_ptr<ConnectAttempt> FakeRoomService::connect(std::string url, std::string token, RoomOptions options,
                                                         Completion<ConnectedRoom> done) {
    {
        std::lock_guard lock(*calls_mutex_);
        calls_->push_back({"connect", url, options.auto_subscribe ? "auto_subscribe" : "manual_subscribe"});
    }
    {
        std::lock_guard lock(mutex_);
        tokens_.push_back(token);
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto attempt = std::make_unique<FakeAttempt>(cancelled);
    auto self = shared_from_this();
    gates_->run(FakeOp::Connect, [self, options, cancelled, done = std::move(done)](std::optional<std::string> refusal) {
        if (cancelled->load()) {
            done(fail("The connection attempt was cancelled."));
            return;
        }
        if (refusal) {
            done(fail(std::move(*refusal)));
            return;
        }
        std::shared_ptr<FakeRoom> room;
        {
            std::lock_guard lock(self->mutex_);
            room = std::make_shared<FakeRoom>(self->config_, options, self->gates_, self->calls_, self->calls_mutex_);
            self->rooms_.push_back(room);
        }
        done(ConnectedRoom{room, room->events()});
    });
    return attempt;
}

void FakeRoomService::set_config(FakeRoomConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

std::vector<std::shared_ptr<FakeRoom>> FakeRoomService::rooms() const {
    std::lock_guard lock(mutex_);
    return rooms_;
}

std::shared_ptr<FakeRoom> FakeRoomService::last_room() const {
    std::lock_guard lock(mutex_);
    return rooms_.empty() ? nullptr : rooms_.back();
}

std::vector<FakeCall> FakeRoomService::calls() const {
    std::lock_guard lock(*calls_mutex_);
    return *calls_;
}

std::vector<std::string> FakeRoomService::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

}  // namespace yurn::rtc
