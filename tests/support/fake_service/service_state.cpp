// The fake service's accounts, sessions and browser sign-in, and the dispatch of every route it knows.

#include "support/fake_service/service_state.hpp"

#include <algorithm>
#include <stdexcept>

#include "support/fake_service/fake_http.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "util/uuid.hpp"

namespace yurn::test::detail {
namespace {

// base64url of 32 bytes, without padding.
bool is_handoff_text(const std::string& text) {
    if (text.size() != 43) return false;
    auto bytes = base64url_decode(text);
    return bytes && bytes->size() == 32;
}

std::string challenge_of(const std::string& verifier) {
    const Sha256Digest digest = sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string page(std::string_view title, std::string_view body) {
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    html += html_escape(title);
    html += "</title><style>body{font-family:sans-serif;max-width:28em;margin:4em auto}"
            "button{font-size:1.1em;margin:.3em 0;padding:.4em 1em}</style></head><body>\n";
    html += body;
    html += "</body></html>\n";
    return html;
}

}  // namespace

std::optional<FakeReply> ServiceState::answer(const RecordedRequest& request) {
    auto parsed = path_segments(request.path);
    if (!parsed || parsed->empty() || parsed->front() != "v1") return std::nullopt;
    const std::vector<std::string>& segments = *parsed;
    const std::string& m = request.method;
    Captures c;

    if (m == "GET" && match_path(segments, {"v1", "me"}, c)) return me(request);
    if (m == "POST" && match_path(segments, {"v1", "auth", "refresh"}, c)) return refresh(request);
    if (m == "POST" && match_path(segments, {"v1", "auth", "logout"}, c)) return logout_by_refresh_token(request);
    if (m == "POST" && match_path(segments, {"v1", "logout"}, c)) return logout_by_token(request);
    if (m == "POST" && match_path(segments, {"v1", "auth", "google", "start"}, c)) return start_sign_in(request);
    if (m == "POST" && match_path(segments, {"v1", "auth", "google", "complete"}, c)) return complete_sign_in(request);
    if (m == "GET" && match_path(segments, {"v1", "auth", "google", "browser"}, c)) return browser_page(request);
    // The browser page's forms post; a plain link (or a test) may get the same path.
    if ((m == "POST" || m == "GET") && match_path(segments, {"v1", "auth", "google", "browser", "continue", "*", "*"}, c))
        return browser_continue(c[0], c[1]);
    if ((m == "POST" || m == "GET") && match_path(segments, {"v1", "auth", "google", "browser", "cancel", "*"}, c))
        return browser_deny(c[0]);

    if (m == "GET" && match_path(segments, {"v1", "updates", "latest"}, c)) {
        if (!release_document_) return FakeReply{204, {}, {}};
        return FakeReply{200, *release_document_, {}};
    }
    if (m == "GET" && match_path(segments, {"v1", "updates", "packages", "*"}, c)) {
        auto it = packages_.find(c[0]);
        if (it == packages_.end()) return FakeReply{404, {}, {}};
        return FakeReply{200, it->second, {{"Content-Type", "application/octet-stream"}}};
    }

    if (auto media = media_answer(request, segments)) return media;
    if (auto chat = chat_answer(request, segments)) return chat;
    return yurn_answer(request, segments);
}

// --- Accounts and sessions ---

void ServiceState::add_user(std::string id, std::string name) {
    if (!users_.contains(id)) user_order_.push_back(id);
    users_[std::move(id)] = std::move(name);
}

const std::string& ServiceState::user_name(const std::string& user_id) const {
    static const std::string unknown;
    auto it = users_.find(user_id);
    return it == users_.end() ? unknown : it->second;
}

void ServiceState::set_token_lifetimes(std::chrono::milliseconds access, std::chrono::milliseconds refresh) {
    access_lifetime_ = access;
    refresh_lifetime_ = refresh;
}

ServiceState::Family* ServiceState::authorised(const RecordedRequest& request) {
    auto token = bearer_of(request);
    if (!token) return nullptr;
    const std::int64_t now = clock_.unix_ms();
    for (Family& f : families_)
        if (!f.revoked && f.token == *token && now < f.expires_at) return &f;
    return nullptr;
}

IssuedSession ServiceState::issued(const Family& f) const {
    return IssuedSession{f.user_id, user_name(f.user_id), f.token, f.refresh_token, f.session_id, f.expires_at, f.refresh_expires_at};
}

void ServiceState::new_tokens(Family& f) {
    const std::int64_t now = clock_.unix_ms();
    f.token = "access-" + random_alphanumeric(32);
    f.refresh_token = "refresh-" + random_alphanumeric(32);
    f.expires_at = now + access_lifetime_.count();
    f.refresh_expires_at = now + refresh_lifetime_.count();
}

ServiceState::Family& ServiceState::new_family(const std::string& user_id) {
    Family f;
    f.user_id = user_id;
    f.session_id = "session-" + random_alphanumeric(16);
    new_tokens(f);
    families_.push_back(std::move(f));
    return families_.back();
}

IssuedSession ServiceState::sign_in(const std::string& user_id) {
    if (!users_.contains(user_id)) throw std::invalid_argument("fake service: unknown user " + user_id);
    return issued(new_family(user_id));
}

std::optional<IssuedSession> ServiceState::current_session(const std::string& session_id) const {
    for (const Family& f : families_)
        if (f.session_id == session_id) return issued(f);
    return std::nullopt;
}

bool ServiceState::is_revoked(const std::string& session_id) const {
    for (const Family& f : families_)
        if (f.session_id == session_id) return f.revoked;
    return false;
}

FakeReply ServiceState::me(const RecordedRequest& request) {
    Family* f = authorised(request);
    if (!f) return empty_reply(401);
    nlohmann::ordered_json user{{"id", f->user_id}, {"name", user_name(f->user_id)}};
    return json_reply(200, user);
}

FakeReply ServiceState::refresh(const RecordedRequest& request) {
    auto body = object_body(request);
    std::optional<std::string> refresh_token = body ? string_member(*body, "refreshToken") : std::nullopt;
    std::optional<std::string> request_id = body ? string_member(*body, "request_id") : std::nullopt;
    if (!refresh_token || !request_id) return empty_reply(400);
    const std::int64_t now = clock_.unix_ms();
    for (Family& f : families_) {
        if (f.revoked) continue;
        if (f.refresh_token == *refresh_token) {
            if (now >= f.refresh_expires_at) return empty_reply(401);
            f.replaced_refresh_token = *refresh_token;
            f.last_request_id = *request_id;
            new_tokens(f);
            f.last_answer = issued(f).json();
            return json_reply(200, f.last_answer);
        }
        if (!f.replaced_refresh_token.empty() && f.replaced_refresh_token == *refresh_token) {
            // A retry of the renewal that already happened gets its answer again; anything else
            // with a spent refresh token lost the race to another renewal.
            if (*request_id == f.last_request_id) return json_reply(200, f.last_answer);
            return empty_reply(409);
        }
    }
    return empty_reply(401);
}

FakeReply ServiceState::logout_by_refresh_token(const RecordedRequest& request) {
    auto body = object_body(request);
    std::optional<std::string> refresh_token = body ? string_member(*body, "refreshToken") : std::nullopt;
    if (!refresh_token) return empty_reply(400);
    for (Family& f : families_) {
        if (!f.revoked && f.refresh_token == *refresh_token) {
            f.revoked = true;
            return empty_reply(204);
        }
    }
    return empty_reply(401);
}

FakeReply ServiceState::logout_by_token(const RecordedRequest& request) {
    Family* f = authorised(request);
    if (!f) return empty_reply(401);
    f->revoked = true;
    return empty_reply(204);
}

// --- Browser sign-in ---

ServiceState::Flow* ServiceState::live_flow(const std::string& flow_id) {
    const std::int64_t now = clock_.unix_ms();
    for (auto it = flows_.begin(); it != flows_.end(); ++it) {
        if (it->id != flow_id) continue;
        if (now >= it->expires_at) {
            flows_.erase(it);
            return nullptr;
        }
        return &*it;
    }
    return nullptr;
}

std::vector<std::string> ServiceState::pending_sign_ins() const {
    const std::int64_t now = clock_.unix_ms();
    std::vector<std::string> ids;
    for (const Flow& f : flows_)
        if (f.state == Flow::State::Waiting && now < f.expires_at) ids.push_back(f.id);
    return ids;
}

bool ServiceState::approve_sign_in(const std::string& flow_id, const std::string& user_id) {
    Flow* flow = live_flow(flow_id);
    if (!flow || flow->state != Flow::State::Waiting || !users_.contains(user_id)) return false;
    flow->state = Flow::State::Approved;
    flow->user_id = user_id;
    return true;
}

bool ServiceState::deny_sign_in(const std::string& flow_id) {
    Flow* flow = live_flow(flow_id);
    if (!flow || flow->state != Flow::State::Waiting) return false;
    flow->state = Flow::State::Denied;
    return true;
}

FakeReply ServiceState::start_sign_in(const RecordedRequest& request) {
    auto body = object_body(request);
    if (!body) return error_reply(400, "The body must be a JSON object.");
    auto challenge = string_member(*body, "handoff_challenge");
    if (!challenge || !is_handoff_text(*challenge)) return error_reply(400, "handoff_challenge must be 43 base64url characters.");
    for (const char* key : {"invitation_code", "label"}) {
        auto it = body->find(key);
        if (it != body->end() && !it->is_string()) return error_reply(400, std::string(key) + " must be a string.");
    }
    Flow flow;
    flow.id = uuid_v4();
    flow.challenge = *challenge;
    flow.invitation_code = string_member(*body, "invitation_code");
    flow.expires_at = clock_.unix_ms() + sign_in_lifetime_.count();
    nlohmann::ordered_json answer;
    answer["flow_id"] = flow.id;
    answer["browser_url"] = origin_ + "/v1/auth/google/browser?flow_id=" + percent_encode_segment(flow.id);
    answer["expiresAt"] = flow.expires_at;
    flows_.push_back(std::move(flow));
    return json_reply(201, answer);
}

FakeReply ServiceState::complete_sign_in(const RecordedRequest& request) {
    auto body = object_body(request);
    auto flow_id = body ? string_member(*body, "flow_id") : std::nullopt;
    auto verifier = body ? string_member(*body, "handoff_verifier") : std::nullopt;
    if (!flow_id || !verifier) return error_reply(400, "flow_id and handoff_verifier are required.");
    Flow* flow = live_flow(*flow_id);
    if (!flow) return error_reply(404, "No such sign-in.");
    if (!is_handoff_text(*verifier) || challenge_of(*verifier) != flow->challenge)
        return error_reply(403, "The verifier does not match the sign-in.");
    switch (flow->state) {
    case Flow::State::Waiting: {
        nlohmann::ordered_json pending{{"status", "pending"}};
        return json_reply(202, pending);
    }
    case Flow::State::Denied:
        flows_.erase(flows_.begin() + (flow - flows_.data()));
        return error_reply(403, "The sign-in was cancelled in the browser.");
    case Flow::State::Approved:
        break;
    }
    const std::string user_id = flow->user_id;
    const std::optional<std::string> code = flow->invitation_code;
    flows_.erase(flows_.begin() + (flow - flows_.data()));
    if (code) {
        FakeYurn* joined = nullptr;
        bool banned = false;
        (void)join_with_code(user_id, *code, &joined, &banned);
    }
    return json_reply(200, issued(new_family(user_id)).json());
}

FakeReply ServiceState::browser_page(const RecordedRequest& request) {
    auto flow_id = query_value(request.target, "flow_id");
    Flow* flow = flow_id ? live_flow(*flow_id) : nullptr;
    if (!flow) {
        return html_reply(404, page("Sign-in expired", "<h1>This sign-in has expired</h1>\n"
                                                        "<p>Start the sign-in again from Yurn.</p>\n"));
    }
    if (flow->state != Flow::State::Waiting) {
        return html_reply(200, page("Sign-in answered", "<h1>This sign-in was already answered</h1>\n"
                                                         "<p>You can close this window and return to Yurn.</p>\n"));
    }
    const std::string flow_segment = percent_encode_segment(flow->id);
    std::string body = "<h1>Sign in to Yurn</h1>\n<p>Choose an account.</p>\n";
    for (const std::string& id : user_order_) {
        body += "<form method=\"post\" action=\"/v1/auth/google/browser/continue/" + flow_segment + "/" +
                percent_encode_segment(id) + "\"><button type=\"submit\">Continue as " + html_escape(user_name(id)) +
                "</button></form>\n";
    }
    body += "<form method=\"post\" action=\"/v1/auth/google/browser/cancel/" + flow_segment +
            "\"><button type=\"submit\">Cancel</button></form>\n";
    return html_reply(200, page("Sign in to Yurn", body));
}

FakeReply ServiceState::browser_continue(const std::string& flow_id, const std::string& user_id) {
    if (!approve_sign_in(flow_id, user_id)) {
        return html_reply(404, page("Sign-in unavailable", "<h1>This sign-in is no longer waiting</h1>\n"
                                                            "<p>Start the sign-in again from Yurn.</p>\n"));
    }
    return html_reply(200, page("Signed in", "<h1>Signed in as " + html_escape(user_name(user_id)) +
                                                 "</h1>\n<p>You can close this window and return to Yurn.</p>\n"));
}

FakeReply ServiceState::browser_deny(const std::string& flow_id) {
    if (!deny_sign_in(flow_id)) {
        return html_reply(404, page("Sign-in unavailable", "<h1>This sign-in is no longer waiting</h1>\n"));
    }
    return html_reply(200, page("Sign-in cancelled", "<h1>Sign-in cancelled</h1>\n"
                                                      "<p>You can close this window and return to Yurn.</p>\n"));
}

}  // namespace yurn::test::detail
