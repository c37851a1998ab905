#include "support/fake_service/spotify_routes.hpp"

#include <utility>

#include "support/fake_service/fake_http.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace yurn::test {
namespace {

// The form body's value of `key` (the body read as a query).
std::optional<std::string> form_value(const RecordedRequest& request, std::string_view key) {
    return detail::query_value("/?" + request.body, key);
}

FakeReply invalid_grant() { return detail::json_reply(400, nlohmann::ordered_json{{"error", "invalid_grant"}}); }

}  // namespace

FakeSpotify::FakeSpotify(FakeService& service, std::string client_id) : state_(std::make_shared<State>()) {
    state_->client_id = std::move(client_id);
    auto state = state_;
    service.on("GET", fake_spotify_authorize_path).handle([state](const RecordedRequest& request) {
        const auto value = [&](std::string_view key) { return detail::query_value(request.target, key).value_or(""); };
        std::lock_guard lock(state->mutex);
        if (value("client_id") != state->client_id || value("response_type") != "code" ||
            value("code_challenge_method") != "S256" || value("code_challenge").size() != 43 || value("state").empty() ||
            !value("redirect_uri").starts_with("http://127.0.0.1:")) {
            return detail::html_reply(400, "<p>Bad authorisation request</p>");
        }
        const std::string code = "code-" + std::to_string(++state->counter);
        state->codes[code] = value("code_challenge") + "\n" + value("redirect_uri");
        FakeReply reply;
        reply.status = 302;
        reply.headers = {{"Location", value("redirect_uri") + "?code=" + code + "&state=" + value("state")}};
        return reply;
    });
    service.on("POST", fake_spotify_token_path).handle([state](const RecordedRequest& request) {
        std::lock_guard lock(state->mutex);
        const std::string grant = form_value(request, "grant_type").value_or("");
        if (form_value(request, "client_id").value_or("") != state->client_id) return invalid_grant();
        std::string refresh;
        if (grant == "authorization_code") {
            const auto found = state->codes.find(form_value(request, "code").value_or(""));
            if (found == state->codes.end()) return invalid_grant();
            const std::string verifier = form_value(request, "code_verifier").value_or("");
            const Sha256Digest digest = sha256(verifier);
            const std::string challenge =
                base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
            const std::string expected = found->second;
            state->codes.erase(found);  // a code works once
            if (expected != challenge + "\n" + form_value(request, "redirect_uri").value_or("")) return invalid_grant();
            refresh = "refresh-" + std::to_string(++state->counter);
            state->refresh_tokens[refresh] = true;
            ++state->sign_ins;
        } else if (grant == "refresh_token") {
            const auto found = state->refresh_tokens.find(form_value(request, "refresh_token").value_or(""));
            if (found == state->refresh_tokens.end() || !found->second) return invalid_grant();
            if (state->rotate) {
                found->second = false;
                refresh = "refresh-" + std::to_string(++state->counter);
                state->refresh_tokens[refresh] = true;
            }
        } else {
            return detail::json_reply(400, nlohmann::ordered_json{{"error", "unsupported_grant_type"}});
        }
        const std::string access = "access-" + std::to_string(++state->counter);
        state->access_tokens[access] = true;
        nlohmann::ordered_json body{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3600}};
        if (!refresh.empty()) body["refresh_token"] = refresh;
        return detail::json_reply(200, body);
    });
    service.on("GET", fake_spotify_playing_path).handle([state](const RecordedRequest& request) {
        std::lock_guard lock(state->mutex);
        const std::optional<std::string> token = detail::bearer_of(request);
        if (!token || !state->access_tokens.contains(*token)) return detail::json_reply(401, nlohmann::ordered_json{{"error", "expired"}});
        if (!state->playing) return detail::empty_reply(204);
        nlohmann::ordered_json item{{"id", *state->playing},
                                    {"type", state->type},
                                    {"name", "<b>Song</b>"},
                                    {"external_urls", {{"spotify", "https://open.spotify.com/track/" + *state->playing}}}};
        return detail::json_reply(200, nlohmann::ordered_json{{"is_playing", true}, {"currently_playing_type", state->type}, {"item", item}});
    });
}

void FakeSpotify::play(std::optional<std::string> id, std::string type) {
    std::lock_guard lock(state_->mutex);
    state_->playing = std::move(id);
    state_->type = std::move(type);
}

void FakeSpotify::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, live] : state_->refresh_tokens) live = false;
}

void FakeSpotify::rotate_refresh_tokens(bool rotate) {
    std::lock_guard lock(state_->mutex);
    state_->rotate = rotate;
}

std::size_t FakeSpotify::sign_ins() const {
    std::lock_guard lock(state_->mutex);
    return state_->sign_ins;
}

}  // namespace yurn::test
