// The fake service's Yurns: the list, creation, joining by code, members, invitations, the share
// code and bans, with the owner's rights.

#include <algorithm>
#include <stdexcept>

#include "support/fake_service/fake_http.hpp"
#include "support/fake_service/service_state.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace yurn::test::detail {
namespace {

constexpr std::size_t kYurnNameLimit = 100;  // Unicode scalar values

// The name as it is kept, or nullopt when it is not a usable name.
std::optional<std::string> yurn_name(const std::optional<nlohmann::json>& body) {
    auto name = body ? string_member(*body, "name") : std::nullopt;
    if (!name) return std::nullopt;
    std::string trimmed = trim_unicode_whitespace(*name);
    if (trimmed.empty() || scalar_count(trimmed) > kYurnNameLimit) return std::nullopt;
    return trimmed;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void erase_id(std::vector<std::string>& ids, const std::string& id) { std::erase(ids, id); }

}  // namespace

FakeYurn* ServiceState::find_yurn(const std::string& yurn_id) {
    for (FakeYurn& y : yurns_)
        if (y.id == yurn_id) return &y;
    return nullptr;
}

const FakeYurn* ServiceState::find_yurn(const std::string& yurn_id) const {
    for (const FakeYurn& y : yurns_)
        if (y.id == yurn_id) return &y;
    return nullptr;
}

FakeJoinCode* ServiceState::find_code(FakeYurn& y, const std::string& code_id) {
    for (FakeJoinCode& c : y.codes)
        if (c.id == code_id) return &c;
    return nullptr;
}

bool ServiceState::code_live(const FakeJoinCode& c) const {
    return c.active && (!c.expires_at || clock_.unix_ms() < *c.expires_at);
}

FakeJoinCode& ServiceState::make_code(FakeYurn& y, bool share, std::string code, std::optional<std::int64_t> expires_at) {
    FakeJoinCode c;
    c.id = "code-" + random_alphanumeric(12);
    c.code = code.empty() ? random_alphanumeric(10) : std::move(code);
    c.expires_at = expires_at;
    c.share = share;
    y.codes.push_back(std::move(c));
    return y.codes.back();
}

void ServiceState::add_yurn(std::string id, std::string name, std::string owner_id, std::vector<std::string> member_ids) {
    FakeYurn y;
    y.id = std::move(id);
    y.name = std::move(name);
    y.owner_id = std::move(owner_id);
    y.member_ids = std::move(member_ids);
    yurns_.push_back(std::move(y));
}

FakeJoinCode ServiceState::add_join_code(const std::string& yurn_id, std::string code, std::optional<std::int64_t> expires_at) {
    FakeYurn* y = find_yurn(yurn_id);
    if (!y) throw std::invalid_argument("fake service: unknown Yurn " + yurn_id);
    return make_code(*y, false, std::move(code), expires_at);
}

void ServiceState::add_ban(const std::string& yurn_id, const std::string& user_id) {
    FakeYurn* y = find_yurn(yurn_id);
    if (!y) throw std::invalid_argument("fake service: unknown Yurn " + yurn_id);
    if (!users_.contains(user_id) || user_id == y->owner_id) throw std::invalid_argument("fake service: cannot ban " + user_id);
    erase_id(y->member_ids, user_id);
    if (!contains(y->banned_ids, user_id)) y->banned_ids.push_back(user_id);
}

std::optional<FakeYurn> ServiceState::yurn(const std::string& yurn_id) const {
    const FakeYurn* y = find_yurn(yurn_id);
    if (!y) return std::nullopt;
    return *y;
}

nlohmann::ordered_json ServiceState::yurn_json(const FakeYurn& y, const std::string& viewer_id) const {
    return nlohmann::ordered_json{{"id", y.id}, {"name", y.name}, {"owner", y.owner_id == viewer_id}};
}

nlohmann::ordered_json ServiceState::invitation_json(const FakeYurn& y, const FakeJoinCode& c) const {
    nlohmann::ordered_json value;
    value["id"] = c.id;
    value["code"] = c.code;
    if (c.expires_at) value["expiresAt"] = *c.expires_at;
    value["yurn_id"] = y.id;
    return value;
}

std::optional<FakeReply> ServiceState::refuse_access(const FakeYurn* y, const std::string& user_id, bool owner_only) const {
    // A Yurn the account is not in looks the same as one that does not exist.
    if (!y || (y->owner_id != user_id && !contains(y->member_ids, user_id))) return error_reply(404, "No such Yurn.");
    if (owner_only && y->owner_id != user_id) return error_reply(403, "Only the Yurn owner can do this.");
    return std::nullopt;
}

bool ServiceState::join_with_code(const std::string& user_id, const std::string& code, FakeYurn** joined, bool* banned) {
    for (FakeYurn& y : yurns_) {
        const bool matches = std::any_of(y.codes.begin(), y.codes.end(),
                                         [&](const FakeJoinCode& c) { return c.code == code && code_live(c); });
        if (!matches) continue;
        if (contains(y.banned_ids, user_id)) {
            *banned = true;
            return false;
        }
        if (y.owner_id != user_id && !contains(y.member_ids, user_id)) y.member_ids.push_back(user_id);
        *joined = &y;
        return true;
    }
    return false;
}

FakeReply ServiceState::list_yurns(const Family& f) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FakeYurn& y : yurns_)
        if (y.owner_id == f.user_id || contains(y.member_ids, f.user_id)) list.push_back(yurn_json(y, f.user_id));
    nlohmann::ordered_json body;
    body["yurns"] = std::move(list);
    return json_reply(200, body);
}

FakeReply ServiceState::create_yurn(const Family& f, const RecordedRequest& request) {
    auto name = yurn_name(object_body(request));
    if (!name) return error_reply(400, "A Yurn needs a name of 1 to 100 characters.");
    add_yurn("yurn-" + random_alphanumeric(12), std::move(*name), f.user_id, {});
    nlohmann::ordered_json body;
    body["yurn"] = yurn_json(yurns_.back(), f.user_id);
    return json_reply(201, body);
}

FakeReply ServiceState::join_by_code(const Family& f, const RecordedRequest& request) {
    auto body = object_body(request);
    auto code = body ? string_member(*body, "code") : std::nullopt;
    if (!code || code->empty()) return error_reply(400, "A code is required.");
    FakeYurn* joined = nullptr;
    bool banned = false;
    if (!join_with_code(f.user_id, *code, &joined, &banned)) {
        if (banned) return error_reply(403, "You are banned from this Yurn.");
        return error_reply(404, "No such code.");
    }
    nlohmann::ordered_json answer;
    answer["yurn"] = yurn_json(*joined, f.user_id);
    return json_reply(200, answer);
}

std::optional<FakeReply> ServiceState::yurn_answer(const RecordedRequest& request, const std::vector<std::string>& s) {
    enum class Route {
        List, Create, Join, Members, CreateCode, ListCodes, ReplaceCode, RevokeCode, GetShare, ResetShare,
        DisableShare, Rename, Delete, ListBans, Ban, Unban, RemoveMember,
    };
    const std::string& m = request.method;
    Captures c;
    std::optional<Route> route;
    if (match_path(s, {"v1", "yurns"}, c)) {
        if (m == "GET") route = Route::List;
        if (m == "POST") route = Route::Create;
    } else if (match_path(s, {"v1", "yurn-joins"}, c)) {
        if (m == "POST") route = Route::Join;
    } else if (match_path(s, {"v1", "yurns", "*"}, c)) {
        if (m == "PATCH") route = Route::Rename;
        if (m == "DELETE") route = Route::Delete;
    } else if (match_path(s, {"v1", "yurns", "*", "members"}, c)) {
        if (m == "GET") route = Route::Members;
    } else if (match_path(s, {"v1", "yurns", "*", "members", "*"}, c)) {
        if (m == "DELETE") route = Route::RemoveMember;
    } else if (match_path(s, {"v1", "yurns", "*", "join-codes"}, c)) {
        if (m == "POST") route = Route::CreateCode;
        if (m == "GET") route = Route::ListCodes;
    } else if (match_path(s, {"v1", "yurns", "*", "join-codes", "*"}, c)) {
        if (m == "DELETE") route = Route::RevokeCode;
    } else if (match_path(s, {"v1", "yurns", "*", "join-codes", "*", "replace"}, c)) {
        if (m == "POST") route = Route::ReplaceCode;
    } else if (match_path(s, {"v1", "yurns", "*", "share-code"}, c)) {
        if (m == "GET") route = Route::GetShare;
        if (m == "POST") route = Route::ResetShare;
        if (m == "DELETE") route = Route::DisableShare;
    } else if (match_path(s, {"v1", "yurns", "*", "bans"}, c)) {
        if (m == "GET") route = Route::ListBans;
    } else if (match_path(s, {"v1", "yurns", "*", "bans", "*"}, c)) {
        if (m == "PUT") route = Route::Ban;
        if (m == "DELETE") route = Route::Unban;
    }
    if (!route) return std::nullopt;

    Family* f = authorised(request);
    if (!f) return error_reply(401, "Sign in again.");
    const std::string uid = f->user_id;
    if (*route == Route::List) return list_yurns(*f);
    if (*route == Route::Create) return create_yurn(*f, request);
    if (*route == Route::Join) return join_by_code(*f, request);

    FakeYurn* y = find_yurn(c[0]);
    if (auto refusal = refuse_access(y, uid, /*owner_only=*/*route != Route::Members)) return refusal;
    const auto body = object_body(request);
    const std::int64_t now = clock_.unix_ms();

    switch (*route) {
    case Route::Members: {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        list.push_back({{"id", y->owner_id}, {"name", user_name(y->owner_id)}, {"owner", true}});
        for (const std::string& id : y->member_ids) list.push_back({{"id", id}, {"name", user_name(id)}, {"owner", false}});
        nlohmann::ordered_json answer;
        answer["members"] = std::move(list);
        return json_reply(200, answer);
    }
    case Route::CreateCode: {
        if (!body) return error_reply(400, "The body must be a JSON object.");
        const auto active = std::count_if(y->codes.begin(), y->codes.end(),
                                          [&](const FakeJoinCode& code) { return !code.share && code_live(code); });
        if (static_cast<std::size_t>(active) >= kActiveInvitationLimit) return error_reply(429, "Too many active invitations.");
        return json_reply(201, invitation_json(*y, make_code(*y, false, {}, now + kInvitationLifetimeMs)));
    }
    case Route::ListCodes: {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const FakeJoinCode& code : y->codes) {
            if (code.share || !code.active) continue;
            nlohmann::ordered_json entry;
            entry["id"] = code.id;
            if (code.expires_at) entry["expiresAt"] = *code.expires_at;
            entry["active"] = code_live(code);
            list.push_back(std::move(entry));
        }
        nlohmann::ordered_json answer;
        answer["invitations"] = std::move(list);
        return json_reply(200, answer);
    }
    case Route::ReplaceCode: {
        FakeJoinCode* old = find_code(*y, c[1]);
        if (!old || old->share || !code_live(*old)) return error_reply(404, "No such invitation.");
        old->active = false;
        return json_reply(200, invitation_json(*y, make_code(*y, false, {}, now + kInvitationLifetimeMs)));
    }
    case Route::RevokeCode: {
        FakeJoinCode* code = find_code(*y, c[1]);
        if (!code || code->share || !code->active) return error_reply(404, "No such invitation.");
        code->active = false;
        return empty_reply(204);
    }
    case Route::GetShare:
    case Route::ResetShare:
    case Route::DisableShare: {
        FakeJoinCode* current = y->share_code_id ? find_code(*y, *y->share_code_id) : nullptr;
        if (current && !current->active) current = nullptr;
        if (*route != Route::GetShare) {
            auto expected = body ? body->find("expected_id") : nlohmann::json::const_iterator{};
            const bool given = body && expected != body->end();
            const bool may_be_null = *route == Route::ResetShare;
            if (!given || !(expected->is_string() || (may_be_null && expected->is_null())))
                return error_reply(400, "expected_id is required.");
            // A named code must be the current one; null (reset only) replaces whatever there is.
            if (expected->is_string() && (!current || current->id != expected->get<std::string>()))
                return error_reply(409, "The share code has changed.");
            if (current) current->active = false;
            current = nullptr;
            y->share_code_id.reset();
            if (*route == Route::DisableShare) return empty_reply(204);
            current = &make_code(*y, true, {}, std::nullopt);
            y->share_code_id = current->id;
        }
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        if (current) {
            answer["current_id"] = current->id;
            answer["invitation"] = invitation_json(*y, *current);
        }
        return json_reply(200, answer);
    }
    case Route::Rename: {
        auto name = yurn_name(body);
        if (!name) return error_reply(400, "A Yurn needs a name of 1 to 100 characters.");
        y->name = std::move(*name);
        nlohmann::ordered_json answer;
        answer["yurn"] = yurn_json(*y, uid);
        return json_reply(200, answer);
    }
    case Route::Delete: {
        if (!body || string_member(*body, "confirmation") != "DELETE") return error_reply(400, "Confirm with \"DELETE\".");
        if (has_live_intent(y->id)) return error_reply(409, "Voice, screen sharing or an audio test is still live in this Yurn.");
        yurns_.erase(yurns_.begin() + (y - yurns_.data()));
        return empty_reply(204);
    }
    case Route::ListBans: {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const std::string& id : y->banned_ids) list.push_back({{"id", id}, {"name", user_name(id)}});
        nlohmann::ordered_json answer;
        answer["bans"] = std::move(list);
        return json_reply(200, answer);
    }
    case Route::Ban: {
        const std::string& target = c[1];
        if (!users_.contains(target)) return error_reply(404, "No such user.");
        if (target == y->owner_id) return error_reply(400, "The owner cannot be banned.");
        erase_id(y->member_ids, target);
        if (!contains(y->banned_ids, target)) y->banned_ids.push_back(target);
        return empty_reply(204);
    }
    case Route::Unban: {
        if (!contains(y->banned_ids, c[1])) return error_reply(404, "Not banned.");
        erase_id(y->banned_ids, c[1]);
        return empty_reply(204);
    }
    case Route::RemoveMember: {
        const std::string& target = c[1];
        if (target == y->owner_id) return error_reply(400, "The owner cannot be removed.");
        if (!contains(y->member_ids, target)) return error_reply(404, "Not a member.");
        erase_id(y->member_ids, target);
        return empty_reply(204);
    }
    case Route::List:
    case Route::Create:
    case Route::Join:
        break;
    }
    return std::nullopt;
}

}  // namespace yurn::test::detail
