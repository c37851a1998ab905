#include "service/media_api.hpp"

#include <initializer_list>
#include <map>
#include <utility>

#include "records/json.hpp"
#include "service/auth/session.hpp"
#include "service/yurn_paths.hpp"

namespace yurn {
namespace {

MediaRequest request_of(MediaRequestKind kind, std::uint64_t id) {
    MediaRequest request;
    request.id = id;
    request.kind = static_cast<std::uint8_t>(kind);
    return request;
}

MediaRequest with_intent(MediaRequestKind kind, std::uint64_t id, std::string intent_id) {
    MediaRequest request = request_of(kind, id);
    request.intent_id = std::move(intent_id);
    return request;
}

MediaRequest with_sequence(MediaRequestKind kind, std::uint64_t id, std::string intent_id, std::uint64_t sequence) {
    MediaRequest request = with_intent(kind, id, std::move(intent_id));
    request.sequence = sequence;
    return request;
}

MediaRequest create(MediaRequestKind kind, std::uint64_t id, std::string yurn_id, std::string request_id) {
    MediaRequest request = request_of(kind, id);
    request.yurn_id = std::move(yurn_id);
    request.request_id = std::move(request_id);
    return request;
}

using Body = std::map<std::string, JsonScalar>;

MediaCall call(std::string method, Url url, std::optional<Body> body = std::nullopt) {
    MediaCall result{std::move(method), std::move(url), std::nullopt};
    if (body) result.json_body = write_json_map(*body);
    return result;
}

// "v1/<collection...>/{id}" followed by `tail` segments; nullopt when the id is refused.
std::optional<Url> under(const ServiceUrl& origin, std::string_view collection, std::string_view id,
                         std::initializer_list<std::string_view> tail = {}) {
    auto url = append_safe_path_segments(origin.join(collection), {id});
    if (!url) return std::nullopt;
    return append_safe_path_segments(std::move(*url), tail);
}

std::optional<MediaCall> with_url(std::string method, std::optional<Url> url, std::optional<Body> body = std::nullopt) {
    if (!url) return std::nullopt;
    return call(std::move(method), std::move(*url), std::move(body));
}

Body sequence_body(const MediaRequest& r) { return {{"sequence", r.sequence}}; }

Body allowed_publication_body(const MediaRequest& r) { return {{"publish_allowed", true}, {"sequence", r.sequence}}; }

MediaReplied local_answer(const Media& command, std::uint16_t status) { return {command.reply_id, status, nullptr}; }

}  // namespace

std::optional<MediaRequestKind> media_request_kind(const MediaRequest& request) {
    if (request.kind >= media_request_kind_count) return std::nullopt;
    return static_cast<MediaRequestKind>(request.kind);
}

MediaRequest get_media_config(std::uint64_t id) { return request_of(MediaRequestKind::GetMediaConfig, id); }

MediaRequest create_screen_intent(std::uint64_t id, std::string yurn_id, std::string request_id,
                                  std::optional<std::string> share_id) {
    MediaRequest request = create(MediaRequestKind::CreateScreenIntent, id, std::move(yurn_id), std::move(request_id));
    request.share_id = std::move(share_id);
    return request;
}

MediaRequest create_screen_intent_with_audio(std::uint64_t id, std::string yurn_id, std::string request_id) {
    return create(MediaRequestKind::CreateScreenIntentWithAudio, id, std::move(yurn_id), std::move(request_id));
}

MediaRequest get_screen_intent(std::uint64_t id, std::string intent_id) {
    return with_intent(MediaRequestKind::GetScreenIntent, id, std::move(intent_id));
}

MediaRequest renew_screen_lease(std::uint64_t id, std::string intent_id, std::uint64_t sequence) {
    return with_sequence(MediaRequestKind::RenewScreenLease, id, std::move(intent_id), sequence);
}

MediaRequest set_screen_publication(std::uint64_t id, std::string intent_id, std::uint64_t sequence) {
    return with_sequence(MediaRequestKind::SetScreenPublication, id, std::move(intent_id), sequence);
}

MediaRequest delete_screen_intent(std::uint64_t id, std::string intent_id) {
    return with_intent(MediaRequestKind::DeleteScreenIntent, id, std::move(intent_id));
}

MediaRequest set_screen_view(std::uint64_t id, std::string intent_id, std::uint64_t sequence, bool full) {
    MediaRequest request = with_sequence(MediaRequestKind::SetScreenView, id, std::move(intent_id), sequence);
    request.full = full;
    return request;
}

MediaRequest create_server_test(std::uint64_t id, std::string yurn_id, std::string request_id) {
    return create(MediaRequestKind::CreateServerTest, id, std::move(yurn_id), std::move(request_id));
}

MediaRequest get_server_test(std::uint64_t id, std::string test_id) {
    return with_intent(MediaRequestKind::GetServerTest, id, std::move(test_id));
}

MediaRequest renew_server_test_lease(std::uint64_t id, std::string test_id, std::uint64_t sequence) {
    return with_sequence(MediaRequestKind::RenewServerTestLease, id, std::move(test_id), sequence);
}

MediaRequest set_server_test_publication(std::uint64_t id, std::string test_id, std::uint64_t sequence) {
    return with_sequence(MediaRequestKind::SetServerTestPublication, id, std::move(test_id), sequence);
}

MediaRequest delete_server_test(std::uint64_t id, std::string test_id) {
    return with_intent(MediaRequestKind::DeleteServerTest, id, std::move(test_id));
}

MediaRequest create_voice_intent(std::uint64_t id, std::string yurn_id, std::string request_id) {
    return create(MediaRequestKind::CreateVoiceIntent, id, std::move(yurn_id), std::move(request_id));
}

MediaRequest get_voice_intent(std::uint64_t id, std::string intent_id) {
    return with_intent(MediaRequestKind::GetVoiceIntent, id, std::move(intent_id));
}

MediaRequest renew_voice_lease(std::uint64_t id, std::string intent_id, std::uint64_t sequence) {
    return with_sequence(MediaRequestKind::RenewVoiceLease, id, std::move(intent_id), sequence);
}

MediaRequest set_voice_publication(std::uint64_t id, std::string intent_id, std::uint64_t sequence,
                                   bool publish_allowed) {
    MediaRequest request = with_sequence(MediaRequestKind::SetVoicePublication, id, std::move(intent_id), sequence);
    request.publish_allowed = publish_allowed;
    return request;
}

MediaRequest report_voice_activity(std::uint64_t id, std::string intent_id, std::uint64_t sequence,
                                   std::uint64_t publication_sequence, bool capture_active, bool speaking) {
    MediaRequest request = with_sequence(MediaRequestKind::ReportVoiceActivity, id, std::move(intent_id), sequence);
    request.publication_sequence = publication_sequence;
    request.capture_active = capture_active;
    request.speaking = speaking;
    return request;
}

MediaRequest delete_voice_intent(std::uint64_t id, std::string intent_id) {
    return with_intent(MediaRequestKind::DeleteVoiceIntent, id, std::move(intent_id));
}

std::optional<MediaCall> media_call(const ServiceUrl& origin, const MediaRequest& r) {
    const auto kind = media_request_kind(r);
    if (!kind) return std::nullopt;
    const std::string_view intent = r.intent_id;
    switch (*kind) {
        case MediaRequestKind::GetMediaConfig: return call("GET", origin.join("v1/media/config"));
        case MediaRequestKind::CreateScreenIntent: {
            Body body{{"request_id", r.request_id}};
            if (r.share_id) {
                body.emplace("role", std::string("viewer"));
                body.emplace("share_id", *r.share_id);
                body.emplace("view_mode", std::string("preview"));
            } else {
                body.emplace("role", std::string("sharer"));
            }
            return with_url("POST", yurn_api_url(origin, r.yurn_id, {"screen", "intents"}), std::move(body));
        }
        case MediaRequestKind::CreateScreenIntentWithAudio:
            return with_url("POST", yurn_api_url(origin, r.yurn_id, {"screen", "intents"}),
                            Body{{"audio", true}, {"request_id", r.request_id}, {"role", std::string("sharer")}});
        case MediaRequestKind::GetScreenIntent: return with_url("GET", under(origin, "v1/screen/intents", intent));
        case MediaRequestKind::RenewScreenLease:
            return with_url("PUT", under(origin, "v1/screen/intents", intent, {"lease"}), sequence_body(r));
        case MediaRequestKind::SetScreenPublication:
            return with_url("PUT", under(origin, "v1/screen/intents", intent, {"publication"}),
                            allowed_publication_body(r));
        case MediaRequestKind::DeleteScreenIntent: return with_url("DELETE", under(origin, "v1/screen/intents", intent));
        case MediaRequestKind::SetScreenView:
            return with_url("PUT", under(origin, "v1/screen/intents", intent, {"view"}),
                            Body{{"mode", std::string(r.full ? "full" : "preview")}, {"sequence", r.sequence}});
        case MediaRequestKind::CreateServerTest:
            return with_url("POST", yurn_api_url(origin, r.yurn_id, "voice-tests"), Body{{"request_id", r.request_id}});
        case MediaRequestKind::GetServerTest: return with_url("GET", under(origin, "v1/voice-tests", intent));
        case MediaRequestKind::RenewServerTestLease:
            return with_url("PUT", under(origin, "v1/voice-tests", intent, {"lease"}), sequence_body(r));
        case MediaRequestKind::SetServerTestPublication:
            return with_url("PUT", under(origin, "v1/voice-tests", intent, {"publication"}), allowed_publication_body(r));
        case MediaRequestKind::DeleteServerTest: return with_url("DELETE", under(origin, "v1/voice-tests", intent));
        case MediaRequestKind::CreateVoiceIntent:
            return with_url("POST", yurn_api_url(origin, r.yurn_id, {"voice", "intents"}),
                            Body{{"request_id", r.request_id}});
        case MediaRequestKind::GetVoiceIntent: return with_url("GET", under(origin, "v1/voice/intents", intent));
        case MediaRequestKind::RenewVoiceLease:
            return with_url("PUT", under(origin, "v1/voice/intents", intent, {"lease"}), sequence_body(r));
        case MediaRequestKind::SetVoicePublication:
            return with_url("PUT", under(origin, "v1/voice/intents", intent, {"publication"}),
                            Body{{"publish_allowed", r.publish_allowed}, {"sequence", r.sequence}});
        case MediaRequestKind::ReportVoiceActivity:
            return with_url("PUT", under(origin, "v1/voice/intents", intent, {"activity"}),
                            Body{{"capture_active", r.capture_active},
                                 {"publication_sequence", r.publication_sequence},
                                 {"sequence", r.sequence},
                                 {"speaking", r.speaking}});
        case MediaRequestKind::DeleteVoiceIntent: return with_url("DELETE", under(origin, "v1/voice/intents", intent));
    }
    return std::nullopt;
}

nlohmann::json media_answer_body(const HttpResponse& response) {
    if (!response.answered() || response.body.empty() || response.body.size() > kMediaAnswerBodyLimit) return nullptr;
    auto value = json::parse_bounded(response.body);
    if (value.is_discarded()) return nullptr;
    return value;
}

bool renew_before_use(WorkerSession& worker) {
    Session& session = *worker.session;
    if (!renewal_due(session, worker.renewed_unsaved, worker.clock.unix_ms())) return true;
    const RenewalOutcome outcome = renew_session(worker.client, worker.origin, session, worker.store,
                                                 worker.session_persisted, worker.renewed_unsaved, worker.clock);
    if (outcome.kind == RenewalOutcome::Kind::Current) return true;
    worker.session_check = true;
    return false;
}

MediaReplied execute_media_request(WorkerSession& worker, const Media& command) {
    // Nothing goes out on behalf of a session the user has already left, not even a renewal.
    if (worker.sign_out_requested.load()) {
        worker.session_check = true;
        return local_answer(command, kMediaUnauthorizedStatus);
    }
    if (!worker.session) return local_answer(command, kMediaUnauthorizedStatus);

    // Built before the renewal: a request that cannot be made is not worth renewing for.
    auto call = media_call(worker.origin, command.request);
    if (!call) return local_answer(command, kMediaRefusedStatus);

    if (!renew_before_use(worker)) return local_answer(command, kMediaUnauthorizedStatus);

    HttpRequest request;
    request.method = call->method;
    request.url = call->url.href();
    request.bearer_token = worker.session->token;
    request.json_body = std::move(call->json_body);
    // A longer answer is not kept whole; it is delivered as null.
    request.body_limit = kMediaAnswerBodyLimit;
    const HttpResponse response = worker.client.send(request);
    if (response.no_answer()) return local_answer(command, 0);

    if (response.status == 401) worker.session_check = true;
    return {command.reply_id, response.status, media_answer_body(response)};
}

}  // namespace yurn
