#pragma once
// The fake service: an HTTP/1.1 server on 127.0.0.1 (an ephemeral port, plain or TLS with the test
// CA) on a thread of its own, for tests of everything that talks to the service.
//
//     FakeService service{FakeService::Tls::On};
//     service.on("GET", "/v1/me").respond(200, R"({"id":"u1","name":"Ann"})");
//     ... client.send({.url = service.url("v1/me"), ...}) ...
//     EXPECT_EQ(service.requests("GET", "/v1/me").size(), 1u);
//
// Each request answers in this order: the steps of its route's script (method and path, query
// ignored), a step at a time; for a media request, the steps of its kind's script (on_media); then
// the service's own behaviour for the routes it knows (below); then 404.
//
// The service's own behaviour keeps accounts, sessions, sign-ins, Yurns and media intents as a real
// service would, so a test can run a whole course against it. Routes with a bearer token answer 401
// when the token is unknown, expired or revoked. Path segments are percent-decoded before they are
// matched, so an id holding "/" or " " arrives as one segment. Refusals of the sign-in, Yurn and
// media routes carry {"error": text}.
//
// Account and session:
//   GET  /v1/me            the account of the bearer token
//   POST /v1/auth/refresh  {"refreshToken","request_id"}: rotates the session's tokens; the same
//                          request id with the refresh token it replaced gets the same answer
//                          again, another request id gets 409; an unknown or expired one 401
//   POST /v1/auth/logout   {"refreshToken"}: revokes the session, 204 (401 when unknown)
//   POST /v1/logout        bearer token: revokes the session, 204 (401 when unknown)
//
// Browser sign-in (no bearer token):
//   POST /v1/auth/google/start     {"handoff_challenge" (43 characters, base64url of 32 bytes),
//                                  "invitation_code"?, "label"?}: 201 {"flow_id","browser_url",
//                                  "expiresAt"}; the browser URL is origin() +
//                                  "/v1/auth/google/browser?flow_id=<id>"; 400 for a bad body
//   GET  /v1/auth/google/browser   ?flow_id=: an HTML page with one form per known user, its button
//                                  "Continue as <name>", its action (see sign_in_page_action)
//                                  /v1/auth/google/browser/continue/<flow>/<user>, and a "Cancel"
//                                  form, /v1/auth/google/browser/cancel/<flow>; a POST (or GET) of
//                                  an action answers the flow as approve_sign_in or deny_sign_in
//                                  would; 404 page for an unknown or expired flow
//   POST /v1/auth/google/complete  {"flow_id","handoff_verifier"}: 202 while the browser has not
//                                  answered; 200 with the session (IssuedSession::json) once it did,
//                                  and the flow is used up; 403 when the verifier does not hash to the
//                                  challenge or the browser cancelled; 404 for an unknown or expired
//                                  flow; 400 for a bad body. A start with the code of a live join code
//                                  makes the signed-in user join that Yurn.
//
// Yurns (bearer token; {id} is a Yurn the account owns or belongs to, else 404; "owner only" routes
// answer 403 to a member):
//   GET    /v1/yurns                         {"yurns":[{"id","name","owner"}]}
//   POST   /v1/yurns                         {"name"}: 201 {"yurn"}; 400 for an empty or too long name
//   POST   /v1/yurn-joins                    {"code"}: 200 {"yurn"} (also when already a member);
//                                            400 no code, 404 unknown, expired or revoked code,
//                                            403 banned
//   GET    /v1/yurns/{id}/members            {"members":[{"id","name","owner"}]}, the owner first
//   POST   /v1/yurns/{id}/join-codes         owner only; {}: 201 Invitation; 429 when
//                                            kActiveInvitationLimit invitations are active
//   GET    /v1/yurns/{id}/join-codes         owner only; {"invitations":[{"id","expiresAt","active"}]}
//   POST   /v1/yurns/{id}/join-codes/{c}/replace  owner only; 200 the new Invitation, the old one ends
//   DELETE /v1/yurns/{id}/join-codes/{c}     owner only; 204
//   GET    /v1/yurns/{id}/share-code         owner only; {"current_id","invitation"}, {} when none
//   POST   /v1/yurns/{id}/share-code         owner only; {"expected_id": id or null}: 200 with a new
//                                            share code; 409 when expected_id names another than the
//                                            current one (null replaces whatever there is)
//   DELETE /v1/yurns/{id}/share-code         owner only; {"expected_id": id}: 204; 409 on mismatch
//   PATCH  /v1/yurns/{id}                    owner only; {"name"}: 200 {"yurn"}; 400 bad name
//   DELETE /v1/yurns/{id}                    owner only; {"confirmation":"DELETE"}: 204; 400 without
//                                            the confirmation; 409 while a media intent in it is live
//   GET    /v1/yurns/{id}/bans               owner only; {"bans":[{"id","name"}]}
//   PUT    /v1/yurns/{id}/bans/{user}        owner only; 204 (the member leaves); 404 unknown user;
//                                            400 for the owner
//   DELETE /v1/yurns/{id}/bans/{user}        owner only; 204; 404 when not banned
//   DELETE /v1/yurns/{id}/members/{user}     owner only; 204; 404 when not a member; 400 for the owner
//
// Media (bearer token; the kinds of FakeMediaKind; intents belong to the account that made them, 404
// for anyone else):
//   GET    /v1/media/config                                   200 {"provider":"klipy","enabled":false,...}
//   POST   /v1/yurns/{id}/screen/intents | voice-tests | voice/intents
//          {"request_id", ...}: 201 the intent (the same intent again for a repeated request id);
//          400 for a bad body; a viewer's "share_id" must name a live share of the Yurn (404)
//   GET    /v1/{screen/intents|voice-tests|voice/intents}/{i}  200 the intent
//   PUT    .../{i}/lease | publication | view | activity       {"sequence", ...}: 200 the intent;
//          409 for a sequence below the last one of the same kind of update; a lease keeps the intent live kMediaLeaseMs more;
//          a publication needs "publish_allowed" (true but for voice), a view (viewers only, else
//          409) "mode" "full" or "preview", an activity "capture_active", "publication_sequence"
//          and "speaking"; 400 otherwise
//   DELETE .../{i}                                              204; the intent ends
// An intent answer holds "intent_id" (a UUID), "yurn_id", "state" ("pending" until
// set_media_intent_state), "expiresAt", "publish_allowed" and a "grant" ({"signaling_url": the
// WebSocket form of origin() with path "/" (for voice and tests, FakeServiceOptions::
// voice_signaling_url and server_test_signaling_url when set), "token", "entry_muted": true,
// "auto_subscribe": false, "entry_publishing": false, "expiresAt"}); screen intents add "role", "share_id", "audio_allowed",
// "view_mode" and, once set_share_audio_track(), "audio_track_id"; voice intents "speaking" and "capture_active"; tests "echo_ready" (true), "echo_peer"
// ("echo.worker." + intent id), "echo_track_id" (echo_track_id()), "deadline" (kServerTestMs after
// the create), "connection_generation" and "permission_generation" (one more for each
// publication). A test is "starting" until set_media_intent_state; the test SFU makes it
// "connected" on connection generation 1 when the client joins its room.
// The grant's token (room_token.hpp, signed with room_key(), valid until the intent's first expiry)
// names the room and identity: voice "yurn.voice." + Yurn id as "voice." + intent id (the intent
// id is the participant id); a share "yurn.screen." + share id, the sharer as "screen." + share id,
// a viewer as "viewer." + intent id without the right to publish; a test "yurn.echo." + intent id
// as "echo.client." + intent id.
// An intent whose lease ran out is gone (404).
//
// Chat (bearer token; {id} as for the Yurn routes, 404 otherwise):
//   GET  /v1/yurns/{id}/messages   ?limit (1 to 100, default 100) with "before" or "after" (an id):
//                                  {"messages":[Message], "nextBefore"?, "nextAfter"?}, ascending
//                                  by id: the newest `limit` messages below "before", the oldest
//                                  above "after", else the newest; "nextBefore" is the page's first
//                                  id when older ones exist, "nextAfter" its last when newer ones do;
//                                  400 for a bad limit or cursor
//   POST /v1/yurns/{id}/messages   {"body","client_message_id"?}: 201 the Message {"id","user_id",
//                                  "body","created_at","client_message_id"?}, pushed to the Yurn's
//                                  event streams; the same client_message_id from the same account
//                                  again answers 200 with the message it made first; 400 for a body
//                                  empty after trimming or over 4000 UTF-16 units
//   POST /v1/yurns/{id}/images     {"client_message_id","caption","png" (standard base64),...}: 201
//                                  {"image_id","message"}: the PNG is kept under a new UUID with a
//                                  thumbnail (shrunk to fit 520 x 420) and the message "yurn-image:"
//                                  + id, after the caption and a line feed when it is not blank; the
//                                  same client_message_id from the same account again answers 200
//                                  with the first answer; 400 for a missing field, a caption over
//                                  3900 UTF-16 units or a body that is not a PNG of at most 4096
//                                  pixels a side, 413 above 5 MiB
//   GET  /v1/yurns/{id}/images/{i} ?size=thumbnail (the default) or full: 200 the PNG as image/png;
//                                  404 unknown image, 400 another size
//   PUT  /v1/presence/connections/{c}  {"idle_ms","sequence","yurn_id"}: 204; 404 unknown connection
//                                  or one of another account; 400 bad body; an idle_ms of 300000 or
//                                  more shows the account "away" in the presence lists
//
// WebSocket streams (see fake_streams.hpp for the handles). An upgrade request is recorded like any
// request and answered in this order: a step of its route's script (on("GET", path)), as plain
// HTTP like any request; the refusal of its path's handle (FakeStream::refuse); the
// service's own stream below unless the handle made the path scripted(); a path with a handle is
// accepted; anything else 404. The own streams check the bearer token (401) and the Yurn (404):
//   /v1/yurns/{id}/events?after=N  on connect "message.created" {"type","yurn_id","message"} for
//          every message above N, then "ready" {"type","yurn_id","yurn":{"id","name"},"typing"}
//          (and "screen", the screen-sharing state {"epoch","revision","yurn_id","status":"ready",
//          "share"}, for a Yurn given one by set_screen_share or with announce_screen_rooms);
//          then "message.created" for each new message, "screen.updated" (that state with "type")
//          on set_screen_share(), "typing.updated" (a typing roster
//          {"type","yurn_id","epoch","revision","users":[{"id","name","owner"}]}) when a client
//          sends {"active":bool,"type":"typing.set"} or a typing client goes away, "yurn.updated"
//          {"type","yurn_id","yurn"} on a rename; close 4003 when the account loses the Yurn (ban,
//          removal, deletion), 4001 when its session is revoked.
//   /v1/presence/events  "presence.snapshot" {"type","epoch","revision":1,"connection_id","yurns"}
//          with an epoch and connection id of the connection's own; "presence.changed" {"type",
//          "epoch","revision","yurns"} with the next revision whenever the account's list changes;
//          "presence.heartbeat" {"type","epoch","revision"} on send_heartbeats() and every
//          stream_heartbeat. The list has a YurnPresence {"count","yurn_id","people":[{"name","id",
//          "status"}],"speaking_user_ids":[],"speaking_fresh_until":0} for each Yurn of the account,
//          in the service's order; its people are set_presence_people() when set, else the Yurn's
//          accounts with an open presence stream.
//   /v1/voice/events?yurn_id=Y  "voice.snapshot" {"yurn_id","type","epoch","revision",
//          "participants","status","participants_revision","speakers":{"status","user_ids",
//          "fresh_until"}}, then "voice.participants" (same keys but "speakers") on
//          set_voice_participants() and "voice.speakers" {"yurn_id","type","epoch","revision",
//          "status","participants_revision","user_ids","fresh_until"} on set_voice_speakers(). Each
//          Yurn's voice room has one epoch; every message takes the room's next revision.
//   Pings from clients are answered; the streams other than presence get a ping as heartbeat.
//
// Thread-safe; the destructor closes every connection, held ones included, and joins the thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_service/fake_streams.hpp"
#include "support/fake_service/room_token.hpp"
#include "support/fake_service/test_ca.hpp"
#include "util/clock.hpp"

namespace yurn::test {

class RtcEndpoint;

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target without its query
    FakeHeaders headers; // in order, names as sent
    std::string body;
    std::uint64_t connection = 0;  // which connection brought it, counted from 1 in accept order

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// An answer made by a handler.
struct FakeReply {
    unsigned status = 200;
    std::string body;
    // A non-empty body without a Content-Type is sent as application/json; with
    // "Transfer-Encoding: chunked" the body goes chunked, without a Content-Length.
    FakeHeaders headers;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

struct FakeServiceOptions {
    // Times of the service's own behaviour (token expiry); the system clock when null.
    const Clock* clock = nullptr;
    // The CA that signs the server certificate; test_ca() when null. Must outlive the service.
    const TestCa* ca = nullptr;
    // The names the server certificate is made for.
    std::vector<std::string> server_names = loopback_names();
    // The port on 127.0.0.1 to listen on; 0 takes a free one.
    std::uint16_t port = 0;
    // Keep every request for requests() and wait_for_requests(); a long-running service turns it off.
    bool record_requests = true;
    // Called on the server thread after each request with the status it was answered with (0 when
    // the script gave no answer). Must not call back into the service.
    std::function<void(const RecordedRequest&, unsigned status)> on_answer = nullptr;
    // When set, the own streams send their heartbeat this often (see send_heartbeats).
    std::optional<std::chrono::milliseconds> stream_heartbeat = std::nullopt;
    // The key that signs the room tokens of media grants; a random one when not given.
    std::optional<RoomKey> room_key = std::nullopt;
    // Voice grants' "signaling_url" (the built-in host, reached through YURN_CONNECT_TO); the
    // WebSocket form of origin() with path "/" when not given.
    std::optional<std::string> voice_signaling_url = std::nullopt;
    // The same for server test grants. The client trusts a test's room only at the service origin
    // it uses: a service that clients reach as the built-in host names that host here too.
    // Screen grants always name the WebSocket form of origin(), for the same reason.
    std::optional<std::string> server_test_signaling_url = std::nullopt;
    // Every Yurn's event streams carry its screen-sharing state from their ready message on (see
    // set_screen_share), as the service does; otherwise only Yurns given one do.
    bool announce_screen_rooms = false;
};

// A share as the service announces it in a Yurn's screen-sharing state: {"share_id","user_id",
// "name","state","track_id","audio_track_id" (when set),"connection_generation"}.
struct FakeShare {
    std::string share_id;
    std::string user_id;
    std::string name;
    std::string track_id;
    std::optional<std::string> audio_track_id;
    std::string state = "active";
    std::uint64_t connection_generation = 1;
};

// How many invitations (join codes other than the share code) a Yurn may have active at once.
inline constexpr std::size_t kActiveInvitationLimit = 10;
// How long an invitation made by the service stays valid.
inline constexpr std::int64_t kInvitationLifetimeMs = 7LL * 24 * 3'600'000;
// How long a media intent stays live after its creation or its latest lease.
inline constexpr std::int64_t kMediaLeaseMs = 60'000;
inline constexpr std::int64_t kServerTestMs = 20'000;

// A join code of a Yurn as the service keeps it.
struct FakeJoinCode {
    std::string id;
    std::string code;
    std::optional<std::int64_t> expires_at;  // Unix ms; none for share codes
    bool share = false;   // the Yurn's share code rather than an invitation
    bool active = true;   // false once revoked, replaced or disabled
};

// A Yurn as the service keeps it.
struct FakeYurn {
    std::string id;
    std::string name;
    std::string owner_id;
    std::vector<std::string> member_ids;  // without the owner, in joining order
    std::vector<std::string> banned_ids;
    std::vector<FakeJoinCode> codes;      // every code ever made, oldest first
    std::optional<std::string> share_code_id;  // the current share code
};

// The media requests the service knows, numbered as the program numbers its media request kinds.
enum class FakeMediaKind : int {
    Config = 0,
    ScreenIntent = 1,       // share without application audio, or watch a share
    ScreenAudioIntent = 2,  // share with application audio ({"audio": true})
    ScreenStatus = 3,
    ScreenLease = 4,
    ScreenPublication = 5,
    ScreenEnd = 6,
    ScreenView = 7,
    TestCreate = 8,
    TestStatus = 9,
    TestLease = 10,
    TestPublication = 11,
    TestEnd = 12,
    VoiceCreate = 13,
    VoiceStatus = 14,
    VoiceLease = 15,
    VoicePublication = 16,
    VoiceActivity = 17,
    VoiceEnd = 18,
};

// Which media request this is, by method, path and (for a screen intent) body; nullopt for any
// other request.
std::optional<FakeMediaKind> media_kind_of(const RecordedRequest& request);

// A media intent (voice, screen share or watch, server audio test) as the service keeps it.
struct FakeMediaIntent {
    enum class Family { Screen, Test, Voice };
    Family family = Family::Voice;
    std::string id;
    std::string yurn_id;
    std::string user_id;
    std::string request_id;
    std::string state = "pending";
    std::int64_t expires_at = 0;  // Unix ms; the lease runs out then
    std::uint64_t sequence = 0;   // the highest sequence seen
    // The highest per kind of update (lease, publication, view, activity): each kind counts its own.
    std::map<int, std::uint64_t> sequences;
    bool publish_allowed = false;
    std::string grant_token;      // the room token of its grant, signed with room_key()
    std::string room;             // the room and identity that token names
    std::string identity;
    // Server audio tests: the end of the whole test, the room connection the echo confirmed (1
    // once the client is in the room) and the authorized publications.
    std::int64_t deadline = 0;
    std::uint64_t connection_generation = 0;
    std::uint64_t permission_generation = 0;
    // Screen intents.
    std::string role;           // "sharer" or "viewer"
    std::string share_id;       // the share made (a UUID, sharer) or watched (viewer)
    bool audio = false;         // shares application audio
    std::string view_mode;      // viewers: "preview" or "full"
    std::string audio_track_id; // the share's sound track, once set_share_audio_track() names it
    // Voice intents: the latest activity report.
    bool capture_active = false;
    bool speaking = false;
};

// The track sid under which a server test's echo peer plays back what the client sends.
inline std::string echo_track_id(const std::string& test_id) { return "TR_echo_" + test_id; }

// The path of the form on a sign-in page that continues as the user with this display name (as
// the page shows it, before HTML escaping), or nullopt when the page has none.
std::optional<std::string> sign_in_page_action(std::string_view page, std::string_view user_name);

// A session as the service issued it: what a sign-in or a renewal answers.
struct IssuedSession {
    std::string user_id;
    std::string user_name;
    std::string token;
    std::string refresh_token;
    std::string session_id;
    std::int64_t expires_at = 0;
    std::int64_t refresh_expires_at = 0;

    // The answer body: {"user":{"id","name"},"token","expiresAt","refreshToken","refreshExpiresAt","session_id"}.
    std::string json() const;
};

class FakeService {
public:
    enum class Tls { Off, On };

    explicit FakeService(Tls tls = Tls::On, FakeServiceOptions options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>" (http without TLS), no trailing "/".
    std::string origin() const;
    // origin() + "/" + relative ("v1/me").
    std::string url(std::string_view relative) const;
    // "wss://127.0.0.1:<port>/" (ws without TLS) + relative ("v1/presence/events").
    std::string ws_url(std::string_view relative) const;
    // The key that signs the room tokens of the media grants (room_token.hpp).
    const RoomKey& room_key() const;
    // Media room signalling at /rtc goes to this endpoint (see rtc_endpoint.hpp); nullptr: none, so
    // /rtc answers 404 again. Connections open at the time keep the endpoint they had.
    void serve_rtc(std::shared_ptr<RtcEndpoint> endpoint);
    // The PEM file of the CA that signed the server certificate.
    const std::filesystem::path& ca_file() const;
    // TCP connections accepted so far, of every route.
    std::uint64_t accepted_connections() const;

    // The steps that one route answers with. Every step answers any number of requests unless
    // limited with once() or times(); modifiers apply to the step added last.
    class Script {
    public:
        // Answers with this status, body and headers.
        Script& respond(unsigned status, std::string body = {}, FakeHeaders headers = {});
        // Answers with whatever the handler makes of the request (called on the server thread).
        Script& handle(FakeHandler handler);
        // Reads the request and never answers: the connection stays open until the service
        // stops, or is closed after `bound` when one is given.
        Script& hold(std::optional<std::chrono::milliseconds> bound = std::nullopt);
        // Closes the connection without answering.
        Script& close();
        // The service's own behaviour acts on the request (so its state changes), then the
        // connection closes before the answer: an answer lost on its way back.
        Script& lose_answer();
        // Sends the status line and headers announcing `content_length` bytes, then only
        // `partial_body`, and holds the connection like hold().
        Script& respond_partially(unsigned status, std::string partial_body, std::size_t content_length,
                                  std::optional<std::chrono::milliseconds> bound = std::nullopt);
        // Answers with the body sent chunked, `chunk_bytes` to a chunk, each chunk written alone.
        Script& respond_in_chunks(unsigned status, std::string body, std::size_t chunk_bytes);

        Script& header(std::string name, std::string value);
        Script& delay(std::chrono::milliseconds wait);
        Script& times(std::size_t count);
        Script& once() { return times(1); }

    private:
        friend class FakeService;
        Script(FakeService& service, std::string method, std::string path)
            : service_(service), method_(std::move(method)), path_(std::move(path)) {}
        FakeService& service_;
        std::string method_;
        std::string path_;
    };

    // Starts a new script for the route, replacing the one it had.
    Script on(std::string method, std::string path);
    // Removes the route's script: the service's own behaviour (or 404) answers again.
    void reset(std::string_view method, std::string_view path);
    // Starts a new script for every path that begins with `prefix` (an id at the end of a route,
    // say), replacing the one it had; a route's own script comes first, then the longest prefix.
    Script on_prefix(std::string method, std::string prefix);
    // Starts a new script for every request of this media kind, whatever its ids; a route's own
    // script comes first.
    Script on_media(FakeMediaKind kind);
    void reset_media(FakeMediaKind kind);

    // Every request read so far, in arrival order (recorded before it is answered).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    // Waits until at least `count` requests have arrived; false when `timeout` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // The service's own state.
    void add_user(std::string id, std::string name);
    // The update service: GET /v1/updates/latest answers this document (an envelope), 204 while
    // none is set; GET /v1/updates/packages/{name} the package's bytes, 404 for an unknown name.
    void offer_release(std::optional<std::string> document);
    void serve_package(std::string name, std::string bytes);
    // Where serve_package serves `name`.
    std::string package_url(std::string_view name) const { return url("v1/updates/packages/" + std::string(name)); }
    void add_yurn(std::string id, std::string name, std::string owner_id, std::vector<std::string> member_ids = {});
    // Lifetimes of the tokens that sign-ins and renewals issue, from the service clock's now.
    void set_token_lifetimes(std::chrono::milliseconds access, std::chrono::milliseconds refresh);
    // A browser sign-in of a known user completed now: a new session.
    IssuedSession sign_in(const std::string& user_id);
    // How long a browser sign-in may take from its start; 10 minutes unless set.
    void set_sign_in_lifetime(std::chrono::milliseconds lifetime);
    // The browser sign-ins that are started and not yet answered in the browser, oldest first.
    std::vector<std::string> pending_sign_ins() const;
    // Answers a pending sign-in as its browser page would: the next completion request gets a new
    // session of this user (approve) or 403 (deny). False when the flow is not pending or the user
    // unknown.
    bool approve_sign_in(const std::string& flow_id, const std::string& user_id);
    bool deny_sign_in(const std::string& flow_id);

    // A new active join code of a Yurn, `code` when given (else a random one), with its expiry.
    // Throws std::invalid_argument for an unknown Yurn.
    FakeJoinCode add_join_code(const std::string& yurn_id, std::string code = {},
                               std::optional<std::int64_t> expires_at = std::nullopt);
    // Bans a user from a Yurn (the user leaves it). Throws for an unknown Yurn or user.
    void add_ban(const std::string& yurn_id, const std::string& user_id);
    // The Yurn as the service holds it now, or nullopt when it does not exist (any more).
    std::optional<FakeYurn> yurn(const std::string& yurn_id) const;

    // The media intents that are live now (not ended, lease not run out), oldest first.
    std::vector<FakeMediaIntent> media_intents() const;
    // Sets the "state" that the intent's answers carry ("connected" confirms a connection). False
    // when the intent is not live.
    bool set_media_intent_state(const std::string& intent_id, std::string state);
    // The share's sound is published under this track sid, as the media server reports it: the
    // answers about the share's intents (its sharer's and viewers', later ones too) carry it as
    // "audio_track_id".
    void set_share_audio_track(const std::string& share_id, std::string track_sid);
    // The latest tokens of a session, or nullopt when the id is unknown.
    std::optional<IssuedSession> current_session(const std::string& session_id) const;
    bool is_revoked(const std::string& session_id) const;

    // The WebSocket stream of a path such as "/v1/presence/events" (no query); the handle is made
    // on the first call and shared by later ones.
    FakeStream stream(std::string path);

    // Chat: a message of `user_id` in the Yurn as if posted now, pushed to the Yurn's event
    // streams. Throws std::invalid_argument for an unknown Yurn.
    FakeMessage add_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                            std::optional<std::string> client_message_id = std::nullopt);
    // The Yurn's messages, ascending by id.
    std::vector<FakeMessage> messages(const std::string& yurn_id) const;
    // Chat images: an image message of `user_id` as if posted through the image route now (its
    // thumbnail made as that route makes it); the new image's id. Throws std::invalid_argument for
    // an unknown Yurn or a `png` the route would refuse.
    std::string add_image(const std::string& yurn_id, const std::string& user_id, std::string png,
                          std::string caption = {});
    // A stored image's PNG, full size or its thumbnail; nullopt when there is no such image.
    std::optional<std::string> image(const std::string& yurn_id, const std::string& image_id, bool full) const;

    // Presence: the people of a Yurn in every presence list from now on (nullopt: the accounts with
    // an open presence stream again); open streams whose list changes get "presence.changed".
    void set_presence_people(const std::string& yurn_id, std::optional<std::vector<FakePerson>> people);
    // A "presence.heartbeat" on every open presence stream, a ping on every other own stream.
    void send_heartbeats();
    // The activity reports taken, oldest first.
    std::vector<FakePresenceReport> presence_reports() const;

    // Voice: the Yurn's voice room now holds these participants ("voice.participants" to its open
    // voice streams); `status` is the room's status text ("ready" unless told).
    void set_voice_participants(const std::string& yurn_id, std::vector<FakeParticipant> participants,
                                std::string status = "ready");
    // These users speak until `fresh_until` (Unix ms): "voice.speakers" to the room's open streams.
    void set_voice_speakers(const std::string& yurn_id, std::vector<std::string> user_ids, std::int64_t fresh_until);

    // Screen sharing: the Yurn's share is now `share` (none: nothing shared), as the media server
    // reports it: "screen.updated" with the state's next revision to its open event streams, and
    // the state in the ready message of those that open later.
    void set_screen_share(const std::string& yurn_id, std::optional<FakeShare> share);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace yurn::test
