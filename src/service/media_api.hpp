#pragma once
// Media API requests of the voice session, screen sharing, the server audio test and the
// application's media configuration, executed on the API worker thread.
//
// The sessions never talk to the service: each call is a `MediaRequest` value that the worker turns
// into one blocking HTTPS request with the user's session, answering with the raw status and the
// answer's JSON body. The worker does not interpret the answers; the requester does.
//
//     auto request = renew_voice_lease(id, intent_id, sequence);        // what a session sends
//     MediaReplied reply = execute_media_request(worker, Media{request, reply_id});  // the worker
//
// Answers made locally, without a request:
//   401, null body  sign-out was asked for, no session is held, or the renewal before use failed;
//   400, null body  an id that cannot stand as one path segment (empty, "." or ".."), or an
//                   unknown kind. Never 0, which tells the requester the call may have reached
//                   the service.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/account_records.hpp"
#include "service/api_messages.hpp"
#include "service/auth/storage.hpp"
#include "service/http_client.hpp"
#include "service/service_url.hpp"
#include "util/clock.hpp"

namespace yurn {

// The kinds of MediaRequest::kind, in their fixed order.
enum class MediaRequestKind : std::uint8_t {
    GetMediaConfig = 0,
    CreateScreenIntent = 1,
    CreateScreenIntentWithAudio = 2,
    GetScreenIntent = 3,
    RenewScreenLease = 4,
    SetScreenPublication = 5,
    DeleteScreenIntent = 6,
    SetScreenView = 7,
    CreateServerTest = 8,
    GetServerTest = 9,
    RenewServerTestLease = 10,
    SetServerTestPublication = 11,
    DeleteServerTest = 12,
    CreateVoiceIntent = 13,
    GetVoiceIntent = 14,
    RenewVoiceLease = 15,
    SetVoicePublication = 16,
    ReportVoiceActivity = 17,
    DeleteVoiceIntent = 18,
};
static_assert(static_cast<std::uint8_t>(MediaRequestKind::DeleteVoiceIntent) + 1 == media_request_kind_count);

// The kind of a request; nullopt when its number is out of range.
std::optional<MediaRequestKind> media_request_kind(const MediaRequest& request);

// Requests of each kind, with exactly the fields that kind reads; `id` is the requester's request id.
// `request_id` of the create kinds is the sender's idempotency key (a fresh version-4 UUID).
MediaRequest get_media_config(std::uint64_t id);
// Share without application audio, or watch the share `share_id` when it is given.
MediaRequest create_screen_intent(std::uint64_t id, std::string yurn_id, std::string request_id,
                                  std::optional<std::string> share_id = std::nullopt);
MediaRequest create_screen_intent_with_audio(std::uint64_t id, std::string yurn_id, std::string request_id);
MediaRequest get_screen_intent(std::uint64_t id, std::string intent_id);
MediaRequest renew_screen_lease(std::uint64_t id, std::string intent_id, std::uint64_t sequence);
MediaRequest set_screen_publication(std::uint64_t id, std::string intent_id, std::uint64_t sequence);
MediaRequest delete_screen_intent(std::uint64_t id, std::string intent_id);
// `full`: the full view, else the preview.
MediaRequest set_screen_view(std::uint64_t id, std::string intent_id, std::uint64_t sequence, bool full);
MediaRequest create_server_test(std::uint64_t id, std::string yurn_id, std::string request_id);
MediaRequest get_server_test(std::uint64_t id, std::string test_id);
MediaRequest renew_server_test_lease(std::uint64_t id, std::string test_id, std::uint64_t sequence);
MediaRequest set_server_test_publication(std::uint64_t id, std::string test_id, std::uint64_t sequence);
MediaRequest delete_server_test(std::uint64_t id, std::string test_id);
MediaRequest create_voice_intent(std::uint64_t id, std::string yurn_id, std::string request_id);
MediaRequest get_voice_intent(std::uint64_t id, std::string intent_id);
MediaRequest renew_voice_lease(std::uint64_t id, std::string intent_id, std::uint64_t sequence);
MediaRequest set_voice_publication(std::uint64_t id, std::string intent_id, std::uint64_t sequence,
                                   bool publish_allowed);
MediaRequest report_voice_activity(std::uint64_t id, std::string intent_id, std::uint64_t sequence,
                                   std::uint64_t publication_sequence, bool capture_active, bool speaking);
MediaRequest delete_voice_intent(std::uint64_t id, std::string intent_id);

// The longest answer body that is delivered; a longer one is delivered as null.
inline constexpr std::size_t kMediaAnswerBodyLimit = 65'536;
// Statuses of the answers made without a request.
inline constexpr std::uint16_t kMediaUnauthorizedStatus = 401;
inline constexpr std::uint16_t kMediaRefusedStatus = 400;

// The HTTP request that one media request becomes, before the bearer token goes on.
struct MediaCall {
    std::string method;
    Url url;
    std::optional<std::string> json_body;  // compact, keys in ascending byte order

    bool operator==(const MediaCall&) const = default;
};

// Nullopt when an id of the request cannot stand as one path segment, or its kind is unknown.
std::optional<MediaCall> media_call(const ServiceUrl& origin, const MediaRequest& request);

// The body the requester gets: the answer's bytes parsed as one JSON value of any kind; null when
// no whole answer arrived, the body is empty, longer than kMediaAnswerBodyLimit, not JSON, or
// nested more deeply than the record reader accepts.
nlohmann::json media_answer_body(const HttpResponse& response);

// The worker's session state that a media request or an image job reads, and may renew. Every
// member refers to the worker's own state; the view lives for one command.
struct WorkerSession {
    HttpClient& client;
    const ServiceUrl& origin;
    const SessionStore& store;
    std::optional<Session>& session;
    bool session_persisted;
    bool& renewed_unsaved;
    bool& session_check;
    const std::atomic<bool>& sign_out_requested;
    const Clock& clock;
};

// Renewal before use: runs renew_session when renewal_due says so. False when the session cannot
// be used (renewal failed, or a fresh sign-in is needed); session_check is then set.
// Call it only with a session held.
bool renew_before_use(WorkerSession& worker);

// Executes one Media command and returns the one answer to send, on every path. Order: the
// sign-out flag (401, session_check set, nothing else done), no session (401), refused ids (400),
// renewal before use (401 and session_check on failure), the request itself (status 0 when no
// answer arrived; any status as it came, 401 also setting session_check).
MediaReplied execute_media_request(WorkerSession& worker, const Media& command);

}  // namespace yurn
