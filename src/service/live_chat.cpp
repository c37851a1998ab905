#include "service/live_chat.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/json.hpp"
#include "service/yurn_paths.hpp"
#include "util/unicode.hpp"

namespace yurn {

namespace {

using Json = nlohmann::json;

Room& open_room(LiveChat& chat) { return chat.storage.cache.rooms[chat.yurn_id]; }

const Room* find_room(const LiveChat& chat) {
    const auto it = chat.storage.cache.rooms.find(chat.yurn_id);
    return it == chat.storage.cache.rooms.end() ? nullptr : &it->second;
}

// How the member and history requests' answers end a pass; nullopt: 200 or 201, go on.
std::optional<PassResult> refused(const HttpResponse& response) {
    if (response.no_answer()) return PassResult::Transient;
    switch (response.status) {
        case 200:
        case 201: return response.answered() ? std::nullopt : std::optional(PassResult::Transient);
        case 401: return PassResult::Unauthorized;
        case 403:
        case 404: return PassResult::AccessRemoved;
        default: return PassResult::Transient;
    }
}

HttpRequest get(const Url& url, std::string_view token, std::size_t body_limit) {
    HttpRequest request;
    request.url = url.href();
    request.bearer_token = std::string(token);
    request.body_limit = body_limit;
    return request;
}

std::optional<PassResult> fetch_members(LiveChat& chat, const StreamLinks& links) {
    auto url = yurn_api_url(links.origin, chat.yurn_id, "members");
    if (!url) return PassResult::Transient;
    const HttpResponse response = links.http(get(*url, links.token, kMembersBodyLimit));
    if (auto ended = refused(response)) return ended;
    auto members = read_json<Members>(response.body);
    if (!members) return PassResult::Transient;
    open_room(chat).members = std::move(members).value().members;
    chat.members_needed = false;
    chat.storage.changed = true;
    return std::nullopt;
}

std::optional<PassResult> fetch_history(LiveChat& chat, const StreamLinks& links) {
    auto url = yurn_api_url(links.origin, chat.yurn_id, "messages");
    if (!url) return PassResult::Transient;
    url->append_query_pair("limit", std::to_string(kHistoryPageSize));
    const Room* existing = find_room(chat);
    const std::uint64_t cursor = existing ? existing->cursor : 0;
    const bool after = cursor != 0;
    if (after) url->append_query_pair("after", std::to_string(cursor));

    const HttpResponse response = links.http(get(*url, links.token, kChatPageBodyLimit));
    if (auto ended = refused(response)) return ended;
    auto page = read_chat_page(response.body);
    if (!page) return PassResult::Transient;

    for (Message& message : page->messages) {
        const std::uint64_t id = message.id;
        insert_chat_message(chat.storage, chat.yurn_id, std::move(message));
        advance_chat_cursor(chat.storage, chat.yurn_id, id);
    }
    Room& room = open_room(chat);
    if (!after) room.next_before = page->next_before;
    chat.history_needed = page->next_after.has_value();
    chat.storage.changed = true;
    if (!save_chat_storage(chat.storage)) return PassResult::Transient;
    // A page that says more follows but does not move the cursor would be asked for forever.
    if (chat.history_needed && room.cursor == cursor) return PassResult::Transient;
    return std::nullopt;
}

std::string message_post_body(const Pending& entry) {
    std::string body = "{\"body\":";
    json::append_string(body, entry.body);
    body += ",\"client_message_id\":";
    json::append_string(body, entry.id);
    body += '}';
    return body;
}

std::optional<PassResult> send_one_queued(LiveChat& chat, const StreamLinks& links) {
    const Pending* next = next_outbox_entry(chat.storage);
    if (!next) return std::nullopt;
    const Pending sent = *next;

    auto url = yurn_api_url(links.origin, sent.yurn, "messages");
    SendOutcome outcome;
    if (!url) {
        // An id that cannot name a Yurn can never be sent; keeping it queued would hold up the rest.
        outcome = apply_send_answer(chat.storage, sent, 400, "");
    } else {
        HttpRequest request;
        request.method = "POST";
        request.url = url->href();
        request.bearer_token = std::string(links.token);
        request.json_body = message_post_body(sent);
        const HttpResponse response = links.http(request);
        if (response.no_answer()) return PassResult::Transient;
        outcome = apply_send_answer(chat.storage, sent, response.status, response.answered() ? response.body : "");
    }
    switch (outcome) {
        case SendOutcome::Sent: return std::nullopt;
        case SendOutcome::Rejected:
            chat.status = std::string(kQueuedMessageRejectedStatus);
            chat.storage.changed = true;
            return std::nullopt;
        case SendOutcome::Unauthorized: return PassResult::Unauthorized;
        case SendOutcome::Transient: return PassResult::Transient;
    }
    return PassResult::Transient;
}

std::optional<PassResult> connect(LiveChat& chat, const StreamLinks& links) {
    auto events = yurn_api_url(links.origin, chat.yurn_id, "events");
    if (!events) return PassResult::Transient;
    Url url = links.origin.websocket_form(std::move(*events));
    const Room* room = find_room(chat);
    url.append_query_pair("after", std::to_string(room ? room->cursor : 0));
    auto opened = links.open_socket(url, url.href(), links.token);
    if (!opened) {
        switch (opened.error()) {
            case EventSocketFailure::Unauthorized: return PassResult::Unauthorized;
            case EventSocketFailure::NotFound: return PassResult::AccessRemoved;
            case EventSocketFailure::Other: break;
        }
        return PassResult::Transient;
    }
    chat.socket = std::move(opened).value();
    chat.status = std::string(kChatConnectingLiveStatus);
    chat.storage.changed = true;
    return std::nullopt;
}

const std::string* text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// The new name of a "yurn" object for the open Yurn, or nullopt when it is not one.
std::optional<std::string> announced_name(const LiveChat& chat, const Json& yurn) {
    if (!yurn.is_object()) return std::nullopt;
    const std::string* id = text_member(yurn, "id");
    const std::string* name = text_member(yurn, "name");
    if (!id || *id != chat.yurn_id || !name || !is_valid_yurn_name(*name)) return std::nullopt;
    return *name;
}

enum class Read { Continue, StopReading };
using Handled = std::variant<Read, PassResult>;

Handled handle_event(LiveChat& chat, std::string_view text) {
    const Json event = json::parse_bounded(text);
    if (!event.is_object()) return PassResult::Transient;
    const std::string* yurn_id = text_member(event, "yurn_id");
    if (!yurn_id || *yurn_id != chat.yurn_id) return PassResult::Transient;
    const std::string* type = text_member(event, "type");
    if (!type) return Read::Continue;

    if (*type == "ready") {
        std::optional<Metadata> screen;
        if (const auto it = event.find("screen"); it != event.end()) {
            screen = read_live_metadata(*it, chat.yurn_id);
            if (!screen) return PassResult::Transient;
        }
        chat.screen = std::move(screen);
        if (const auto it = event.find("typing"); it != event.end()) {
            if (apply_typing_roster(chat, *it) == RosterApply::Invalid) return PassResult::Transient;
        }
        if (const auto it = event.find("yurn"); it != event.end()) {
            auto name = announced_name(chat, *it);
            if (!name) return PassResult::Transient;
            chat.yurn_name = std::move(name);
        }
        chat.backoff = 1;
        const auto& outbox = chat.storage.cache.outbox;
        const bool rejected = std::any_of(outbox.begin(), outbox.end(), [](const Pending& p) { return p.error.has_value(); });
        chat.status = std::string(rejected ? kQueuedMessageRejectedStatus : kChatConnectedStatus);
        chat.storage.changed = true;
        return Read::Continue;
    }
    if (*type == "yurn.updated") {
        const auto it = event.find("yurn");
        if (it == event.end()) return PassResult::Transient;
        auto name = announced_name(chat, *it);
        if (!name) return PassResult::Transient;
        chat.yurn_name = std::move(name);
        chat.storage.changed = true;
        return Read::Continue;
    }
    if (*type == "sync_required") {
        reset_live_state(chat);
        close_chat_socket(chat);
        chat.history_needed = true;
        return Read::StopReading;
    }
    if (*type == "screen.updated") {
        auto screen = read_live_metadata(event, chat.yurn_id);
        if (!screen) return PassResult::Transient;
        if (chat.screen && chat.screen->epoch == screen->epoch && chat.screen->revision >= screen->revision)
            return Read::Continue;
        chat.screen = std::move(screen);
        chat.storage.changed = true;
        return Read::Continue;
    }
    if (*type == "typing.updated") {
        if (apply_typing_roster(chat, event) == RosterApply::Invalid) return PassResult::Transient;
        return Read::Continue;
    }
    if (*type == "message.created") {
        chat.members_needed = true;
        const auto it = event.find("message");
        if (it == event.end()) return PassResult::Transient;
        auto message = read_chat_message_value(*it);
        if (!message) return PassResult::Transient;
        const std::uint64_t id = message->id;
        insert_chat_message(chat.storage, chat.yurn_id, std::move(message).value());
        advance_chat_cursor(chat.storage, chat.yurn_id, id);
        return Read::Continue;
    }
    return Read::Continue;
}

std::optional<PassResult> read_events(LiveChat& chat) {
    for (std::size_t i = 0; i < kChatReadsPerPass && chat.socket; ++i) {
        SocketRead read = chat.socket->read(kStreamPassReadWait);
        if (std::holds_alternative<SocketIdle>(read)) return std::nullopt;
        if (const auto* closed = std::get_if<SocketClosed>(&read)) {
            if (closed->code == 4001) return PassResult::Unauthorized;
            if (closed->code == 4003) return PassResult::AccessRemoved;
            return PassResult::Transient;
        }
        Handled handled = handle_event(chat, std::get<SocketText>(read).text);
        if (const auto* result = std::get_if<PassResult>(&handled)) return *result;
        if (std::get<Read>(handled) == Read::StopReading) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

RandomSource default_random_source() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return (*engine)(); };
}

bool is_valid_yurn_name(std::string_view name) {
    return !trim_unicode_whitespace(name).empty() && utf16_length(name) <= kYurnNameLimit;
}

std::string typing_message(bool active) {
    return active ? R"({"active":true,"type":"typing.set"})" : R"({"active":false,"type":"typing.set"})";
}

LiveChat open_live_chat(ChatStorage storage, const Clock& clock) {
    LiveChat chat;
    chat.storage = std::move(storage);
    chat.storage.changed = false;
    chat.status = std::string(kChatConnectingStatus);
    chat.reconnect_at = clock.now();
    return chat;
}

void select_chat_yurn(LiveChat& chat, std::string_view yurn_id, const Clock& clock) {
    if (yurn_id == chat.yurn_id && !chat.access_removed) return;
    reset_live_state(chat);
    close_chat_socket(chat);
    chat.access_removed = false;
    chat.yurn_name.reset();
    chat.yurn_id = std::string(yurn_id);
    chat.history_needed = true;
    chat.members_needed = true;
    chat.reconnect_at = clock.now();
    chat.status = std::string(kChatConnectingStatus);
    chat.storage.changed = true;
}

void reset_live_state(LiveChat& chat) {
    chat.screen.reset();
    chat.typing_users.clear();
    chat.typing_epoch.clear();
    chat.typing_revision = 0;
    chat.typing_active = false;
    chat.typing_sent_at.reset();
    chat.storage.changed = true;
}

void close_chat_socket(LiveChat& chat) { chat.socket.reset(); }

RosterApply apply_typing_roster(LiveChat& chat, const Json& roster) {
    if (!roster.is_object()) return RosterApply::Invalid;
    const std::string* yurn_id = text_member(roster, "yurn_id");
    const std::string* epoch = text_member(roster, "epoch");
    const auto revision = roster.find("revision");
    if (!yurn_id || *yurn_id != chat.yurn_id || !epoch || revision == roster.end() || !revision->is_number_integer() ||
        (!revision->is_number_unsigned() && revision->get<std::int64_t>() < 0))
        return RosterApply::Invalid;
    const std::uint64_t number = revision->get<std::uint64_t>();
    if (*epoch == chat.typing_epoch && chat.typing_revision >= number) return RosterApply::Applied;

    // Read in place: a parsed network value is never copied.
    static const Json absent;
    const auto users = roster.find("users");
    auto members = read_json_list<Member>(users == roster.end() ? absent : *users);
    if (!members) return RosterApply::Invalid;
    std::vector<Member> typing = std::move(members).value();
    std::erase_if(typing, [&](const Member& m) { return m.id == chat.storage.user_id; });
    chat.typing_users = std::move(typing);
    chat.typing_epoch = *epoch;
    chat.typing_revision = number;
    chat.storage.changed = true;
    return RosterApply::Applied;
}

void send_typing(LiveChat& chat, std::string_view yurn_id, bool active, const Clock& clock) {
    if (yurn_id != chat.yurn_id || !chat.socket || chat.access_removed) return;
    const auto now = clock.now();
    if (active && chat.typing_sent_at && now - *chat.typing_sent_at < kTypingInterval) return;
    if (!active && !chat.typing_active) return;
    if (!chat.socket->send_text(typing_message(active))) return;
    chat.typing_active = active;
    chat.typing_sent_at = active ? std::optional(now) : std::nullopt;
}

PassResult live_chat_session(LiveChat& chat, const StreamLinks& links) {
    if (chat.members_needed) {
        if (auto ended = fetch_members(chat, links)) return *ended;
    }
    if (chat.history_needed) {
        if (auto ended = fetch_history(chat, links)) return *ended;
        if (chat.history_needed) return PassResult::Ok;
    }
    if (auto ended = send_one_queued(chat, links)) return *ended;
    if (!chat.socket) {
        if (auto ended = connect(chat, links)) return *ended;
    }
    if (auto ended = read_events(chat)) return *ended;
    if (chat.storage.changed && !save_chat_storage(chat.storage)) return PassResult::Transient;
    return PassResult::Ok;
}

StreamPassOutcome service_live_chat(LiveChat& chat, const StreamLinks& links, const RandomSource& random) {
    StreamPassOutcome outcome;
    const auto now = links.clock.now();
    if (!chat.yurn_id.empty() && !chat.access_removed) {
        if (chat.token_generation != links.token_generation) {
            reset_live_state(chat);
            close_chat_socket(chat);
            chat.token_generation = links.token_generation;
            chat.history_needed = true;
            chat.reconnect_at = now;
        }
        if (now >= chat.reconnect_at) {
            const PassResult result = live_chat_session(chat, links);
            if (result != PassResult::Ok) {
                reset_live_state(chat);
                close_chat_socket(chat);
                chat.history_needed = true;
                chat.storage.changed = true;
                if (result == PassResult::AccessRemoved) {
                    chat.storage.cache.rooms.erase(chat.yurn_id);
                    chat.access_removed = true;
                    chat.status = std::string(kChatAccessRemovedStatus);
                    (void)save_chat_storage(chat.storage);
                } else {
                    chat.status = std::string(kChatDisconnectedStatus);
                }
                const std::uint64_t jitter = random ? random() % 500 : 0;
                chat.reconnect_at = links.clock.now() + std::chrono::seconds(chat.backoff) +
                                    std::chrono::milliseconds(jitter);
                chat.backoff = std::min(chat.backoff * 2, kChatBackoffLimit);
                if (result == PassResult::Unauthorized || result == PassResult::AccessRemoved)
                    outcome.session_check = true;
            }
        }
    }
    if (chat.storage.changed) {
        outcome.event = chat_snapshot(chat);
        chat.storage.changed = false;
    }
    return outcome;
}

StreamPassOutcome load_older_messages(LiveChat& chat, const StreamLinks& links) {
    StreamPassOutcome outcome;
    const Room* room = find_room(chat);
    if (!room || !room->next_before) return outcome;
    const std::uint64_t before = *room->next_before;
    auto url = yurn_api_url(links.origin, chat.yurn_id, "messages");
    if (!url) return outcome;
    url->append_query_pair("before", std::to_string(before));
    url->append_query_pair("limit", std::to_string(kHistoryPageSize));
    const HttpResponse response = links.http(get(*url, links.token, kChatPageBodyLimit));
    // The status alone says the session was refused, whether or not its body arrived whole.
    if (!response.no_answer() && response.status == 401) {
        outcome.session_check = true;
        return outcome;
    }
    std::optional<Page> page;
    if (response.answered() && (response.status == 200 || response.status == 201)) {
        if (auto read = read_chat_page(response.body)) page = std::move(read).value();
    }
    if (!page) {
        outcome.event = ActionFailed{std::string(kCouldNotLoadOlderMessages)};
        return outcome;
    }
    for (Message& message : page->messages) insert_chat_message(chat.storage, chat.yurn_id, std::move(message));
    open_room(chat).next_before = page->next_before;
    chat.storage.changed = true;
    (void)save_chat_storage(chat.storage);
    return outcome;
}

ChatChanged chat_snapshot(const LiveChat& chat) {
    ChatSnapshot snapshot;
    snapshot.typing_users = chat.typing_users;
    snapshot.yurn_id = chat.yurn_id;
    if (const Room* room = find_room(chat)) {
        snapshot.messages = room->messages;
        snapshot.members = room->members;
        snapshot.has_older = room->next_before.has_value();
    }
    snapshot.status = chat.status;
    for (QueuedMessage queued : outbox_for_yurn(chat.storage.cache.outbox, chat.yurn_id))
        snapshot.queued.push_back(std::move(queued));
    snapshot.screen = chat.screen;
    snapshot.yurn_name = chat.yurn_name;
    snapshot.queued_count = snapshot.queued.size();
    return ChatChanged{std::move(snapshot)};
}

}  // namespace yurn
