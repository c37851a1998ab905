// The fake service's chat (message history and posting), presence reports and the three streams it
// serves itself: a Yurn's events, presence and a Yurn's voice room.

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "support/fake_service/fake_http.hpp"
#include "support/fake_service/image_thumbnail.hpp"
#include "support/fake_service/service_state.hpp"
#include "util/base64.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace yurn::test::detail {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::size_t kPageLimit = 100;
constexpr std::size_t kMessageBodyLimit = 4000;  // UTF-16 code units
constexpr std::int64_t kIdleAfterMs = 300'000;
constexpr std::size_t kCaptionLimit = 3900;        // UTF-16 code units
constexpr std::size_t kImageLimit = 5u * 1024 * 1024;

// An image message's body: the caption (when it holds more than white space), then the image's
// reference line.
std::string image_message_body(const std::string& caption, const std::string& image_id) {
    const std::string reference = "yurn-image:" + image_id;
    return trim_unicode_whitespace(caption).empty() ? reference : caption + "\n" + reference;
}

std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

ojson message_json(const FakeMessage& m) {
    ojson value;
    value["id"] = m.id;
    value["user_id"] = m.user_id;
    value["body"] = m.body;
    value["created_at"] = m.created_at;
    if (m.client_message_id) value["client_message_id"] = *m.client_message_id;
    return value;
}

ojson participant_json(const FakeParticipant& p) {
    return ojson{{"user_id", p.user_id}, {"participant_id", p.participant_id}, {"name", p.name},
                 {"state", p.state}, {"microphone", p.microphone}};
}

ojson participants_json(const std::vector<FakeParticipant>& list) {
    ojson array = ojson::array();
    for (const FakeParticipant& p : list) array.push_back(participant_json(p));
    return array;
}

}  // namespace

std::optional<OwnStream> own_stream(const std::vector<std::string>& segments) {
    std::vector<std::string> captured;
    if (match_path(segments, {"v1", "yurns", "*", "events"}, captured)) return OwnStream::Events;
    if (match_path(segments, {"v1", "presence", "events"}, captured)) return OwnStream::Presence;
    if (match_path(segments, {"v1", "voice", "events"}, captured)) return OwnStream::Voice;
    return std::nullopt;
}

// --- Chat ---

FakeMessage& ServiceState::store_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                                         std::optional<std::string> client_message_id) {
    FakeMessage m;
    m.id = next_message_id_++;
    m.user_id = user_id;
    m.body = std::move(body);
    m.created_at = clock_.unix_ms();
    m.client_message_id = std::move(client_message_id);
    std::vector<FakeMessage>& list = messages_[yurn_id];
    list.push_back(std::move(m));
    ojson event;
    event["type"] = "message.created";
    event["yurn_id"] = yurn_id;
    event["message"] = message_json(list.back());
    push_to_yurn(OwnStream::Events, yurn_id, event);
    return list.back();
}

FakeMessage ServiceState::add_message(const std::string& yurn_id, const std::string& user_id, std::string body,
                                      std::optional<std::string> client_message_id) {
    if (!find_yurn(yurn_id)) throw std::invalid_argument("fake service: unknown Yurn " + yurn_id);
    return store_message(yurn_id, user_id, std::move(body), std::move(client_message_id));
}

std::vector<FakeMessage> ServiceState::messages(const std::string& yurn_id) const {
    auto it = messages_.find(yurn_id);
    return it == messages_.end() ? std::vector<FakeMessage>{} : it->second;
}

FakeReply ServiceState::message_page(const FakeYurn& y, const RecordedRequest& request) const {
    std::size_t limit = kPageLimit;
    if (auto text = query_value(request.target, "limit")) {
        auto value = parse_unsigned(*text);
        if (!value || *value == 0 || *value > kPageLimit) return error_reply(400, "limit must be 1 to 100.");
        limit = static_cast<std::size_t>(*value);
    }
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> after;
    if (auto text = query_value(request.target, "before")) {
        if (!(before = parse_unsigned(*text))) return error_reply(400, "before must be a message id.");
    }
    if (auto text = query_value(request.target, "after")) {
        if (!(after = parse_unsigned(*text))) return error_reply(400, "after must be a message id.");
    }

    static const std::vector<FakeMessage> none;
    auto found = messages_.find(y.id);
    const std::vector<FakeMessage>& all = found == messages_.end() ? none : found->second;
    // The messages are kept ascending by id, so a page is one run of them.
    std::size_t first = 0;
    std::size_t last = all.size();  // one past
    if (before) {
        last = static_cast<std::size_t>(
            std::lower_bound(all.begin(), all.end(), *before, [](const FakeMessage& m, std::uint64_t id) { return m.id < id; }) -
            all.begin());
        first = last > limit ? last - limit : 0;
    } else if (after) {
        first = static_cast<std::size_t>(
            std::upper_bound(all.begin(), all.end(), *after, [](std::uint64_t id, const FakeMessage& m) { return id < m.id; }) -
            all.begin());
        last = std::min(all.size(), first + limit);
    } else {
        first = all.size() > limit ? all.size() - limit : 0;
    }

    ojson page;
    page["messages"] = ojson::array();
    for (std::size_t i = first; i < last; ++i) page["messages"].push_back(message_json(all[i]));
    if (first < last && first > 0) page["nextBefore"] = all[first].id;
    if (first < last && last < all.size()) page["nextAfter"] = all[last - 1].id;
    return json_reply(200, page);
}

FakeReply ServiceState::post_message(const FakeYurn& y, const Family& f, const RecordedRequest& request) {
    auto body = object_body(request);
    auto text = body ? string_member(*body, "body") : std::nullopt;
    if (!text || trim_unicode_whitespace(*text).empty() || utf16_length(*text) > kMessageBodyLimit)
        return error_reply(400, "A message needs 1 to 4000 characters.");
    std::optional<std::string> client_id;
    if (auto it = body->find("client_message_id"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) return error_reply(400, "client_message_id must be text.");
        client_id = it->get<std::string>();
    }
    if (client_id) {
        for (const FakeMessage& m : messages_[y.id])
            if (m.user_id == f.user_id && m.client_message_id == client_id) return json_reply(200, message_json(m));
    }
    return json_reply(201, message_json(store_message(y.id, f.user_id, std::move(*text), std::move(client_id))));
}

std::string ServiceState::add_image(const std::string& yurn_id, const std::string& user_id, std::string png,
                                    std::string caption) {
    if (!find_yurn(yurn_id)) throw std::invalid_argument("fake service: unknown Yurn " + yurn_id);
    auto thumbnail = png_thumbnail(png);
    if (!thumbnail) throw std::invalid_argument("fake service: not a PNG the service keeps");
    const std::string image_id = uuid_v4();
    const FakeMessage& m = store_message(yurn_id, user_id, image_message_body(caption, image_id), std::nullopt);
    images_[yurn_id][image_id] = StoredImage{user_id, {}, std::move(png), std::move(*thumbnail), m.id};
    return image_id;
}

std::optional<std::string> ServiceState::image(const std::string& yurn_id, const std::string& image_id, bool full) const {
    auto yurn = images_.find(yurn_id);
    if (yurn == images_.end()) return std::nullopt;
    auto found = yurn->second.find(image_id);
    if (found == yurn->second.end()) return std::nullopt;
    return full ? found->second.png : found->second.thumbnail;
}

ojson ServiceState::image_answer(const std::string& yurn_id, const std::string& image_id) const {
    const StoredImage& stored = images_.at(yurn_id).at(image_id);
    ojson answer;
    answer["image_id"] = image_id;
    for (const FakeMessage& m : messages_.at(yurn_id))
        if (m.id == stored.message_id) answer["message"] = message_json(m);
    return answer;
}

FakeReply ServiceState::post_image(const FakeYurn& y, const Family& f, const RecordedRequest& request) {
    auto body = object_body(request);
    auto client_id = body ? string_member(*body, "client_message_id") : std::nullopt;
    auto caption = body ? string_member(*body, "caption") : std::nullopt;
    auto encoded = body ? string_member(*body, "png") : std::nullopt;
    if (!client_id || client_id->empty() || !caption || !encoded)
        return error_reply(400, "An image needs client_message_id, caption and png.");
    if (utf16_length(*caption) > kCaptionLimit) return error_reply(400, "A caption has at most 3900 characters.");
    for (const auto& [id, stored] : images_[y.id])
        if (stored.user_id == f.user_id && stored.client_message_id == *client_id) return json_reply(200, image_answer(y.id, id));
    auto png = base64_decode(*encoded);
    if (!png) return error_reply(400, "png must be standard base64.");
    if (png->size() > kImageLimit) return error_reply(413, "An image has at most 5 MiB.");
    auto thumbnail = png_thumbnail(*png);
    if (!thumbnail) return error_reply(400, "The image must be a PNG of at most 4096 pixels a side.");

    const std::string image_id = uuid_v4();
    const FakeMessage& m = store_message(y.id, f.user_id, image_message_body(*caption, image_id), *client_id);
    images_[y.id][image_id] = StoredImage{f.user_id, *client_id, std::move(*png), std::move(*thumbnail), m.id};
    return json_reply(201, image_answer(y.id, image_id));
}

FakeReply ServiceState::image_reply(const FakeYurn& y, const std::string& image_id, const RecordedRequest& request) const {
    const auto size = query_value(request.target, "size");
    if (size && *size != "full" && *size != "thumbnail") return error_reply(400, "size must be full or thumbnail.");
    auto png = image(y.id, image_id, size && *size == "full");
    if (!png) return error_reply(404, "No such image.");
    return FakeReply{200, std::move(*png), {{"Content-Type", "image/png"}}};
}

FakeReply ServiceState::presence_report(const Family& f, const std::string& connection_id, const RecordedRequest& request) {
    StreamClient* client = nullptr;
    for (auto& [id, c] : stream_clients_)
        if (c.kind == OwnStream::Presence && !c.closing && c.connection_id == connection_id && c.user_id == f.user_id) client = &c;
    if (!client) return error_reply(404, "No such presence connection.");
    auto body = object_body(request);
    if (!body) return error_reply(400, "The body must be a JSON object.");
    auto idle = body->find("idle_ms");
    auto sequence = body->find("sequence");
    auto yurn_id = string_member(*body, "yurn_id");
    if (idle == body->end() || !idle->is_number_integer() || idle->get<std::int64_t>() < 0 || sequence == body->end() ||
        !sequence->is_number_unsigned() || !yurn_id)
        return error_reply(400, "A report needs idle_ms, sequence and yurn_id.");
    client->idle_ms = idle->get<std::int64_t>();
    reports_.push_back(FakePresenceReport{connection_id, f.user_id, *yurn_id, client->idle_ms, sequence->get<std::uint64_t>()});
    return empty_reply(204);
}

std::optional<FakeReply> ServiceState::chat_answer(const RecordedRequest& request, const std::vector<std::string>& segments) {
    const std::string& m = request.method;
    Captures c;
    if (match_path(segments, {"v1", "yurns", "*", "messages"}, c) && (m == "GET" || m == "POST")) {
        Family* f = authorised(request);
        if (!f) return error_reply(401, "Sign in again.");
        const FakeYurn* y = find_yurn(c[0]);
        if (auto refusal = refuse_access(y, f->user_id, false)) return refusal;
        return m == "GET" ? message_page(*y, request) : post_message(*y, *f, request);
    }
    const bool post_image_route = match_path(segments, {"v1", "yurns", "*", "images"}, c) && m == "POST";
    if (!post_image_route) c.clear();
    const bool get_image_route = !post_image_route && match_path(segments, {"v1", "yurns", "*", "images", "*"}, c) && m == "GET";
    if (post_image_route || get_image_route) {
        Family* f = authorised(request);
        if (!f) return error_reply(401, "Sign in again.");
        const FakeYurn* y = find_yurn(c[0]);
        if (auto refusal = refuse_access(y, f->user_id, false)) return refusal;
        return post_image_route ? post_image(*y, *f, request) : image_reply(*y, c[1], request);
    }
    c.clear();
    if (match_path(segments, {"v1", "presence", "connections", "*"}, c) && m == "PUT") {
        Family* f = authorised(request);
        if (!f) return error_reply(401, "Sign in again.");
        return presence_report(*f, c[0], request);
    }
    return std::nullopt;
}

// --- Streams ---

const ServiceState::Family* ServiceState::session_family(const std::string& session_id) const {
    for (const Family& f : families_)
        if (f.session_id == session_id) return &f;
    return nullptr;
}

void ServiceState::push_text(std::uint64_t connection, const nlohmann::ordered_json& message) {
    pushes_.push_back(StreamPush{connection, StreamPush::Kind::Text, message.dump(), 0});
}

void ServiceState::push_close(std::uint64_t connection, StreamClient& client, std::uint16_t code) {
    client.closing = true;
    pushes_.push_back(StreamPush{connection, StreamPush::Kind::Close, {}, code});
}

void ServiceState::push_to_yurn(OwnStream kind, const std::string& yurn_id, const nlohmann::ordered_json& message) {
    for (const auto& [id, client] : stream_clients_)
        if (client.kind == kind && !client.closing && client.yurn_id == yurn_id) push_text(id, message);
}

ServiceState::Typing& ServiceState::typing(const std::string& yurn_id) {
    auto [it, made] = typing_.try_emplace(yurn_id);
    if (made) it->second.epoch = "typing-" + random_alphanumeric(12);
    return it->second;
}

nlohmann::ordered_json ServiceState::typing_roster(const std::string& yurn_id) {
    const Typing& t = typing(yurn_id);
    const FakeYurn* y = find_yurn(yurn_id);
    ojson users = ojson::array();
    for (const std::string& id : t.user_ids)
        users.push_back(ojson{{"id", id}, {"name", user_name(id)}, {"owner", y && y->owner_id == id}});
    return ojson{{"yurn_id", yurn_id}, {"epoch", t.epoch}, {"revision", t.revision}, {"users", std::move(users)}};
}

void ServiceState::set_typing(const std::string& yurn_id, const std::string& user_id, bool active) {
    Typing& t = typing(yurn_id);
    const bool listed = std::find(t.user_ids.begin(), t.user_ids.end(), user_id) != t.user_ids.end();
    if (listed == active) return;
    if (active) {
        t.user_ids.push_back(user_id);
    } else {
        std::erase(t.user_ids, user_id);
    }
    ++t.revision;
    ojson event;
    event["type"] = "typing.updated";
    const ojson roster = typing_roster(yurn_id);
    for (const auto& [key, value] : roster.items()) event[key] = value;
    push_to_yurn(OwnStream::Events, yurn_id, event);
}

ServiceState::VoiceRoom& ServiceState::voice_room(const std::string& yurn_id) {
    auto [it, made] = voice_rooms_.try_emplace(yurn_id);
    if (made) it->second.epoch = "voice-" + random_alphanumeric(12);
    return it->second;
}

ServiceState::ScreenRoom& ServiceState::screen_room(const std::string& yurn_id) {
    auto [it, made] = screen_rooms_.try_emplace(yurn_id);
    if (made) it->second.epoch = "screen-" + random_alphanumeric(12);
    return it->second;
}

nlohmann::ordered_json ServiceState::screen_state(const std::string& yurn_id) {
    const ScreenRoom& room = screen_room(yurn_id);
    return ojson{{"epoch", room.epoch}, {"revision", room.revision}, {"yurn_id", yurn_id}, {"status", "ready"},
                 {"share", room.share}};
}

void ServiceState::set_screen_share(const std::string& yurn_id, const std::optional<FakeShare>& share) {
    ScreenRoom& room = screen_room(yurn_id);
    room.share = nullptr;
    if (share) {
        room.share = ojson{{"share_id", share->share_id}, {"user_id", share->user_id}, {"name", share->name},
                           {"state", share->state},       {"track_id", share->track_id}};
        if (share->audio_track_id) room.share["audio_track_id"] = *share->audio_track_id;
        room.share["connection_generation"] = share->connection_generation;
    }
    ++room.revision;
    ojson event;
    event["type"] = "screen.updated";
    const ojson state = screen_state(yurn_id);
    for (const auto& [key, value] : state.items()) event[key] = value;
    push_to_yurn(OwnStream::Events, yurn_id, event);
}

nlohmann::ordered_json ServiceState::presence_list(const std::string& user_id) const {
    ojson list = ojson::array();
    for (const FakeYurn& y : yurns_) {
        if (y.owner_id != user_id && std::find(y.member_ids.begin(), y.member_ids.end(), user_id) == y.member_ids.end())
            continue;
        ojson people = ojson::array();
        if (auto set = presence_people_.find(y.id); set != presence_people_.end()) {
            for (const FakePerson& p : set->second) people.push_back(ojson{{"name", p.name}, {"id", p.id}, {"status", p.status}});
        } else {
            std::vector<std::string> ids{y.owner_id};
            ids.insert(ids.end(), y.member_ids.begin(), y.member_ids.end());
            for (const std::string& id : ids) {
                bool present = false;
                bool active = false;
                for (const auto& [n, c] : stream_clients_) {
                    if (c.kind != OwnStream::Presence || c.closing || c.user_id != id) continue;
                    present = true;
                    active = active || c.idle_ms < kIdleAfterMs;
                }
                if (present) people.push_back(ojson{{"name", user_name(id)}, {"id", id}, {"status", active ? "active" : "away"}});
            }
        }
        ojson entry;
        entry["count"] = people.size();
        entry["yurn_id"] = y.id;
        entry["people"] = std::move(people);
        entry["speaking_user_ids"] = ojson::array();
        entry["speaking_fresh_until"] = 0;
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<FakeReply> ServiceState::refuse_stream(const RecordedRequest& request) {
    auto segments = path_segments(request.path);
    auto kind = segments ? own_stream(*segments) : std::nullopt;
    if (!kind) return error_reply(404, "No such stream.");
    Family* f = authorised(request);
    if (!f) return error_reply(401, "Sign in again.");
    if (*kind == OwnStream::Events) return refuse_access(find_yurn((*segments)[2]), f->user_id, false);
    if (*kind == OwnStream::Voice) {
        auto yurn_id = query_value(request.target, "yurn_id");
        if (!yurn_id) return error_reply(404, "No such Yurn.");
        return refuse_access(find_yurn(*yurn_id), f->user_id, false);
    }
    return std::nullopt;
}

void ServiceState::open_stream(std::uint64_t connection, const RecordedRequest& request) {
    auto segments = path_segments(request.path);
    auto kind = segments ? own_stream(*segments) : std::nullopt;
    if (!kind) return;
    StreamClient& client = stream_clients_[connection];
    client.kind = *kind;
    Family* f = authorised(request);
    if (!f) return push_close(connection, client, 4001);
    client.user_id = f->user_id;
    client.session_id = f->session_id;

    switch (*kind) {
    case OwnStream::Events: {
        client.yurn_id = (*segments)[2];
        const FakeYurn* y = find_yurn(client.yurn_id);
        if (refuse_access(y, client.user_id, false)) return push_close(connection, client, 4003);
        std::uint64_t after = 0;
        if (auto text = query_value(request.target, "after")) after = parse_unsigned(*text).value_or(0);
        for (const FakeMessage& m : messages(client.yurn_id)) {
            if (m.id <= after) continue;
            ojson event;
            event["type"] = "message.created";
            event["yurn_id"] = client.yurn_id;
            event["message"] = message_json(m);
            push_text(connection, event);
        }
        client.yurn_name = y->name;
        ojson ready;
        ready["type"] = "ready";
        ready["yurn_id"] = client.yurn_id;
        ready["yurn"] = ojson{{"id", y->id}, {"name", y->name}};
        ready["typing"] = typing_roster(client.yurn_id);
        if (announce_screen_rooms_ || screen_rooms_.contains(client.yurn_id)) ready["screen"] = screen_state(client.yurn_id);
        push_text(connection, ready);
        break;
    }
    case OwnStream::Presence: {
        client.epoch = "presence-" + random_alphanumeric(12);
        client.revision = 1;
        client.connection_id = "conn-" + random_alphanumeric(16);
        client.list = presence_list(client.user_id);
        ojson snapshot;
        snapshot["type"] = "presence.snapshot";
        snapshot["epoch"] = client.epoch;
        snapshot["revision"] = client.revision;
        snapshot["connection_id"] = client.connection_id;
        snapshot["yurns"] = client.list;
        push_text(connection, snapshot);
        break;
    }
    case OwnStream::Voice: {
        client.yurn_id = query_value(request.target, "yurn_id").value_or("");
        if (refuse_access(find_yurn(client.yurn_id), client.user_id, false)) return push_close(connection, client, 4003);
        const VoiceRoom& room = voice_room(client.yurn_id);
        const bool fresh = room.fresh_until > clock_.unix_ms();
        ojson snapshot;
        snapshot["yurn_id"] = client.yurn_id;
        snapshot["type"] = "voice.snapshot";
        snapshot["epoch"] = room.epoch;
        snapshot["revision"] = room.revision;
        snapshot["participants"] = participants_json(room.participants);
        snapshot["status"] = room.status;
        snapshot["participants_revision"] = room.participants_revision;
        snapshot["speakers"] = ojson{{"status", room.status},
                                     {"user_ids", fresh ? ojson(room.speakers) : ojson::array()},
                                     {"fresh_until", room.fresh_until}};
        push_text(connection, snapshot);
        break;
    }
    }
}

void ServiceState::stream_text(std::uint64_t connection, const std::string& text) {
    auto it = stream_clients_.find(connection);
    if (it == stream_clients_.end() || it->second.closing || it->second.kind != OwnStream::Events) return;
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    auto type = message.find("type");
    auto active = message.find("active");
    if (type == message.end() || *type != "typing.set" || active == message.end() || !active->is_boolean()) return;
    set_typing(it->second.yurn_id, it->second.user_id, active->get<bool>());
}

void ServiceState::stream_closed(std::uint64_t connection) {
    auto it = stream_clients_.find(connection);
    if (it == stream_clients_.end()) return;
    const StreamClient gone = it->second;
    stream_clients_.erase(it);
    if (gone.kind != OwnStream::Events || gone.user_id.empty()) return;
    // Typing ends with the last connection of that account to the Yurn.
    for (const auto& [id, c] : stream_clients_)
        if (c.kind == OwnStream::Events && c.user_id == gone.user_id && c.yurn_id == gone.yurn_id) return;
    set_typing(gone.yurn_id, gone.user_id, false);
}

void ServiceState::heartbeats() {
    for (const auto& [id, c] : stream_clients_) {
        if (c.closing) continue;
        if (c.kind == OwnStream::Presence) {
            push_text(id, ojson{{"type", "presence.heartbeat"}, {"epoch", c.epoch}, {"revision", c.revision}});
        } else {
            pushes_.push_back(StreamPush{id, StreamPush::Kind::Ping, {}, 0});
        }
    }
}

void ServiceState::set_presence_people(const std::string& yurn_id, std::optional<std::vector<FakePerson>> people) {
    if (people) {
        presence_people_[yurn_id] = std::move(*people);
    } else {
        presence_people_.erase(yurn_id);
    }
}

void ServiceState::set_voice_participants(const std::string& yurn_id, std::vector<FakeParticipant> participants,
                                          std::string status) {
    VoiceRoom& room = voice_room(yurn_id);
    room.participants = std::move(participants);
    room.status = std::move(status);
    ++room.revision;
    ++room.participants_revision;
    ojson message;
    message["yurn_id"] = yurn_id;
    message["type"] = "voice.participants";
    message["epoch"] = room.epoch;
    message["revision"] = room.revision;
    message["participants"] = participants_json(room.participants);
    message["status"] = room.status;
    message["participants_revision"] = room.participants_revision;
    push_to_yurn(OwnStream::Voice, yurn_id, message);
}

void ServiceState::set_voice_speakers(const std::string& yurn_id, std::vector<std::string> user_ids, std::int64_t fresh_until) {
    VoiceRoom& room = voice_room(yurn_id);
    room.speakers = std::move(user_ids);
    room.fresh_until = fresh_until;
    ++room.revision;
    ojson message;
    message["yurn_id"] = yurn_id;
    message["type"] = "voice.speakers";
    message["epoch"] = room.epoch;
    message["revision"] = room.revision;
    message["status"] = room.status;
    message["participants_revision"] = room.participants_revision;
    message["user_ids"] = room.speakers;
    message["fresh_until"] = room.fresh_until;
    push_to_yurn(OwnStream::Voice, yurn_id, message);
}

void ServiceState::reconcile_streams() {
    for (auto& [id, client] : stream_clients_) {
        if (client.closing) continue;
        const Family* f = session_family(client.session_id);
        if (!f || f->revoked) {
            push_close(id, client, 4001);
            continue;
        }
        if (client.kind == OwnStream::Presence) continue;
        const FakeYurn* y = find_yurn(client.yurn_id);
        if (refuse_access(y, client.user_id, false)) {
            push_close(id, client, 4003);
            continue;
        }
        if (client.kind == OwnStream::Events && y->name != client.yurn_name) {
            client.yurn_name = y->name;
            ojson event;
            event["type"] = "yurn.updated";
            event["yurn_id"] = y->id;
            event["yurn"] = ojson{{"id", y->id}, {"name", y->name}};
            push_text(id, event);
        }
    }
    // After the closes above, so that a closing stream no longer shows its account as present.
    for (auto& [id, client] : stream_clients_) {
        if (client.closing || client.kind != OwnStream::Presence) continue;
        ojson list = presence_list(client.user_id);
        if (list == client.list) continue;
        client.list = std::move(list);
        ++client.revision;
        ojson changed;
        changed["type"] = "presence.changed";
        changed["epoch"] = client.epoch;
        changed["revision"] = client.revision;
        changed["yurns"] = client.list;
        push_text(id, changed);
    }
}

std::vector<StreamPush> ServiceState::take_pushes() {
    reconcile_streams();
    return std::exchange(pushes_, {});
}

}  // namespace yurn::test::detail
