#pragma once
// The fake service's own behaviour: accounts, sessions, browser sign-ins, Yurns and media intents,
// kept in memory. Not thread-safe: the service holds its lock around every call.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.hpp"
#include "util/clock.hpp"

namespace yurn::test::detail {

// A media request: its kind and the Yurn or intent id in its path.
struct MediaRoute {
    FakeMediaKind kind;
    std::string id;
};
std::optional<MediaRoute> media_route(const RecordedRequest& request, const std::vector<std::string>& segments);

// The streams the service serves itself, by path.
enum class OwnStream { Events, Presence, Voice };
std::optional<OwnStream> own_stream(const std::vector<std::string>& segments);

// Something an own stream sends on one connection; the server hands it to the StreamHub.
struct StreamPush {
    enum class Kind { Text, Ping, Close };
    std::uint64_t connection = 0;
    Kind kind = Kind::Text;
    std::string text;
    std::uint16_t code = 0;
};

class ServiceState {
public:
    explicit ServiceState(const Clock& clock) : clock_(clock) {}

    // "http(s)://127.0.0.1:<port>", for the browser URL and the media grants.
    void set_origin(std::string origin) { origin_ = std::move(origin); }

    // The update service: the release document (none: 204) and the packages by name.
    void set_release_document(std::optional<std::string> document) { release_document_ = std::move(document); }
    void set_package(std::string name, std::string bytes) { packages_[std::move(name)] = std::move(bytes); }
    void set_room_key(RoomKey key) { room_key_ = std::move(key); }
    // The signalling URL of a family's media grants instead of the origin's WebSocket form.
    void set_signaling_url(FakeMediaIntent::Family family, std::string url) { signaling_urls_[family] = std::move(url); }

    // The answer of a route the service knows, or nullopt.
    std::optional<FakeReply> answer(const RecordedRequest& request);

    void add_user(std::string id, std::string name);
    void add_yurn(std::string id, std::string name, std::string owner_id, std::vector<std::string> member_ids);
    void set_token_lifetimes(std::chrono::milliseconds access, std::chrono::milliseconds refresh);
    IssuedSession sign_in(const std::string& user_id);
    std::optional<IssuedSession> current_session(const std::string& session_id) const;
    bool is_revoked(const std::string& session_id) const;

    void set_sign_in_lifetime(std::chrono::milliseconds lifetime) { sign_in_lifetime_ = lifetime; }
    std::vector<std::string> pending_sign_ins() const;
    bool approve_sign_in(const std::string& flow_id, const std::string& user_id);
    bool deny_sign_in(const std::string& flow_id);

    FakeJoinCode add_join_code(const std::string& yurn_id, std::string code, std::optional<std::int64_t> expires_at);
    void add_ban(const std::string& yurn_id, const std::string& user_id);
    std::optional<FakeYurn> yurn(const std::string& yurn_id) const;

    std::vector<FakeMediaIntent> media_intents() const;
    bool set_media_intent_state(const std::string& intent_id, std::string state);
    void set_share_audio_track(const std::string& share_id, std::string track_sid);

    // Chat and the own streams (stream_state.cpp). The stream calls name a connection by the
    // server's number for it; what they send collects until take_pushes().
    FakeMessage add_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                            std::optional<std::string> client_message_id);
    std::vector<FakeMessage> messages(const std::string& yurn_id) const;
    // Chat images: an image message posted as if through the image route, and a stored image.
    std::string add_image(const std::string& yurn_id, const std::string& user_id, std::string png, std::string caption);
    std::optional<std::string> image(const std::string& yurn_id, const std::string& image_id, bool full) const;
    void set_presence_people(const std::string& yurn_id, std::optional<std::vector<FakePerson>> people);
    std::vector<FakePresenceReport> presence_reports() const { return reports_; }
    void set_voice_participants(const std::string& yurn_id, std::vector<FakeParticipant> participants, std::string status);
    void set_voice_speakers(const std::string& yurn_id, std::vector<std::string> user_ids, std::int64_t fresh_until);
    void set_screen_share(const std::string& yurn_id, const std::optional<FakeShare>& share);
    void set_announce_screen_rooms(bool announce) { announce_screen_rooms_ = announce; }
    // 401 or 404 for an upgrade of an own stream that cannot be served, else nullopt.
    std::optional<FakeReply> refuse_stream(const RecordedRequest& request);
    void open_stream(std::uint64_t connection, const RecordedRequest& request);
    void stream_text(std::uint64_t connection, const std::string& text);
    void stream_closed(std::uint64_t connection);
    void heartbeats();
    // What the streams have to send now, after bringing every open stream up to date with the
    // state (renames, lost access, revoked sessions, presence lists).
    std::vector<StreamPush> take_pushes();

private:
    std::optional<std::string> release_document_;
    std::map<std::string, std::string> packages_;
    // One sign-in's session as it is renewed over time.
    struct Family {
        std::string user_id;
        std::string session_id;
        std::string token;
        std::string refresh_token;
        std::int64_t expires_at = 0;
        std::int64_t refresh_expires_at = 0;
        bool revoked = false;
        // The refresh token that the latest renewal replaced, the request id it came with and the answer.
        std::string replaced_refresh_token;
        std::string last_request_id;
        std::string last_answer;
    };

    // One browser sign-in from its start to its completion.
    struct Flow {
        enum class State { Waiting, Approved, Denied };
        std::string id;
        std::string challenge;
        std::optional<std::string> invitation_code;
        std::int64_t expires_at = 0;
        State state = State::Waiting;
        std::string user_id;  // once approved
    };

    using Captures = std::vector<std::string>;

    // Accounts and sessions (service_state.cpp).
    Family* authorised(const RecordedRequest& request);
    const std::string& user_name(const std::string& user_id) const;
    IssuedSession issued(const Family& f) const;
    void new_tokens(Family& f);
    Family& new_family(const std::string& user_id);
    FakeReply me(const RecordedRequest& request);
    FakeReply refresh(const RecordedRequest& request);
    FakeReply logout_by_refresh_token(const RecordedRequest& request);
    FakeReply logout_by_token(const RecordedRequest& request);

    // Browser sign-in (service_state.cpp).
    Flow* live_flow(const std::string& flow_id);
    FakeReply start_sign_in(const RecordedRequest& request);
    FakeReply complete_sign_in(const RecordedRequest& request);
    FakeReply browser_page(const RecordedRequest& request);
    FakeReply browser_continue(const std::string& flow_id, const std::string& user_id);
    FakeReply browser_deny(const std::string& flow_id);

    // Yurns (yurn_routes.cpp).
    std::optional<FakeReply> yurn_answer(const RecordedRequest& request, const std::vector<std::string>& segments);
    FakeYurn* find_yurn(const std::string& yurn_id);
    const FakeYurn* find_yurn(const std::string& yurn_id) const;
    FakeJoinCode* find_code(FakeYurn& y, const std::string& code_id);
    FakeJoinCode& make_code(FakeYurn& y, bool share, std::string code, std::optional<std::int64_t> expires_at);
    bool code_live(const FakeJoinCode& c) const;
    bool has_live_intent(const std::string& yurn_id) const;
    nlohmann::ordered_json yurn_json(const FakeYurn& y, const std::string& viewer_id) const;
    nlohmann::ordered_json invitation_json(const FakeYurn& y, const FakeJoinCode& c) const;
    // The Yurn seen by this account: 404 when it does not exist or the account is not in it, 403
    // when `owner_only` and the account is a member.
    std::optional<FakeReply> refuse_access(const FakeYurn* y, const std::string& user_id, bool owner_only) const;
    FakeReply list_yurns(const Family& f);
    FakeReply create_yurn(const Family& f, const RecordedRequest& request);
    FakeReply join_by_code(const Family& f, const RecordedRequest& request);
    // Makes the user a member of the Yurn of a live code; false when it is not one or the user is banned.
    bool join_with_code(const std::string& user_id, const std::string& code, FakeYurn** joined, bool* banned);

    // Chat and streams (stream_state.cpp).
    struct StreamClient {
        OwnStream kind = OwnStream::Events;
        std::string user_id;
        std::string session_id;
        std::string yurn_id;  // events and voice
        bool closing = false;
        std::string yurn_name;  // events: the name it was last told
        // Presence.
        std::string epoch;
        std::uint64_t revision = 0;
        std::string connection_id;
        nlohmann::ordered_json list;
        std::int64_t idle_ms = 0;
    };
    struct Typing {
        std::string epoch;
        std::uint64_t revision = 1;
        std::vector<std::string> user_ids;
    };
    struct VoiceRoom {
        std::string epoch;
        std::uint64_t revision = 1;
        std::uint64_t participants_revision = 1;
        std::vector<FakeParticipant> participants;
        std::string status = "ready";
        std::vector<std::string> speakers;
        std::int64_t fresh_until = 0;
    };
    std::optional<FakeReply> chat_answer(const RecordedRequest& request, const std::vector<std::string>& segments);
    FakeReply message_page(const FakeYurn& y, const RecordedRequest& request) const;
    FakeReply post_message(const FakeYurn& y, const Family& f, const RecordedRequest& request);
    FakeReply post_image(const FakeYurn& y, const Family& f, const RecordedRequest& request);
    FakeReply image_reply(const FakeYurn& y, const std::string& image_id, const RecordedRequest& request) const;
    // The answer to an image post: {"image_id","message"}.
    nlohmann::ordered_json image_answer(const std::string& yurn_id, const std::string& image_id) const;
    FakeReply presence_report(const Family& f, const std::string& connection_id, const RecordedRequest& request);
    FakeMessage& store_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                               std::optional<std::string> client_message_id);
    const Family* session_family(const std::string& session_id) const;
    void push_text(std::uint64_t connection, const nlohmann::ordered_json& message);
    void push_close(std::uint64_t connection, StreamClient& client, std::uint16_t code);
    void push_to_yurn(OwnStream kind, const std::string& yurn_id, const nlohmann::ordered_json& message);
    Typing& typing(const std::string& yurn_id);
    nlohmann::ordered_json typing_roster(const std::string& yurn_id);
    void set_typing(const std::string& yurn_id, const std::string& user_id, bool active);
    VoiceRoom& voice_room(const std::string& yurn_id);
    struct ScreenRoom {
        std::string epoch;
        std::uint64_t revision = 1;
        nlohmann::ordered_json share;  // null: nothing shared
    };
    ScreenRoom& screen_room(const std::string& yurn_id);
    // The room's screen-sharing state: {"epoch","revision","yurn_id","status","share"}.
    nlohmann::ordered_json screen_state(const std::string& yurn_id);
    nlohmann::ordered_json presence_list(const std::string& user_id) const;
    void reconcile_streams();

    // Media intents (media_routes.cpp).
    std::optional<FakeReply> media_answer(const RecordedRequest& request, const std::vector<std::string>& segments);
    FakeMediaIntent* live_intent(FakeMediaIntent::Family family, const std::string& intent_id, const std::string& user_id);
    nlohmann::ordered_json intent_json(const FakeMediaIntent& intent) const;
    // The grant's signaling URL for intents of the family.
    std::string signaling_url(FakeMediaIntent::Family family) const;
    // Fills the intent's room, identity and grant token.
    void mint_grant(FakeMediaIntent& intent, std::int64_t now) const;

    const Clock& clock_;
    std::string origin_;
    std::map<FakeMediaIntent::Family, std::string> signaling_urls_;
    RoomKey room_key_;
    std::map<std::string, std::string> users_;  // id -> name
    std::vector<std::string> user_order_;       // ids in the order they were added
    std::vector<FakeYurn> yurns_;
    std::vector<Family> families_;
    std::vector<Flow> flows_;
    std::vector<FakeMediaIntent> intents_;
    std::map<std::string, std::vector<FakeMessage>> messages_;  // by Yurn, ascending by id
    std::uint64_t next_message_id_ = 1;
    struct StoredImage {
        std::string user_id;
        std::string client_message_id;
        std::string png;
        std::string thumbnail;
        std::uint64_t message_id = 0;
    };
    std::map<std::string, std::map<std::string, StoredImage>> images_;  // by Yurn, then image id
    std::map<std::uint64_t, StreamClient> stream_clients_;
    std::vector<StreamPush> pushes_;
    std::map<std::string, Typing> typing_;
    std::map<std::string, std::vector<FakePerson>> presence_people_;
    std::vector<FakePresenceReport> reports_;
    std::map<std::string, VoiceRoom> voice_rooms_;
    std::map<std::string, ScreenRoom> screen_rooms_;
    bool announce_screen_rooms_ = false;
    std::chrono::milliseconds access_lifetime_{3'600'000};
    std::chrono::milliseconds refresh_lifetime_{30LL * 24 * 3'600'000};
    std::chrono::milliseconds sign_in_lifetime_{600'000};
};

}  // namespace yurn::test::detail
