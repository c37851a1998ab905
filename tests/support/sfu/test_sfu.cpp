// The test SFU: LiveKit signalling over the fake service's /rtc connections, two peer connections
// per participant on the WebRTC library, and forwarding by re-sending what was received. All room
// state lives on the WebRTC signalling thread; the test thread reads copies under `mutex`.

#include "support/sfu/test_sfu.hpp"

#include <algorithm>
#include <deque>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/video_codecs/video_decoder_factory_template.h"
#include "api/video_codecs/video_decoder_factory_template_libvpx_vp8_adapter.h"
#include "api/video_codecs/video_decoder_factory_template_open_h264_adapter.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc/livekit_signal.pb.h"
#include "rtc_base/fake_network.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "support/fake_service/fake_http.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/fake_service/rtc_endpoint.hpp"
#include "support/sfu/sfu_encoders.hpp"
#include "support/sfu/sfu_media.hpp"
#include "support/sfu/sfu_simulcast.hpp"

namespace yurn::test {

namespace signal = yurn::signal;

namespace {

// Far above any signal message (an SDP of many tracks is a few tens of kilobytes).
constexpr std::size_t kSignalMessageLimit = 1u << 20;
constexpr const char* kServerVersion = "1.8.0";

std::string random_sid(const char* prefix) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    std::string sid = prefix;
    for (unsigned char b : bytes) sid += kAlphabet[b % (sizeof kAlphabet - 1)];
    return sid;
}


// The token of an /rtc request: the bearer header first, else the access_token parameter.
std::string token_of(const RecordedRequest& request) {
    if (auto header = request.header("Authorization"); header && header->starts_with("Bearer ")) return header->substr(7);
    return detail::query_value(request.target, "access_token").value_or("");
}

std::string source_name(signal::TrackSource source) {
    switch (source) {
    case signal::CAMERA: return "camera";
    case signal::MICROPHONE: return "microphone";
    case signal::SCREEN_SHARE: return "screen_share";
    case signal::SCREEN_SHARE_AUDIO: return "screen_share_audio";
    default: return "unknown";
    }
}

SfuRequestKind kind_of(const signal::SignalRequest& r) {
    switch (r.message_case()) {
    case signal::SignalRequest::kOffer: return SfuRequestKind::Offer;
    case signal::SignalRequest::kAnswer: return SfuRequestKind::Answer;
    case signal::SignalRequest::kTrickle: return SfuRequestKind::Trickle;
    case signal::SignalRequest::kAddTrack: return SfuRequestKind::AddTrack;
    case signal::SignalRequest::kMute: return SfuRequestKind::Mute;
    case signal::SignalRequest::kSubscription: return SfuRequestKind::Subscription;
    case signal::SignalRequest::kTrackSetting: return SfuRequestKind::TrackSetting;
    case signal::SignalRequest::kLeave: return SfuRequestKind::Leave;
    case signal::SignalRequest::kSyncState: return SfuRequestKind::SyncState;
    case signal::SignalRequest::kPing:
    case signal::SignalRequest::kPingReq: return SfuRequestKind::Ping;
    default: return SfuRequestKind::Other;
    }
}

// Runs a callback when a description was set.
template <class Interface>
class DescriptionDone : public Interface {
public:
    explicit DescriptionDone(std::function<void(webrtc::RTCError)> done) : done_(std::move(done)) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) { done_(std::move(error)); }
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) { done_(std::move(error)); }

private:
    std::function<void(webrtc::RTCError)> done_;
};
using LocalDone = DescriptionDone<webrtc::SetLocalDescriptionObserverInterface>;
using RemoteDone = DescriptionDone<webrtc::SetRemoteDescriptionObserverInterface>;

class DescriptionMade : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit DescriptionMade(std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>)> made)
        : made_(std::move(made)) {}
    void OnSuccess(webrtc::SessionDescriptionInterface* description) override { made_(std::unique_ptr<webrtc::SessionDescriptionInterface>(description)); }
    void OnFailure(webrtc::RTCError) override { made_(nullptr); }

private:
    std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>)> made_;
};

template <class T, class... Args>
rtc::scoped_refptr<T> make_ref(Args&&... args) {
    return rtc::make_ref_counted<T>(std::forward<Args>(args)...);
}

}  // namespace

Rgb test_pattern_colour(int x, int width) {
    static constexpr Rgb kBars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const int bar = width > 0 ? std::clamp(x * 4 / width, 0, 3) : 0;
    return kBars[bar];
}

struct TestSfu::Impl : RtcEndpoint, std::enable_shared_from_this<TestSfu::Impl> {
    struct Participant;

    // The SFU's own sources, stopped when the last track holding them goes.
    struct OwnMedia {
        rtc::scoped_refptr<sfu::ToneSource> tone;
        rtc::scoped_refptr<sfu::PatternSource> pattern;
        ~OwnMedia() {
            if (tone) tone->stop();
            if (pattern) pattern->stop();
        }
    };

    struct Track {
        std::string sid;
        std::string cid;
        std::string name;
        signal::TrackType type = signal::AUDIO;
        signal::TrackSource source = signal::UNKNOWN;
        bool muted = false;
        std::string mime;
        std::uint32_t width = 0, height = 0;
        std::string stream;
        bool live = false;
        rtc::scoped_refptr<webrtc::AudioSourceInterface> audio;
        rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> video;
        std::string receiver_id;  // of the publisher connection's receiver that brings it
        rtc::scoped_refptr<sfu::AudioRelay> relay;  // a client's audio: its frames as they arrive
        std::vector<signal::VideoLayer> layers;      // a client's video, as its add-track request gave them
        std::string mid;                             // of the publisher connection's section that brings it
        // A client's simulcast video: the source of each layer, smallest first (the first is `video`).
        std::vector<rtc::scoped_refptr<webrtc::VideoTrackSourceInterface>> layer_video;
        std::optional<std::array<bool, 3>> qualities_sent;  // the last subscribed-quality update
        std::shared_ptr<OwnMedia> own;
        int packet_ms = 0;  // the SFU's own audio, when it asks for other than its senders' length
    };

    struct Observer : webrtc::PeerConnectionObserver {
        Observer(Impl& sfu, std::string participant_sid, bool subscriber)
            : sfu(sfu), sid(std::move(participant_sid)), subscriber(subscriber) {}
        void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
        void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
        void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
        void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override { sfu.local_candidate(sid, subscriber, *candidate); }
        void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override {
            if (!subscriber) sfu.track_arrived(sid, std::move(transceiver));
        }
        void OnRemoveTrack(rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override {
            if (!subscriber) sfu.track_removed(sid, std::move(receiver));
        }
        Impl& sfu;
        std::string sid;
        bool subscriber;
    };

    struct Connection {
        rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
        std::unique_ptr<Observer> observer;
        bool remote_set = false;
        std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> early_candidates;
        sfu::LayerTap* tap = nullptr;  // publisher: reads the layers of the packets
        bool offer_in_flight = false;  // subscriber: an offer waits for its answer
        bool offer_again = false;      // subscriber: the tracks changed meanwhile
    };

    struct Participant {
        std::string sid;
        std::string identity;
        std::string name;
        std::string room;
        bool own = false;
        std::uint64_t connection = 0;
        std::shared_ptr<RtcLink> link;
        RoomGrant grant;
        bool auto_subscribe = true;
        std::uint32_t version = 1;
        std::int64_t joined_at = 0;
        std::int64_t last_seen_ms = 0;
        std::optional<std::int64_t> link_lost_ms;  // its socket ended without a leave; kept for a resume
        std::vector<Track> tracks;
        // Echo participants: the track name they play back.
        std::optional<std::string> echo_of;
        std::string echo_sid;
        // Publisher side: the client's last offer, the SFU's own view of it (every simulcast layer
        // a section of its own), the layers' SSRCs as the packets showed them. One negotiation at
        // a time: an offer that comes meanwhile waits, and a view that learned an SSRC is set again.
        Connection publisher;
        std::string publisher_sdp;
        sfu::PublisherView view;
        sfu::LayerSsrcs ssrcs;
        bool publisher_busy = false;
        std::optional<std::string> queued_offer;
        // Answers to the client's offers kept back while answers are held, oldest first.
        std::deque<signal::SignalResponse> held_answers;
        bool view_stale = false;
        // Subscriber side.
        Connection subscriber;
        std::map<std::string, rtc::scoped_refptr<webrtc::RtpSenderInterface>> senders;  // by track sid
        // What each sender forwards while the track is on for this participant.
        std::map<std::string, rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>> forwarded_media;
        std::map<std::string, webrtc::VideoTrackSourceInterface*> forwarded_layer;  // the video source of each
        std::map<std::string, rtc::scoped_refptr<sfu::RelayOutlet>> outlets;  // by track sid
        std::map<std::string, int> packet_ms;  // by track sid: the Track's, where it has one
        std::set<std::string> disabled;  // turned off in its track settings
        std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> dimensions;  // asked for in its track settings
        std::set<std::string> wanted;    // asked for explicitly
        std::set<std::string> unwanted;  // turned down explicitly
        std::set<std::string> failed;    // subscription failures already told
    };

    struct Room {
        std::string sid;
        std::int64_t created = 0;
        std::vector<std::shared_ptr<Participant>> participants;  // in joining order
    };

    Impl(SfuOptions opts) : options(std::move(opts)), clock(options.clock ? *options.clock : system_clock()) {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::SetLogToStderr(false);
        network = rtc::Thread::CreateWithSocketServer();
        network->SetName("sfu-network", nullptr);
        network->Start();
        worker = rtc::Thread::Create();
        worker->SetName("sfu-worker", nullptr);
        worker->Start();
        signalling = rtc::Thread::Create();
        signalling->SetName("sfu-signal", nullptr);
        signalling->Start();

        network->BlockingCall([this] {
            network_manager = std::make_unique<rtc::FakeNetworkManager>();
            for (const std::string& address : options.candidate_addresses) {
                rtc::IPAddress ip;
                if (!rtc::IPFromString(address, &ip)) throw std::invalid_argument("test SFU: bad candidate address " + address);
                network_manager->AddInterface(rtc::SocketAddress(ip, 0), "sfu" + std::to_string(network_manager_count++),
                                              rtc::ADAPTER_TYPE_ETHERNET);
            }
            socket_factory = std::make_unique<rtc::BasicPacketSocketFactory>(network->socketserver());
        });

        factory = webrtc::CreatePeerConnectionFactory(
            network.get(), worker.get(), signalling.get(), rtc::make_ref_counted<sfu::PullingAudioDevice>(),
            webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>(),
            webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>(),
            sfu::video_encoders(),
            std::make_unique<webrtc::VideoDecoderFactoryTemplate<webrtc::LibvpxVp8DecoderTemplateAdapter,
                                                                 webrtc::OpenH264DecoderTemplateAdapter>>(),
            nullptr, nullptr);
        if (!factory) throw std::runtime_error("test SFU: no peer connection factory");
        signalling->PostDelayedTask([this] { check_pings(); }, webrtc::TimeDelta::Seconds(1));
    }

    // Closes everything on the signalling thread, then ends the threads. Hooks that come later
    // find `stopped` and do nothing.
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
        }
        signalling->BlockingCall([this] {
            for (auto& [name, room] : rooms) {
                for (auto& p : room.participants) {
                    close_connections(*p);
                    if (p->link) p->link->close(1001);
                    p->tracks.clear();
                }
            }
            rooms.clear();
            by_connection.clear();
            factory = nullptr;
        });
        network->BlockingCall([this] {
            taps.clear();
            socket_factory.reset();
            network_manager.reset();
        });
        signalling->Stop();
        worker->Stop();
        network->Stop();
    }

    bool post(absl::AnyInvocable<void() &&> task) {
        std::lock_guard lock(mutex);
        if (stopped) return false;
        signalling->PostTask(std::move(task));
        return true;
    }

    // --- RtcEndpoint (the service's server thread) ---

    std::optional<FakeReply> admit(const RecordedRequest& request) override {
        auto verdict = verify_room_token(token_of(request), service_key, clock.unix_ms() / 1000);
        if (auto* error = std::get_if<std::string>(&verdict)) return detail::error_reply(401, *error);
        const RoomGrant& grant = std::get<RoomGrant>(verdict);
        if (!grant.room_join || grant.room.empty() || grant.identity.empty())
            return detail::error_reply(401, "The access token does not allow joining a room.");
        return std::nullopt;
    }

    void opened(std::uint64_t connection, const RecordedRequest& upgrade, std::shared_ptr<RtcLink> link) override {
        auto verdict = verify_room_token(token_of(upgrade), service_key, clock.unix_ms() / 1000);
        if (!std::holds_alternative<RoomGrant>(verdict)) {
            link->close(1008);
            return;
        }
        const std::string auto_subscribe = detail::query_value(upgrade.target, "auto_subscribe").value_or("1");
        const bool reconnect = detail::query_value(upgrade.target, "reconnect").value_or("0") == "1";
        const std::string sid = detail::query_value(upgrade.target, "sid").value_or("");
        post([this, connection, grant = std::get<RoomGrant>(verdict), link = std::move(link),
              subscribe = auto_subscribe != "0" && auto_subscribe != "false", reconnect, sid]() mutable {
            if (reconnect && resume(connection, grant, link, sid)) return;
            join(connection, std::move(grant), std::move(link), subscribe, reconnect);
        });
    }

    void message(std::uint64_t connection, std::string bytes, bool binary) override {
        if (!binary || bytes.size() > kSignalMessageLimit) return;  // LiveKit speaks binary protobuf only
        auto request = std::make_shared<signal::SignalRequest>();
        if (!request->ParseFromString(bytes)) return;
        post([this, connection, request] { handle(connection, *request); });
    }

    void closed(std::uint64_t connection) override {
        post([this, connection] {
            auto it = by_connection.find(connection);
            if (it == by_connection.end()) return;
            auto p = it->second.lock();
            by_connection.erase(it);
            if (!p) return;
            if (options.resume_window > 0 && p->connection == connection) {
                // The session waits for a resume; check_pings ends it when none comes.
                p->link = nullptr;
                p->link_lost_ms = steady_ms();
                record_participants();
                return;
            }
            leave(*p);
        });
    }

    // A resume of a session this SFU kept: the new socket takes the participant over, with its
    // peer connections and tracks as they are.
    bool resume(std::uint64_t connection, const RoomGrant& grant, const std::shared_ptr<RtcLink>& link, const std::string& sid) {
        auto p = find(sid);
        if (!p || p->own || p->identity != grant.identity || p->room != grant.room) return false;
        if (p->link) p->link->close(1000);
        by_connection.erase(p->connection);
        p->connection = connection;
        p->link = link;
        p->link_lost_ms.reset();
        p->last_seen_ms = steady_ms();
        by_connection[connection] = p;
        signal::SignalResponse response;
        response.mutable_reconnect()->mutable_server_info()->set_version(kServerVersion);
        response.mutable_reconnect()->mutable_server_info()->set_protocol(16);
        send(*p, response);
        // How the others stand now, and the tracks that went live meanwhile reach it.
        Room& room = rooms[p->room];
        signal::SignalResponse others;
        for (auto& other : room.participants)
            if (other != p) *others.mutable_update()->add_participants() = info(*other);
        if (others.update().participants_size() > 0) send(*p, others);
        for (auto& other : room.participants)
            for (Track& t : other->tracks)
                if (other != p && t.live) update_subscription(*p, *other, t);
        record_participants();
        return true;
    }

    std::int64_t steady_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }

    // --- Signalling (signalling thread) ---

    void send(Participant& p, const signal::SignalResponse& response) {
        if (p.link) p.link->send_binary(response.SerializeAsString());
    }

    Room& room_of(const std::string& name) {
        auto [it, made] = rooms.try_emplace(name);
        if (made) {
            it->second.sid = random_sid("RM_");
            it->second.created = clock.unix_ms() / 1000;
        }
        return it->second;
    }

    std::shared_ptr<Participant> find(const std::string& sid) const {
        for (const auto& [name, room] : rooms)
            for (const auto& p : room.participants)
                if (p->sid == sid) return p;
        return nullptr;
    }

    signal::ParticipantInfo info(const Participant& p, bool live_tracks_only = true) const {
        signal::ParticipantInfo i;
        i.set_sid(p.sid);
        i.set_identity(p.identity);
        i.set_name(p.name);
        i.set_state(signal::ParticipantInfo::ACTIVE);
        i.set_joined_at(p.joined_at);
        i.set_joined_at_ms(p.joined_at * 1000);
        i.set_version(p.version);
        i.set_is_publisher(!p.tracks.empty());
        i.mutable_permission()->set_can_publish(p.grant.can_publish);
        i.mutable_permission()->set_can_subscribe(p.grant.can_subscribe);
        i.mutable_permission()->set_can_publish_data(p.grant.can_publish_data);
        for (const Track& t : p.tracks)
            if (t.live || !live_tracks_only) *i.add_tracks() = track_info(t);
        return i;
    }

    static signal::TrackInfo track_info(const Track& t) {
        signal::TrackInfo i;
        i.set_sid(t.sid);
        i.set_type(t.type);
        i.set_name(t.name);
        i.set_source(t.source);
        i.set_muted(t.muted);
        i.set_mime_type(t.mime);
        i.set_width(t.width);
        i.set_height(t.height);
        i.set_stream(t.stream);
        return i;
    }

    // Tells every other connected participant of the room how `p` stands now.
    void broadcast(Room& room, Participant& p, bool gone = false) {
        ++p.version;
        signal::SignalResponse response;
        signal::ParticipantInfo* i = response.mutable_update()->add_participants();
        *i = info(p);
        if (gone) {
            i->set_state(signal::ParticipantInfo::DISCONNECTED);
            i->clear_tracks();
        }
        for (auto& other : room.participants)
            if (other.get() != &p) send(*other, response);
    }

    void join(std::uint64_t connection, RoomGrant grant, std::shared_ptr<RtcLink> link, bool auto_subscribe, bool reconnect) {
        if (reconnect) {
            // No session resumes here: the client joins afresh.
            signal::SignalResponse response;
            response.mutable_leave()->set_action(signal::LeaveRequest::RECONNECT);
            response.mutable_leave()->set_can_reconnect(true);
            link->send_binary(response.SerializeAsString());
            link->close(1000);
            return;
        }
        // A second connection of one identity replaces the first, as LiveKit does. (Taken first:
        // the room may end with the one it replaces.)
        auto existing = rooms.find(grant.room);
        for (auto& old : existing == rooms.end() ? std::vector<std::shared_ptr<Participant>>{} : std::vector(existing->second.participants)) {
            if (old->identity != grant.identity || old->own) continue;
            signal::SignalResponse kick;
            kick.mutable_leave()->set_reason(signal::DUPLICATE_IDENTITY);
            kick.mutable_leave()->set_action(signal::LeaveRequest::DISCONNECT);
            send(*old, kick);
            if (old->link) old->link->close(1000);
            leave(*old);
        }
        Room& room = room_of(grant.room);
        if (options.server_test_echo) join_server_test(room, grant);

        auto p = std::make_shared<Participant>();
        p->sid = random_sid("PA_");
        p->identity = grant.identity;
        p->name = grant.name;
        p->room = grant.room;
        p->connection = connection;
        p->link = std::move(link);
        p->grant = std::move(grant);
        p->auto_subscribe = auto_subscribe;
        p->joined_at = clock.unix_ms() / 1000;
        p->last_seen_ms = steady_ms();

        signal::SignalResponse response;
        signal::JoinResponse* j = response.mutable_join();
        j->mutable_room()->set_sid(room.sid);
        const auto [shown_room, shown_identity] = join_names();
        j->mutable_room()->set_name(shown_room.empty() ? p->room : shown_room);
        j->mutable_room()->set_creation_time(room.created);
        j->mutable_room()->set_num_participants(static_cast<std::uint32_t>(room.participants.size() + 1));
        *j->mutable_participant() = info(*p);
        if (!shown_identity.empty()) j->mutable_participant()->set_identity(shown_identity);
        for (const auto& other : room.participants) *j->add_other_participants() = info(*other);
        j->set_server_version(kServerVersion);
        j->mutable_server_info()->set_version(kServerVersion);
        j->mutable_server_info()->set_protocol(16);
        j->set_subscriber_primary(false);
        j->set_ping_interval(options.ping_interval);
        j->set_ping_timeout(options.ping_timeout);
        room.participants.push_back(p);
        by_connection[connection] = p;
        send(*p, response);
        record_participants();

        broadcast(room, *p);
        for (auto& other : room.participants)
            for (Track& t : other->tracks)
                if (other != p && t.live) update_subscription(*p, *other, t);
    }

    void leave(Participant& p) {
        auto room_it = rooms.find(p.room);
        if (room_it == rooms.end()) return;
        Room& room = room_it->second;
        auto self = std::find_if(room.participants.begin(), room.participants.end(), [&](auto& q) { return q.get() == &p; });
        if (self == room.participants.end()) return;
        std::shared_ptr<Participant> keep = *self;
        room.participants.erase(self);
        by_connection.erase(p.connection);
        for (Track& t : p.tracks)
            for (auto& other : room.participants) unsubscribe(*other, t.sid);
        close_connections(p);
        tell_all_qualities(p.room);
        broadcast(room, p, /*gone=*/true);
        p.tracks.clear();
        if (room.participants.empty()) rooms.erase(room_it);
        record_participants();
    }

    void close_connections(Participant& p) {
        for (Connection* c : {&p.publisher, &p.subscriber}) {
            if (c->pc) c->pc->Close();
            c->pc = nullptr;
            c->observer.reset();
        }
        p.senders.clear();
        p.publisher_sdp.clear();
        p.view = {};
        p.ssrcs.clear();
        p.publisher_busy = p.view_stale = false;
        p.queued_offer.reset();
        for (auto& [sid, outlet] : p.outlets) outlet->close();
        p.outlets.clear();
    }

    void handle(std::uint64_t connection, const signal::SignalRequest& request) {
        auto it = by_connection.find(connection);
        auto p = it == by_connection.end() ? nullptr : it->second.lock();
        if (!p) return;
        p->last_seen_ms = steady_ms();
        record({p->identity, kind_of(request), request.ShortDebugString()});
        Room& room = rooms[p->room];
        switch (request.message_case()) {
        case signal::SignalRequest::kOffer:
            publisher_offer(*p, request.offer());
            break;
        case signal::SignalRequest::kAnswer:
            subscriber_answer(*p, request.answer());
            break;
        case signal::SignalRequest::kTrickle:
            remote_candidate(*p, request.trickle());
            break;
        case signal::SignalRequest::kAddTrack:
            add_track(*p, request.add_track());
            break;
        case signal::SignalRequest::kMute:
            for (Track& t : p->tracks)
                if (t.sid == request.mute().sid()) set_muted(room, *p, t, request.mute().muted());
            break;
        case signal::SignalRequest::kTrackSetting: {
            const signal::UpdateTrackSettings& settings = request.track_setting();
            for (const std::string& sid : settings.track_sids()) {
                if (settings.disabled()) {
                    p->disabled.insert(sid);
                } else {
                    p->disabled.erase(sid);
                }
                if (settings.width() > 0 || settings.height() > 0) p->dimensions[sid] = {settings.width(), settings.height()};
                for (auto& other : room.participants)
                    for (Track& t : other->tracks)
                        if (t.sid == sid) {
                            forward(*p, t);
                            tell_qualities(*other, t);
                        }
            }
            record_participants();
            break;
        }
        case signal::SignalRequest::kSubscription:
            subscription(*p, request.subscription());
            break;
        case signal::SignalRequest::kLeave:
            if (p->link) p->link->close(1000);
            leave(*p);
            break;
        case signal::SignalRequest::kPingReq: {
            signal::SignalResponse pong;
            pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
            pong.mutable_pong_resp()->set_timestamp(clock.unix_ms());
            send(*p, pong);
            break;
        }
        case signal::SignalRequest::kPing: {
            signal::SignalResponse pong;
            pong.set_pong(clock.unix_ms());
            send(*p, pong);
            break;
        }
        default:
            break;  // the rest is only recorded
        }
    }

    void add_track(Participant& p, const signal::AddTrackRequest& request) {
        PublishAnswer answer;
        {
            std::lock_guard lock(mutex);
            answer = publish_answer;
        }
        if (answer == PublishAnswer::Withhold) return;
        if (answer == PublishAnswer::Refuse || !p.grant.can_publish || request.type() == signal::DATA) {
            signal::SignalResponse refusal;
            refusal.mutable_request_response()->set_reason(signal::RequestResponse::NOT_ALLOWED);
            refusal.mutable_request_response()->set_message("Publishing is not allowed.");
            *refusal.mutable_request_response()->mutable_add_track() = request;
            send(p, refusal);
            return;
        }
        Track t;
        t.sid = random_sid("TR_");
        t.cid = request.cid();
        t.name = request.name();
        t.type = request.type();
        t.source = request.source();
        t.muted = request.muted();
        t.width = request.width();
        t.height = request.height();
        t.stream = request.stream();
        t.layers.assign(request.layers().begin(), request.layers().end());
        t.mime = t.type == signal::AUDIO ? "audio/opus" : "video/VP8";
        signal::SignalResponse response;
        response.mutable_track_published()->set_cid(t.cid);
        *response.mutable_track_published()->mutable_track() = track_info(t);
        if (answer == PublishAnswer::FirstSid && !p.tracks.empty())
            response.mutable_track_published()->mutable_track()->set_sid(p.tracks.front().sid);
        p.tracks.push_back(std::move(t));
        send(p, response);
        if (answer == PublishAnswer::Twice) send(p, response);
        record_participants();
    }

    Connection& connection_of(Participant& p, bool subscriber) {
        Connection& c = subscriber ? p.subscriber : p.publisher;
        if (c.pc) return c;
        webrtc::PeerConnectionInterface::RTCConfiguration config;
        config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
        config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
        config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
        // AES-GCM besides counter mode, as LiveKit servers offer it: our client asks for GCM
        // alone, other clients may keep counter mode.
        webrtc::CryptoOptions crypto;
        crypto.srtp.enable_gcm_crypto_suites = true;
        config.crypto_options = crypto;
        c.observer = std::make_unique<Observer>(*this, p.sid, subscriber);
        webrtc::PeerConnectionDependencies dependencies(c.observer.get());
        rtc::PacketSocketFactory* sockets = socket_factory.get();
        if (!subscriber) {
            // Destroyed with the network at shutdown: the connection's sockets may outlive it.
            auto tap = std::make_unique<sfu::LayerTap>(*socket_factory, [this, sid = p.sid](sfu::TappedRtp rtp) {
                post([this, sid, rtp = std::move(rtp)] { layer_seen(sid, rtp); });
            });
            c.tap = tap.get();
            sockets = tap.get();
            network->BlockingCall([&] { taps.push_back(std::move(tap)); });
        }
        auto allocator = std::make_unique<cricket::BasicPortAllocator>(network_manager.get(), sockets);
        allocator->set_flags(cricket::PORTALLOCATOR_DISABLE_TCP | cricket::PORTALLOCATOR_DISABLE_STUN |
                             cricket::PORTALLOCATOR_DISABLE_RELAY);
        dependencies.allocator = std::move(allocator);
        auto made = factory->CreatePeerConnectionOrError(config, std::move(dependencies));
        if (made.ok()) c.pc = made.MoveValue();
        return c;
    }

    void publisher_offer(Participant& p, const signal::SessionDescription& offer) {
        if (p.publisher_busy) {
            p.queued_offer = offer.sdp();
            return;
        }
        negotiate_publisher(p, offer.sdp(), true);
    }

    // Sets the view of `offer` on the SFU's publisher connection and answers it; the client hears
    // the answer only when `answer_client` (an SSRC learned sets the same offer again).
    void negotiate_publisher(Participant& p, const std::string& offer, bool answer_client) {
        Connection& c = connection_of(p, false);
        if (!c.pc) return;
        p.publisher_sdp = offer;
        c.tap->set_ids(sfu::stream_id_extensions(offer));
        auto description = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sfu::publisher_view(offer, p.ssrcs, p.view));
        if (!description) return;
        p.publisher_busy = true;
        std::weak_ptr<Participant> weak = shared_of(p);
        auto pc = c.pc;
        auto finished = [this, weak, pc] {
            auto p = weak.lock();
            if (!p || p->publisher.pc != pc) return;
            p->publisher_busy = false;
            if (auto queued = std::exchange(p->queued_offer, std::nullopt)) {
                negotiate_publisher(*p, *queued, true);
            } else if (std::exchange(p->view_stale, false)) {
                negotiate_publisher(*p, p->publisher_sdp, false);
            }
        };
        pc->SetRemoteDescription(std::move(description), make_ref<RemoteDone>([this, weak, pc, offer, answer_client, finished](webrtc::RTCError error) {
            auto p = weak.lock();
            if (!p || p->publisher.pc != pc) return;
            if (!error.ok()) return finished();
            remote_description_set(p->publisher);
            pc->CreateAnswer(make_ref<DescriptionMade>([this, weak, pc, offer, answer_client, finished](std::unique_ptr<webrtc::SessionDescriptionInterface> answer) {
                                 if (!answer) return finished();
                                 std::string sdp;
                                 answer->ToString(&sdp);
                                 pc->SetLocalDescription(std::move(answer), make_ref<LocalDone>([this, weak, sdp, offer, answer_client, finished](webrtc::RTCError error) {
                                     auto p = weak.lock();
                                     if (p && error.ok() && answer_client) {
                                         signal::SignalResponse response;
                                         response.mutable_answer()->set_type("answer");
                                         response.mutable_answer()->set_sdp(sfu::client_answer(sdp, offer));
                                         if (hold_answers)
                                             p->held_answers.push_back(std::move(response));
                                         else
                                             send(*p, response);
                                     }
                                     finished();
                                 }));
                             }).get(),
                             webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
        }));
    }

    // A publisher's packet showed the SSRC of one of its simulcast layers.
    void layer_seen(const std::string& sid, const sfu::TappedRtp& rtp) {
        auto p = find(sid);
        if (!p) return;
        std::string mid = rtp.mid;
        const auto sections = sfu::simulcast_sections(p->publisher_sdp);
        auto has = [&](const sfu::SimulcastSection& s) {
            return (mid.empty() || s.mid == mid) && std::find(s.rids.begin(), s.rids.end(), rtp.rid) != s.rids.end();
        };
        // Without a mid the rid must name one section alone.
        if (std::count_if(sections.begin(), sections.end(), has) != 1) return;
        mid = std::find_if(sections.begin(), sections.end(), has)->mid;
        std::uint32_t& known = p->ssrcs[mid][rtp.rid];
        if (known == rtp.ssrc) return;
        known = rtp.ssrc;
        if (p->publisher_busy) {
            p->view_stale = true;
            return;
        }
        negotiate_publisher(*p, p->publisher_sdp, false);
    }

    void subscriber_answer(Participant& p, const signal::SessionDescription& answer) {
        Connection& c = p.subscriber;
        if (!c.pc || !c.offer_in_flight) return;
        // The senders' encoders make 10 ms frames, so that a relayed packet never waits for
        // one; what the subscriber receives keeps the publisher's packet length.
        std::map<std::string, int> ms_by_mid;
        for (const auto& t : c.pc->GetTransceivers()) {
            const auto track = t->sender()->track();
            if (!t->mid() || !track) continue;
            if (auto ms = p.packet_ms.find(track->id()); ms != p.packet_ms.end()) ms_by_mid[*t->mid()] = ms->second;
        }
        auto description =
            webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sfu::with_audio_ptime(answer.sdp(), 10, ms_by_mid));
        if (!description) return;
        std::weak_ptr<Participant> weak = shared_of(p);
        c.pc->SetRemoteDescription(std::move(description), make_ref<RemoteDone>([this, weak](webrtc::RTCError) {
            auto p = weak.lock();
            if (!p) return;
            remote_description_set(p->subscriber);
            p->subscriber.offer_in_flight = false;
            if (std::exchange(p->subscriber.offer_again, false)) offer_subscriber(*p);
        }));
    }

    void remote_description_set(Connection& c) {
        c.remote_set = true;
        for (auto& candidate : c.early_candidates) c.pc->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
        c.early_candidates.clear();
    }

    void offer_subscriber(Participant& p) {
        Connection& c = connection_of(p, true);
        if (!c.pc) return;
        if (c.offer_in_flight) {
            c.offer_again = true;
            return;
        }
        c.offer_in_flight = true;
        std::weak_ptr<Participant> weak = shared_of(p);
        auto pc = c.pc;
        pc->CreateOffer(make_ref<DescriptionMade>([this, weak, pc](std::unique_ptr<webrtc::SessionDescriptionInterface> offer) {
                            auto p = weak.lock();
                            if (!p) return;
                            if (!offer) {
                                p->subscriber.offer_in_flight = false;
                                return;
                            }
                            std::string sdp;
                            offer->ToString(&sdp);
                            pc->SetLocalDescription(std::move(offer), make_ref<LocalDone>([this, weak, sdp](webrtc::RTCError error) {
                                auto p = weak.lock();
                                if (!p) return;
                                if (!error.ok()) {
                                    p->subscriber.offer_in_flight = false;
                                    return;
                                }
                                signal::SignalResponse response;
                                response.mutable_offer()->set_type("offer");
                                response.mutable_offer()->set_sdp(sdp);
                                send(*p, response);
                            }));
                        }).get(),
                        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
    }

    bool candidates_withheld() {
        std::lock_guard lock(mutex);
        return withhold_candidates;
    }

    void remote_candidate(Participant& p, const signal::TrickleRequest& trickle) {
        if (candidates_withheld()) return;
        const nlohmann::json init = nlohmann::json::parse(trickle.candidateinit(), nullptr, false);
        if (!init.is_object() || !init.contains("candidate") || !init["candidate"].is_string()) return;
        const std::string line = init["candidate"].get<std::string>();
        if (line.empty()) return;  // end of candidates
        const std::string mid = init.value("sdpMid", nlohmann::json()).is_string() ? init["sdpMid"].get<std::string>() : "";
        const int index = init.value("sdpMLineIndex", nlohmann::json()).is_number_integer() ? init["sdpMLineIndex"].get<int>() : 0;
        webrtc::SdpParseError error;
        std::unique_ptr<webrtc::IceCandidateInterface> candidate(webrtc::CreateIceCandidate(mid, index, line, &error));
        if (!candidate) return;
        Connection& c = connection_of(p, trickle.target() == signal::SUBSCRIBER);
        if (!c.pc) return;
        if (!c.remote_set) {
            c.early_candidates.push_back(std::move(candidate));
            return;
        }
        c.pc->AddIceCandidate(std::move(candidate), [](webrtc::RTCError) {});
    }

    void local_candidate(const std::string& sid, bool subscriber, const webrtc::IceCandidateInterface& candidate) {
        auto p = find(sid);
        if (!p || candidates_withheld()) return;
        std::string line;
        candidate.ToString(&line);
        nlohmann::json init{{"candidate", line}, {"sdpMid", candidate.sdp_mid()}, {"sdpMLineIndex", candidate.sdp_mline_index()}};
        signal::SignalResponse response;
        response.mutable_trickle()->set_candidateinit(init.dump());
        response.mutable_trickle()->set_target(subscriber ? signal::SUBSCRIBER : signal::PUBLISHER);
        send(*p, response);
    }

    void track_arrived(const std::string& sid, rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
        auto p = find(sid);
        if (!p) return;
        auto media = transceiver->receiver()->track();
        if (!media) return;
        const std::string mid = transceiver->mid().value_or("");
        if (media->kind() == webrtc::MediaStreamTrackInterface::kVideoKind && layer_arrived(*p, mid, *media)) return;
        const signal::TrackType type = media->kind() == webrtc::MediaStreamTrackInterface::kAudioKind ? signal::AUDIO : signal::VIDEO;
        // The client's track id is the cid of its add-track request; else the first waiting one.
        Track* track = nullptr;
        for (Track& t : p->tracks)
            if (!t.live && t.cid == media->id()) track = &t;
        for (Track& t : p->tracks)
            if (!track && !t.live && t.type == type) track = &t;
        if (!track) return;
        if (type == signal::AUDIO) {
            // Subscribers get its packets as they arrive, through the relay; its decoded sound goes nowhere.
            track->relay = rtc::make_ref_counted<sfu::AudioRelay>();
            track->audio = track->relay->source();
            transceiver->receiver()->SetDepacketizerToDecoderFrameTransformer(track->relay);
        } else {
            track->video = rtc::scoped_refptr<webrtc::VideoTrackSourceInterface>(static_cast<webrtc::VideoTrackInterface*>(media.get())->GetSource());
            track->mid = mid;
            track->layer_video = {track->video};
        }
        const auto codecs = transceiver->receiver()->GetParameters().codecs;
        if (!codecs.empty()) track->mime = codecs.front().mime_type();
        track->live = true;
        track->receiver_id = transceiver->receiver()->id();
        publish(*p, *track);
    }

    // A section of the SFU's view that carries a further simulcast layer of a track already live:
    // its subscribers move to it if it is the layer they asked for.
    bool layer_arrived(Participant& p, const std::string& mid, webrtc::MediaStreamTrackInterface& media) {
        for (const auto& section : sfu::simulcast_sections(p.publisher_sdp))
            for (std::size_t i = 1; i < section.rids.size(); ++i) {
                if (sfu::layer_mid(section.mid, section.rids[i]) != mid) continue;
                for (Track& t : p.tracks) {
                    if (!t.live || t.mid != section.mid) continue;
                    if (t.layer_video.size() <= i) t.layer_video.resize(i + 1);
                    t.layer_video[i] = rtc::scoped_refptr<webrtc::VideoTrackSourceInterface>(static_cast<webrtc::VideoTrackInterface&>(media).GetSource());
                    for (auto& other : rooms[p.room].participants) forward(*other, t);
                    record_participants();
                }
                return true;
            }
        return false;
    }

    void track_removed(const std::string& sid, rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) {
        auto p = find(sid);
        if (!p) return;
        auto it = std::find_if(p->tracks.begin(), p->tracks.end(), [&](const Track& t) { return t.live && t.receiver_id == receiver->id(); });
        if (it == p->tracks.end()) return;
        const std::string track_sid = it->sid;
        Room& room = rooms[p->room];
        for (auto& other : room.participants) unsubscribe(*other, track_sid);
        p->tracks.erase(it);
        broadcast(room, *p);
        signal::SignalResponse response;
        response.mutable_track_unpublished()->set_track_sid(track_sid);
        send(*p, response);
        record_participants();
    }

    // A track went live: the room hears of it, subscribers get it, echoes start.
    void publish(Participant& owner, Track& track) {
        Room& room = rooms[owner.room];
        broadcast(room, owner);
        for (auto& other : room.participants)
            if (other.get() != &owner) update_subscription(*other, owner, track);
        tell_qualities(owner, track);
        record_participants();
        for (auto& echo : std::vector(room.participants)) {
            if (!echo->echo_of || *echo->echo_of != track.name || echo.get() == &owner || track.type != signal::AUDIO) continue;
            if (std::any_of(echo->tracks.begin(), echo->tracks.end(), [&](const Track& t) { return t.sid == echo->echo_sid; })) continue;
            Track copy;
            copy.sid = echo->echo_sid;
            copy.name = "echo";
            copy.type = signal::AUDIO;
            copy.source = signal::MICROPHONE;
            copy.mime = "audio/opus";
            copy.audio = track.audio;
            copy.relay = track.relay;  // played back as it arrives, as a forwarding echo worker does
            copy.live = true;
            echo->tracks.push_back(std::move(copy));
            publish(*echo, echo->tracks.back());
        }
    }

    bool wants(const Participant& subscriber, const Track& track) const {
        if (!subscriber.link || !subscriber.grant.can_subscribe) return false;
        if (subscriber.unwanted.count(track.sid)) return false;
        return subscriber.wanted.count(track.sid) || subscriber.auto_subscribe;
    }

    void update_subscription(Participant& subscriber, Participant& owner, Track& track) {
        if (!track.live || !wants(subscriber, track) || subscriber.senders.count(track.sid)) return;
        std::optional<int> failure;
        {
            std::lock_guard lock(mutex);
            if (auto it = failing.find(track.sid); it != failing.end()) failure = it->second;
        }
        if (failure) {
            if (!subscriber.failed.insert(track.sid).second) return;
            signal::SignalResponse response;
            response.mutable_subscription_response()->set_track_sid(track.sid);
            response.mutable_subscription_response()->set_err(static_cast<signal::SubscriptionError>(*failure));
            send(subscriber, response);
            return;
        }
        Connection& c = connection_of(subscriber, true);
        if (!c.pc) return;
        rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> media;
        if (track.type == signal::AUDIO && track.audio) media = factory->CreateAudioTrack(track.sid, track.audio.get());
        if (track.type == signal::VIDEO && track.video) {
            webrtc::VideoTrackSourceInterface* source = layer_source(subscriber, track);
            media = factory->CreateVideoTrack(track.sid, source);
            subscriber.forwarded_layer[track.sid] = source;
        }
        if (!media) return;
        auto added = c.pc->AddTrack(media, {owner.sid + "|" + track.sid});
        if (!added.ok()) return;
        auto sender = added.MoveValue();
        if (track.type == signal::VIDEO) {
            // Sizes arrive as they were sent: a test reads them.
            webrtc::RtpParameters parameters = sender->GetParameters();
            parameters.degradation_preference = webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
            sender->SetParameters(parameters);
        }
        if (track.relay) {
            auto outlet = track.relay->add_outlet();
            sender->SetEncoderToPacketizerFrameTransformer(outlet);
            subscriber.outlets[track.sid] = outlet;
        }
        subscriber.senders[track.sid] = sender;
        if (track.packet_ms) subscriber.packet_ms[track.sid] = track.packet_ms;
        subscriber.forwarded_media[track.sid] = media;
        forward(subscriber, track);
        tell_qualities(owner, track);
        offer_subscriber(subscriber);
        record_participants();
    }

    void tell_all_qualities(const std::string& room_name) {
        auto room = rooms.find(room_name);
        if (room == rooms.end()) return;
        for (auto& owner : room->second.participants)
            for (Track& t : owner->tracks) tell_qualities(*owner, t);
    }

    // Dynamic broadcast: which of a client's simulcast layers anybody receives, told to its
    // publisher whenever that changes. A subscriber receives the smallest layer that covers the
    // size it asked for (the full size unless it asked), and every layer below it.
    void tell_qualities(Participant& owner, Track& track) {
        if (owner.own || !owner.link || track.type != signal::VIDEO || track.layers.empty()) return;
        std::array<bool, 3> enabled{};
        for (auto& other : rooms[owner.room].participants) {
            if (other.get() == &owner || !other->senders.count(track.sid) || other->disabled.count(track.sid)) continue;
            const int wanted = wanted_quality(*other, track);
            for (int q = signal::LOW; q <= std::min<int>(wanted, signal::HIGH); ++q) enabled[static_cast<std::size_t>(q)] = true;
        }
        if (track.qualities_sent == enabled) return;
        track.qualities_sent = enabled;
        signal::SignalResponse response;
        auto* update = response.mutable_subscribed_quality_update();
        update->set_track_sid(track.sid);
        for (int q = signal::LOW; q <= signal::HIGH; ++q) {
            auto* quality = update->add_subscribed_qualities();
            quality->set_quality(static_cast<signal::VideoQuality>(q));
            quality->set_enabled(enabled[static_cast<std::size_t>(q)]);
        }
        send(owner, response);
    }

    int wanted_quality(const Participant& subscriber, const Track& track) const {
        int wanted = signal::HIGH;
        if (auto d = subscriber.dimensions.find(track.sid); d != subscriber.dimensions.end()) {
            for (const auto& layer : track.layers)
                if (layer.width() >= d->second.first && layer.height() >= d->second.second && layer.quality() < wanted)
                    wanted = layer.quality();
        }
        return wanted;
    }

    // The received layer a subscriber gets: the one its wanted quality names (the layers are
    // received smallest first), or the first while that one has not arrived.
    webrtc::VideoTrackSourceInterface* layer_source(const Participant& subscriber, const Track& track) const {
        const int wanted = wanted_quality(subscriber, track);
        const auto below = static_cast<std::size_t>(std::count_if(track.layers.begin(), track.layers.end(),
                                                                  [&](const signal::VideoLayer& l) { return l.quality() < wanted; }));
        if (track.layer_video.empty()) return track.video.get();
        const auto& source = track.layer_video[std::min(below, track.layer_video.size() - 1)];
        return source ? source.get() : track.video.get();
    }

    // A sender carries its track's media only while the publisher has the track unmuted and the
    // subscriber has not turned it off; otherwise it holds no track and sends nothing, as a LiveKit
    // server stops forwarding. A video sender carries the layer the subscriber asked for.
    void forward(Participant& subscriber, const Track& track) {
        auto sender = subscriber.senders.find(track.sid);
        auto media = subscriber.forwarded_media.find(track.sid);
        if (sender == subscriber.senders.end() || media == subscriber.forwarded_media.end()) return;
        if (track.type == signal::VIDEO && track.video) {
            webrtc::VideoTrackSourceInterface* source = layer_source(subscriber, track);
            if (webrtc::VideoTrackSourceInterface*& layer = subscriber.forwarded_layer[track.sid]; layer != source) {
                layer = source;
                media->second = factory->CreateVideoTrack(track.sid, source);
            }
        }
        const bool on = !track.muted && !subscriber.disabled.count(track.sid);
        webrtc::MediaStreamTrackInterface* wanted = on ? media->second.get() : nullptr;
        if (sender->second->track().get() != wanted) sender->second->SetTrack(wanted);
    }

    void set_muted(Room& room, Participant& owner, Track& track, bool muted) {
        track.muted = muted;
        for (auto& other : room.participants) forward(*other, track);
        broadcast(room, owner);
        record_participants();
    }

    void unsubscribe(Participant& subscriber, const std::string& track_sid) {
        auto it = subscriber.senders.find(track_sid);
        if (it == subscriber.senders.end()) return;
        if (subscriber.subscriber.pc) subscriber.subscriber.pc->RemoveTrackOrError(it->second);
        subscriber.senders.erase(it);
        subscriber.packet_ms.erase(track_sid);
        subscriber.forwarded_media.erase(track_sid);
        subscriber.forwarded_layer.erase(track_sid);
        if (auto outlet = subscriber.outlets.find(track_sid); outlet != subscriber.outlets.end()) {
            outlet->second->close();
            subscriber.outlets.erase(outlet);
        }
        if (subscriber.subscriber.pc) offer_subscriber(subscriber);
        tell_all_qualities(subscriber.room);
        record_participants();
    }

    void subscription(Participant& p, const signal::UpdateSubscription& request) {
        std::vector<std::string> sids(request.track_sids().begin(), request.track_sids().end());
        for (const auto& pt : request.participant_tracks()) sids.insert(sids.end(), pt.track_sids().begin(), pt.track_sids().end());
        Room& room = rooms[p.room];
        for (const std::string& sid : sids) {
            Participant* owner = nullptr;
            Track* track = nullptr;
            for (auto& other : room.participants)
                for (Track& t : other->tracks)
                    if (t.sid == sid && other.get() != &p) owner = other.get(), track = &t;
            if (!track) {
                signal::SignalResponse response;
                response.mutable_subscription_response()->set_track_sid(sid);
                response.mutable_subscription_response()->set_err(signal::SE_TRACK_NOTFOUND);
                send(p, response);
                continue;
            }
            if (request.subscribe()) {
                p.unwanted.erase(sid);
                p.wanted.insert(sid);
                update_subscription(p, *owner, *track);
            } else {
                p.wanted.erase(sid);
                p.unwanted.insert(sid);
                unsubscribe(p, sid);
            }
        }
    }

    void check_pings() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
        }
        const std::int64_t now = steady_ms();
        std::vector<std::shared_ptr<Participant>> silent;
        for (auto& [name, room] : rooms)
            for (auto& p : room.participants) {
                if (p->link && now - p->last_seen_ms > options.ping_timeout * 1000LL) silent.push_back(p);
                if (!p->link && p->link_lost_ms && now - *p->link_lost_ms > options.resume_window * 1000LL) silent.push_back(p);
            }
        for (auto& p : silent) {
            if (p->link) p->link->drop();
            leave(*p);
        }
        signalling->PostDelayedTask([this] { check_pings(); }, webrtc::TimeDelta::Seconds(1));
    }

    std::shared_ptr<Participant> shared_of(Participant& p) {
        for (auto& [name, room] : rooms)
            for (auto& q : room.participants)
                if (q.get() == &p) return q;
        return nullptr;
    }

    // A client joining its server test's room finds the echo peer there, which plays back its
    // test microphone under the track id the service announced; the service learns that the
    // client's first connection stands.
    void join_server_test(Room& room, const RoomGrant& grant) {
        constexpr std::string_view room_prefix = "yurn.echo.";
        if (!grant.room.starts_with(room_prefix)) return;
        const std::string test_id = grant.room.substr(room_prefix.size());
        if (grant.identity != "echo.client." + test_id) return;
        const std::string echo = "echo.worker." + test_id;
        const bool present = std::any_of(room.participants.begin(), room.participants.end(),
                                         [&](const auto& q) { return q->own && q->identity == echo; });
        if (!present) {
            auto p = add_own(grant.room, echo);
            p->echo_of = "yurn-test-microphone";
            p->echo_sid = echo_track_id(test_id);
            record_participants();
        }
        if (server_test_joined) server_test_joined(test_id);
    }

    // --- The SFU's own participants (signalling thread) ---

    std::shared_ptr<Participant> add_own(const std::string& room_name, const std::string& identity) {
        Room& room = room_of(room_name);
        auto p = std::make_shared<Participant>();
        p->sid = random_sid("PA_");
        p->identity = identity;
        p->room = room_name;
        p->own = true;
        p->joined_at = clock.unix_ms() / 1000;
        p->grant.can_publish = true;
        room.participants.push_back(p);
        broadcast(room, *p);
        return p;
    }

    void unpublish_own(const std::string& room_name, const std::string& track_sid) {
        auto found = rooms.find(room_name);
        if (found == rooms.end()) return;
        Room& room = found->second;
        for (auto& p : room.participants) {
            if (!p->own) continue;
            auto it = std::find_if(p->tracks.begin(), p->tracks.end(), [&](const Track& t) { return t.sid == track_sid; });
            if (it == p->tracks.end()) continue;
            for (auto& other : room.participants) unsubscribe(*other, track_sid);
            p->tracks.erase(it);
            broadcast(room, *p);
            record_participants();
            return;
        }
    }

    std::pair<std::string, std::string> join_names() {
        std::lock_guard lock(mutex);
        return {join_room_name, join_identity};
    }

    void remove_own(const std::string& room_name, const std::string& identity) {
        auto it = rooms.find(room_name);
        if (it == rooms.end()) return;
        for (auto& p : std::vector(it->second.participants))
            if (p->own && p->identity == identity) leave(*p);
    }

    // --- The record (any thread) ---

    void record(SfuRequest request) {
        if (!options.record_requests) return;
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(request));
        changed.notify_all();
    }

    // Copies the rooms for the test thread (signalling thread).
    void record_participants() {
        std::map<std::string, std::vector<SfuParticipant>> copy;
        for (const auto& [name, room] : rooms) {
            for (const auto& p : room.participants) {
                SfuParticipant sp{p->sid, p->identity, p->own, {}, {}, {}};
                for (const Track& t : p->tracks)
                    sp.tracks.push_back({t.sid, t.name, t.type == signal::AUDIO, t.muted, t.live, source_name(t.source)});
                for (const auto& [sid, sender] : p->senders) {
                    sp.subscribed.push_back(sid);
                    if (sender->track() != nullptr) sp.forwarded.push_back(sid);
                }
                copy[name].push_back(std::move(sp));
            }
        }
        std::lock_guard lock(mutex);
        snapshot = std::move(copy);
        changed.notify_all();
    }

    const SfuOptions options;
    // Tells the service that a server test's client is in its room.
    std::function<void(const std::string& test_id)> server_test_joined;
    const Clock& clock;
    RoomKey service_key;

    std::unique_ptr<rtc::Thread> network;
    std::unique_ptr<rtc::Thread> worker;
    std::unique_ptr<rtc::Thread> signalling;
    // Network thread.
    std::unique_ptr<rtc::FakeNetworkManager> network_manager;
    std::unique_ptr<rtc::BasicPacketSocketFactory> socket_factory;
    std::vector<std::unique_ptr<sfu::LayerTap>> taps;  // network thread
    int network_manager_count = 0;
    // Signalling thread.
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::map<std::string, Room> rooms;
    std::map<std::uint64_t, std::weak_ptr<Participant>> by_connection;

    // Shared with the test thread.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopped = false;
    PublishAnswer publish_answer = PublishAnswer::Answer;
    bool hold_answers = false;  // on the signalling thread
    bool withhold_candidates = false;
    std::string join_room_name, join_identity;
    std::map<std::string, int> failing;
    std::vector<SfuRequest> recorded;
    std::map<std::string, std::vector<SfuParticipant>> snapshot;
};

TestSfu::TestSfu(FakeService& service, SfuOptions options) : impl_(std::make_shared<Impl>(std::move(options))), service_(service) {
    impl_->service_key = service.room_key();
    impl_->server_test_joined = [&service](const std::string& test_id) {
        service.set_media_intent_state(test_id, "connected");
    };
    service.serve_rtc(impl_);
}

TestSfu::~TestSfu() {
    service_.serve_rtc(nullptr);
    impl_->shutdown();
}

void TestSfu::add_tone_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                                   double frequency_hz, std::string track_name, int packet_ms) {
    impl_->signalling->BlockingCall([&] {
        auto p = impl_->add_own(room, identity);
        Impl::Track t;
        t.sid = track_sid;
        t.name = std::move(track_name);
        t.type = signal::AUDIO;
        t.source = signal::MICROPHONE;
        t.mime = "audio/opus";
        t.own = std::make_shared<Impl::OwnMedia>();
        t.own->tone = rtc::make_ref_counted<sfu::ToneSource>(frequency_hz);
        t.audio = t.own->tone;
        if (packet_ms != 10) t.packet_ms = packet_ms;
        t.live = true;
        p->tracks.push_back(std::move(t));
        impl_->publish(*p, p->tracks.back());
    });
}

void TestSfu::add_pattern_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                                      int width, int height, std::string track_name, bool screen_share) {
    impl_->signalling->BlockingCall([&] {
        auto p = impl_->add_own(room, identity);
        Impl::Track t;
        t.sid = track_sid;
        t.name = std::move(track_name);
        t.type = signal::VIDEO;
        t.source = screen_share ? signal::SCREEN_SHARE : signal::CAMERA;
        t.mime = "video/VP8";
        t.width = static_cast<std::uint32_t>(width);
        t.height = static_cast<std::uint32_t>(height);
        t.own = std::make_shared<Impl::OwnMedia>();
        t.own->pattern = rtc::make_ref_counted<sfu::PatternSource>(width, height);
        t.video = t.own->pattern;
        t.live = true;
        p->tracks.push_back(std::move(t));
        impl_->publish(*p, p->tracks.back());
    });
}

void TestSfu::add_echo_participant(const std::string& room, const std::string& identity, const std::string& track_sid,
                                   std::string track_name) {
    impl_->signalling->BlockingCall([&] {
        auto p = impl_->add_own(room, identity);
        p->echo_of = std::move(track_name);
        p->echo_sid = track_sid;
        impl_->record_participants();
        // A track of that name may be live already.
        for (auto& owner : std::vector(impl_->rooms[room].participants))
            for (auto& t : owner->tracks)
                if (owner != p && t.live && t.name == *p->echo_of) impl_->publish(*owner, t);
    });
}

void TestSfu::remove_participant(const std::string& room, const std::string& identity) {
    impl_->signalling->BlockingCall([&] { impl_->remove_own(room, identity); });
}

void TestSfu::unpublish_own_track(const std::string& room, const std::string& track_sid) {
    impl_->signalling->BlockingCall([&] { impl_->unpublish_own(room, track_sid); });
}

void TestSfu::misname_joins(std::string room_name, std::string identity) {
    std::lock_guard lock(impl_->mutex);
    impl_->join_room_name = std::move(room_name);
    impl_->join_identity = std::move(identity);
}

void TestSfu::set_publish_answer(PublishAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->publish_answer = answer;
}

void TestSfu::fail_subscription(const std::string& track_sid, int error) {
    std::lock_guard lock(impl_->mutex);
    impl_->failing[track_sid] = error;
}

void TestSfu::drop(const std::string& identity) {
    impl_->signalling->BlockingCall([&] {
        for (auto& [name, room] : impl_->rooms)
            for (auto& p : room.participants)
                if (p->identity == identity && p->link) p->link->drop();
    });
}

void TestSfu::send_trickle(const std::string& identity, bool subscriber, const std::string& candidate_init) {
    impl_->signalling->BlockingCall([&] {
        for (auto& [name, room] : impl_->rooms)
            for (auto& p : room.participants) {
                if (p->identity != identity || !p->link) continue;
                signal::SignalResponse response;
                response.mutable_trickle()->set_candidateinit(candidate_init);
                response.mutable_trickle()->set_target(subscriber ? signal::SUBSCRIBER : signal::PUBLISHER);
                impl_->send(*p, response);
            }
    });
}

void TestSfu::hold_publisher_answers(bool held) {
    impl_->signalling->BlockingCall([&] { impl_->hold_answers = held; });
}

bool TestSfu::release_publisher_answer(const std::string& identity) {
    return impl_->signalling->BlockingCall([&] {
        for (auto& [name, room] : impl_->rooms)
            for (auto& p : room.participants) {
                if (p->identity != identity || p->held_answers.empty()) continue;
                signal::SignalResponse response = std::move(p->held_answers.front());
                p->held_answers.pop_front();
                impl_->send(*p, response);
                return true;
            }
        return false;
    });
}

void TestSfu::forward_again(const std::string& room, const std::string& identity, const std::string& track_sid) {
    impl_->signalling->BlockingCall([&] {
        auto found = impl_->rooms.find(room);
        if (found == impl_->rooms.end()) return;
        for (auto& owner : found->second.participants)
            for (auto& track : owner->tracks) {
                if (track.sid != track_sid || track.type != signal::AUDIO || !track.audio) continue;
                for (auto& p : found->second.participants) {
                    if (p->identity != identity) continue;
                    auto& c = impl_->connection_of(*p, true);
                    if (!c.pc) continue;
                    auto media = impl_->factory->CreateAudioTrack(track.sid + "-again", track.audio.get());
                    if (c.pc->AddTrack(media, {owner->sid + "|" + track.sid}).ok()) impl_->offer_subscriber(*p);
                }
            }
    });
}

void TestSfu::drop_candidates(bool dropped) {
    std::lock_guard lock(impl_->mutex);
    impl_->withhold_candidates = dropped;
}

void TestSfu::set_own_track_muted(const std::string& room, const std::string& track_sid, bool muted) {
    impl_->signalling->BlockingCall([&] {
        auto found = impl_->rooms.find(room);
        if (found == impl_->rooms.end()) return;
        for (auto& p : found->second.participants)
            if (p->own)
                for (auto& t : p->tracks)
                    if (t.sid == track_sid) impl_->set_muted(found->second, *p, t, muted);
    });
}

void TestSfu::send_leave(const std::string& identity, int action) {
    impl_->signalling->BlockingCall([&] {
        for (auto& [name, room] : impl_->rooms) {
            for (auto& p : std::vector(room.participants)) {
                if (p->identity != identity || !p->link) continue;
                signal::SignalResponse response;
                response.mutable_leave()->set_action(static_cast<signal::LeaveRequest::Action>(action));
                response.mutable_leave()->set_reason(signal::PARTICIPANT_REMOVED);
                impl_->send(*p, response);
                p->link->close(1000);
            }
        }
    });
}

std::vector<SfuRequest> TestSfu::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<SfuRequest> TestSfu::requests(const std::string& identity, SfuRequestKind kind) const {
    std::vector<SfuRequest> matching;
    for (SfuRequest& r : requests())
        if (r.identity == identity && r.kind == kind) matching.push_back(std::move(r));
    return matching;
}

bool TestSfu::wait_for_request(const std::string& identity, SfuRequestKind kind, std::chrono::milliseconds timeout,
                               std::size_t count) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const SfuRequest& r) {
                   return r.identity == identity && r.kind == kind;
               })) >= count;
    });
}

std::vector<SfuParticipant> TestSfu::participants(const std::string& room) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->snapshot.find(room);
    return it == impl_->snapshot.end() ? std::vector<SfuParticipant>{} : it->second;
}

bool TestSfu::wait_for_participant(const std::string& room, const std::string& identity, bool present,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        auto it = impl_->snapshot.find(room);
        const bool found = it != impl_->snapshot.end() &&
                           std::any_of(it->second.begin(), it->second.end(), [&](const SfuParticipant& p) { return p.identity == identity; });
        return found == present;
    });
}

}  // namespace yurn::test
