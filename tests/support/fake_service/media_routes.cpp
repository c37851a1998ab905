// The fake service's media API: the media configuration, and voice, screen and server audio test
// intents with their leases, publications, view modes and activity reports.

#include <algorithm>

#include "support/fake_service/fake_http.hpp"
#include "support/fake_service/service_state.hpp"
#include "util/uuid.hpp"

namespace yurn::test::detail {
namespace {

using MediaFamily = FakeMediaIntent::Family;
using Kind = FakeMediaKind;

MediaFamily family_of(Kind kind) {
    const int k = static_cast<int>(kind);
    if (k >= 1 && k <= 7) return MediaFamily::Screen;
    if (k >= 8 && k <= 12) return MediaFamily::Test;
    return MediaFamily::Voice;
}

bool is_create(Kind kind) {
    return kind == Kind::ScreenIntent || kind == Kind::ScreenAudioIntent || kind == Kind::TestCreate || kind == Kind::VoiceCreate;
}

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<bool> bool_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

std::optional<MediaRoute> media_route(const RecordedRequest& request, const std::vector<std::string>& s) {
    const std::string& m = request.method;
    std::vector<std::string> c;
    if (m == "GET" && match_path(s, {"v1", "media", "config"}, c)) return MediaRoute{Kind::Config, {}};
    if (m == "POST" && match_path(s, {"v1", "yurns", "*", "screen", "intents"}, c)) {
        auto body = object_body(request);
        const bool audio = body && bool_member(*body, "audio") == true;
        return MediaRoute{audio ? Kind::ScreenAudioIntent : Kind::ScreenIntent, c[0]};
    }
    if (m == "POST" && match_path(s, {"v1", "yurns", "*", "voice-tests"}, c)) return MediaRoute{Kind::TestCreate, c[0]};
    if (m == "POST" && match_path(s, {"v1", "yurns", "*", "voice", "intents"}, c)) return MediaRoute{Kind::VoiceCreate, c[0]};

    struct Shape {
        std::vector<std::string_view> prefix;
        Kind status, end, lease, publication;
        std::optional<Kind> view, activity;
    };
    const Shape shapes[] = {
        {{"v1", "screen", "intents", "*"}, Kind::ScreenStatus, Kind::ScreenEnd, Kind::ScreenLease, Kind::ScreenPublication,
         Kind::ScreenView, std::nullopt},
        {{"v1", "voice-tests", "*"}, Kind::TestStatus, Kind::TestEnd, Kind::TestLease, Kind::TestPublication, std::nullopt,
         std::nullopt},
        {{"v1", "voice", "intents", "*"}, Kind::VoiceStatus, Kind::VoiceEnd, Kind::VoiceLease, Kind::VoicePublication,
         std::nullopt, Kind::VoiceActivity},
    };
    for (const Shape& shape : shapes) {
        const std::size_t n = shape.prefix.size();
        if (s.size() < n || s.size() > n + 1) continue;
        const std::vector<std::string> head(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        c.clear();
        if (!match_path(head, std::span<const std::string_view>(shape.prefix), c)) continue;
        if (s.size() == n) {
            if (m == "GET") return MediaRoute{shape.status, c[0]};
            if (m == "DELETE") return MediaRoute{shape.end, c[0]};
            return std::nullopt;
        }
        if (m != "PUT") return std::nullopt;
        const std::string& last = s.back();
        if (last == "lease") return MediaRoute{shape.lease, c[0]};
        if (last == "publication") return MediaRoute{shape.publication, c[0]};
        if (last == "view" && shape.view) return MediaRoute{*shape.view, c[0]};
        if (last == "activity" && shape.activity) return MediaRoute{*shape.activity, c[0]};
        return std::nullopt;
    }
    return std::nullopt;
}

std::string ServiceState::signaling_url(FakeMediaIntent::Family family) const {
    if (auto set = signaling_urls_.find(family); set != signaling_urls_.end()) return set->second;
    if (origin_.starts_with("https://")) return "wss://" + origin_.substr(8) + "/";
    if (origin_.starts_with("http://")) return "ws://" + origin_.substr(7) + "/";
    return origin_ + "/";
}

void ServiceState::mint_grant(FakeMediaIntent& intent, std::int64_t now) const {
    RoomGrant grant;
    grant.room_join = true;
    grant.can_subscribe = true;
    grant.can_publish = true;
    switch (intent.family) {
    case MediaFamily::Voice:
        intent.room = "yurn.voice." + intent.yurn_id;
        intent.identity = "voice." + intent.id;
        break;
    case MediaFamily::Screen:
        intent.room = "yurn.screen." + intent.share_id;
        intent.identity = intent.role == "sharer" ? "screen." + intent.share_id : "viewer." + intent.id;
        grant.can_publish = intent.role == "sharer";
        break;
    case MediaFamily::Test:
        intent.room = "yurn.echo." + intent.id;
        intent.identity = "echo.client." + intent.id;
        break;
    }
    grant.identity = intent.identity;
    grant.room = intent.room;
    grant.not_before = now / 1000;
    grant.expires = (intent.expires_at + 999) / 1000;
    intent.grant_token = mint_room_token(room_key_, grant);
}

FakeMediaIntent* ServiceState::live_intent(MediaFamily family, const std::string& intent_id, const std::string& user_id) {
    const std::int64_t now = clock_.unix_ms();
    std::erase_if(intents_, [&](const FakeMediaIntent& i) { return now >= i.expires_at; });
    for (FakeMediaIntent& i : intents_)
        if (i.family == family && i.id == intent_id && i.user_id == user_id) return &i;
    return nullptr;
}

bool ServiceState::has_live_intent(const std::string& yurn_id) const {
    const std::int64_t now = clock_.unix_ms();
    return std::any_of(intents_.begin(), intents_.end(),
                       [&](const FakeMediaIntent& i) { return i.yurn_id == yurn_id && now < i.expires_at; });
}

std::vector<FakeMediaIntent> ServiceState::media_intents() const {
    const std::int64_t now = clock_.unix_ms();
    std::vector<FakeMediaIntent> live;
    std::copy_if(intents_.begin(), intents_.end(), std::back_inserter(live),
                 [&](const FakeMediaIntent& i) { return now < i.expires_at; });
    return live;
}

bool ServiceState::set_media_intent_state(const std::string& intent_id, std::string state) {
    const std::int64_t now = clock_.unix_ms();
    for (FakeMediaIntent& i : intents_) {
        if (i.id == intent_id && now < i.expires_at) {
            // A server test's echo confirms the client's first connection.
            if (i.family == MediaFamily::Test && state == "connected" && i.connection_generation == 0) {
                i.connection_generation = 1;
            }
            i.state = std::move(state);
            return true;
        }
    }
    return false;
}

void ServiceState::set_share_audio_track(const std::string& share_id, std::string track_sid) {
    for (FakeMediaIntent& i : intents_)
        if (i.family == MediaFamily::Screen && i.share_id == share_id) i.audio_track_id = track_sid;
}

nlohmann::ordered_json ServiceState::intent_json(const FakeMediaIntent& i) const {
    nlohmann::ordered_json value;
    value["intent_id"] = i.id;
    value["yurn_id"] = i.yurn_id;
    value["state"] = i.state;
    value["expiresAt"] = i.expires_at;
    value["publish_allowed"] = i.publish_allowed;
    switch (i.family) {
    case MediaFamily::Screen:
        value["role"] = i.role;
        value["share_id"] = i.share_id;
        value["audio_allowed"] = i.audio;
        if (i.role == "viewer") value["view_mode"] = i.view_mode;
        if (!i.audio_track_id.empty()) value["audio_track_id"] = i.audio_track_id;
        break;
    case MediaFamily::Test:
        value["echo_ready"] = true;
        value["echo_peer"] = "echo.worker." + i.id;
        value["echo_track_id"] = echo_track_id(i.id);
        value["deadline"] = i.deadline;
        value["connection_generation"] = i.connection_generation;
        value["permission_generation"] = i.permission_generation;
        break;
    case MediaFamily::Voice:
        value["capture_active"] = i.capture_active;
        value["speaking"] = i.speaking;
        break;
    }
    value["grant"] = {
        {"signaling_url", signaling_url(i.family)}, {"token", i.grant_token},    {"entry_muted", true},
        {"auto_subscribe", false},          {"entry_publishing", false}, {"expiresAt", i.expires_at},
    };
    return value;
}

std::optional<FakeReply> ServiceState::media_answer(const RecordedRequest& request, const std::vector<std::string>& segments) {
    auto route = media_route(request, segments);
    if (!route) return std::nullopt;
    const auto* account = authorised(request);
    if (!account) return error_reply(401, "Sign in again.");
    const std::string uid = account->user_id;
    const Kind kind = route->kind;
    const std::int64_t now = clock_.unix_ms();

    if (kind == Kind::Config) {
        nlohmann::ordered_json config{{"provider", "klipy"}, {"enabled", false}, {"ads", false}, {"app_key", ""}};
        return json_reply(200, config);
    }

    const MediaFamily family = family_of(kind);
    auto body = object_body(request);

    if (is_create(kind)) {
        if (auto refusal = refuse_access(find_yurn(route->id), uid, /*owner_only=*/false)) return refusal;
        auto request_id = body ? string_member(*body, "request_id") : std::nullopt;
        if (!request_id || request_id->empty()) return error_reply(400, "request_id is required.");
        std::erase_if(intents_, [&](const FakeMediaIntent& i) { return now >= i.expires_at; });
        // A retry of the same request gets the intent it made.
        for (const FakeMediaIntent& i : intents_)
            if (i.family == family && i.user_id == uid && i.request_id == *request_id) return json_reply(201, intent_json(i));

        FakeMediaIntent intent;
        intent.family = family;
        intent.id = uuid_v4();
        intent.yurn_id = route->id;
        intent.user_id = uid;
        intent.request_id = *request_id;
        intent.expires_at = now + kMediaLeaseMs;
        if (family == MediaFamily::Screen) {
            auto role = string_member(*body, "role");
            if (role != "sharer" && role != "viewer") return error_reply(400, "role must be \"sharer\" or \"viewer\".");
            intent.role = *role;
            intent.audio = kind == Kind::ScreenAudioIntent;
            if (intent.role == "viewer") {
                auto share_id = string_member(*body, "share_id");
                const auto sharer = std::find_if(intents_.begin(), intents_.end(), [&](const FakeMediaIntent& i) {
                    return share_id && i.family == MediaFamily::Screen && i.role == "sharer" && i.yurn_id == route->id &&
                           i.share_id == *share_id;
                });
                if (sharer == intents_.end()) return error_reply(404, "No such share.");
                intent.share_id = *share_id;
                intent.audio_track_id = sharer->audio_track_id;
                intent.view_mode = string_member(*body, "view_mode") == "full" ? "full" : "preview";
            } else {
                intent.share_id = uuid_v4();  // the service names shares by UUID
            }
        }
        if (family == MediaFamily::Test) {
            intent.state = "starting";
            intent.deadline = now + kServerTestMs;
        }
        mint_grant(intent, now);
        intents_.push_back(std::move(intent));
        return json_reply(201, intent_json(intents_.back()));
    }

    FakeMediaIntent* intent = live_intent(family, route->id, uid);
    if (!intent) return error_reply(404, "No such intent.");
    switch (kind) {
    case Kind::ScreenStatus:
    case Kind::TestStatus:
    case Kind::VoiceStatus:
        return json_reply(200, intent_json(*intent));
    case Kind::ScreenEnd:
    case Kind::TestEnd:
    case Kind::VoiceEnd:
        intents_.erase(intents_.begin() + (intent - intents_.data()));
        return empty_reply(204);
    default:
        break;
    }

    // The updates: each kind carries the session's sequence of that kind, which never goes back.
    auto sequence = body ? unsigned_member(*body, "sequence") : std::nullopt;
    if (!sequence) return error_reply(400, "sequence is required.");
    std::uint64_t& last = intent->sequences[static_cast<int>(kind)];
    if (*sequence < last) return error_reply(409, "A later update was already applied.");
    switch (kind) {
    case Kind::ScreenLease:
    case Kind::TestLease:
    case Kind::VoiceLease:
        intent->expires_at = now + kMediaLeaseMs;
        break;
    case Kind::ScreenPublication:
    case Kind::TestPublication:
    case Kind::VoicePublication: {
        auto allowed = bool_member(*body, "publish_allowed");
        // Only voice may ask not to publish.
        if (!allowed || (family != MediaFamily::Voice && !*allowed)) return error_reply(400, "publish_allowed is required.");
        intent->publish_allowed = *allowed;
        if (family == MediaFamily::Test) ++intent->permission_generation;
        break;
    }
    case Kind::ScreenView: {
        auto mode = string_member(*body, "mode");
        if (mode != "full" && mode != "preview") return error_reply(400, "mode must be \"full\" or \"preview\".");
        if (intent->role != "viewer") return error_reply(409, "Only a viewer has a view mode.");
        intent->view_mode = *mode;
        break;
    }
    case Kind::VoiceActivity: {
        auto capture = bool_member(*body, "capture_active");
        auto speaking = bool_member(*body, "speaking");
        if (!capture || !speaking || !unsigned_member(*body, "publication_sequence"))
            return error_reply(400, "capture_active, speaking and publication_sequence are required.");
        intent->capture_active = *capture;
        intent->speaking = *speaking;
        break;
    }
    default:
        return std::nullopt;
    }
    last = *sequence;
    intent->sequence = std::max(intent->sequence, *sequence);
    return json_reply(200, intent_json(*intent));
}

}  // namespace yurn::test::detail
