#include "media/spotify.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "media/link_preview.hpp"
#include "media/loopback_callback.hpp"
#include "service/service_url.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr std::size_t max_answer_depth = 32;
constexpr std::chrono::seconds request_timeout{10};
constexpr std::chrono::seconds stall_timeout{4};

bool is_hex32(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool is_track_id(std::string_view id) {
    return id.size() == 22 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// 32 random bytes as base64url: 43 characters, as PKCE's verifier and the state both want.
std::optional<std::string> random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string form_escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '-' || u == '_' || u == '.' ||
            u == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_escape(name);
        out += '=';
        out += form_escape(value);
    }
    return out;
}

std::optional<nlohmann::json> json_object(const HttpResponse& response) {
    if (!response.answered() || !json_nesting_within(response.body, max_answer_depth)) return std::nullopt;
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
}

std::string string_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Tokens {
    std::string access;
    std::string refresh;  // empty when the answer kept the old one
};

// A token answer, or why there is none: `revoked` when Spotify refused the grant itself.
struct TokenOutcome {
    std::optional<Tokens> tokens;
    bool revoked = false;
    std::string failure;
};

class Request {
public:
    Request(std::string client_id, std::string key, SpotifyOptions options)
        : client_id_(std::move(client_id)), target_(spotify_credential_target(key)), options_(std::move(options)) {
        if (!options_.secrets) options_.secrets = make_system_credential_store();
        if (!options_.open_browser) options_.open_browser = [](std::string_view url) { return open_in_browser(url); };
    }

    SpotifyAnswer disconnect() {
        if (!options_.secrets || !options_.secrets->erase(target_)) return {true, std::string(spotify_disconnect_failed_text)};
        return {false, std::string(spotify_disconnected_text)};
    }

    SpotifyAnswer share() {
        Result<HttpClient> made = HttpClient::make(options_.client);
        if (!made) return {true, std::string(spotify_unreachable_text)};
        client_.emplace(std::move(*made));
        if (!options_.secrets) return {true, std::string(spotify_read_failed_text)};
        Result<std::optional<std::string>> stored = options_.secrets->read(target_);
        if (!stored) return {true, std::string(spotify_read_failed_text)};

        std::optional<std::string> access;
        if (stored->has_value() && !(*stored)->empty()) {
            TokenOutcome renewed = exchange(form({{"grant_type", "refresh_token"}, {"refresh_token", **stored}, {"client_id", client_id_}}));
            if (renewed.tokens) {
                if (!renewed.tokens->refresh.empty() && !options_.secrets->write(target_, renewed.tokens->refresh)) {
                    return {true, std::string(spotify_keep_failed_text)};
                }
                access = renewed.tokens->access;
            } else if (!renewed.revoked) {
                return {true, renewed.failure};
            } else {
                // A connection ended on Spotify's side: forget it and sign in again.
                (void)options_.secrets->erase(target_);
            }
        }
        if (!access) {
            Result<std::string> signed_in = sign_in();
            if (!signed_in) return {true, signed_in.error()};
            access = std::move(*signed_in);
        }
        return now_playing(*access);
    }

private:
    TokenOutcome exchange(std::string body) {
        HttpRequest post;
        post.method = "POST";
        post.url = options_.endpoints.token;
        post.form_body = std::move(body);
        post.timeout = request_timeout;
        post.stall_timeout = stall_timeout;
        post.body_limit = max_spotify_answer_bytes;
        const HttpResponse response = client_->send(post);
        TokenOutcome outcome;
        if (response.no_answer()) {
            outcome.failure = std::string(spotify_unreachable_text);
            return outcome;
        }
        const std::optional<nlohmann::json> answer = json_object(response);
        if (response.answered() && (response.status == 400 || response.status == 401)) {
            outcome.revoked = answer && string_member(*answer, "error") == "invalid_grant";
            outcome.failure = std::string(spotify_refused_text);
            return outcome;
        }
        if (response.status != 200 || !answer) {
            outcome.failure = std::string(response.status == 200 ? spotify_unreadable_text : spotify_refused_text);
            return outcome;
        }
        Tokens tokens{string_member(*answer, "access_token"), string_member(*answer, "refresh_token")};
        if (tokens.access.empty() || !is_valid_bearer_token(tokens.access) || tokens.access.size() > 4096 ||
            tokens.refresh.size() > 4096) {
            outcome.failure = std::string(spotify_unreadable_text);
            return outcome;
        }
        outcome.tokens = std::move(tokens);
        return outcome;
    }

    Result<std::string> sign_in() {
        const std::optional<std::string> verifier = random_token();
        const std::optional<std::string> state = random_token();
        if (!verifier || !state) return fail(std::string(spotify_refused_text));
        const Sha256Digest digest = sha256(*verifier);
        const std::string challenge =
            base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        // Listening first: the browser may come back before the opener returns.
        Result<LoopbackListener> listener = LoopbackListener::open(options_.callback_port);
        if (!listener) return fail(std::string(spotify_port_busy_text));
        const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(spotify_callback_path);
        std::optional<Url> authorize = Url::parse(options_.endpoints.authorize);
        if (!authorize) return fail(std::string(spotify_browser_failed_text));
        authorize->append_query_pair("client_id", client_id_);
        authorize->append_query_pair("response_type", "code");
        authorize->append_query_pair("redirect_uri", redirect);
        authorize->append_query_pair("code_challenge_method", "S256");
        authorize->append_query_pair("code_challenge", challenge);
        authorize->append_query_pair("state", *state);
        authorize->append_query_pair("scope", spotify_scope);
        if (!options_.open_browser(authorize->href())) return fail(std::string(spotify_browser_failed_text));

        const CallbackOutcome callback =
            listener->wait(spotify_callback_path, *state, spotify_signed_in_page, options_.sign_in_timeout);
        if (callback.end == CallbackEnd::TimedOut) return fail(std::string(spotify_sign_in_timeout_text));
        if (callback.end == CallbackEnd::WrongState) return fail(std::string(spotify_wrong_state_text));
        const auto code = callback.parameters.find("code");
        if (code == callback.parameters.end() || code->second.empty()) return fail(std::string(spotify_denied_text));

        TokenOutcome tokens = exchange(form({{"grant_type", "authorization_code"},
                                             {"code", code->second},
                                             {"redirect_uri", redirect},
                                             {"client_id", client_id_},
                                             {"code_verifier", *verifier}}));
        if (!tokens.tokens) return fail(tokens.failure);
        if (tokens.tokens->refresh.empty()) return fail(std::string(spotify_unreadable_text));
        if (!options_.secrets->write(target_, tokens.tokens->refresh)) return fail(std::string(spotify_keep_failed_text));
        return tokens.tokens->access;
    }

    SpotifyAnswer now_playing(const std::string& access) {
        HttpRequest get;
        get.url = options_.endpoints.currently_playing;
        get.bearer_token = access;
        get.timeout = request_timeout;
        get.stall_timeout = stall_timeout;
        get.body_limit = max_spotify_answer_bytes;
        const HttpResponse response = client_->send(get);
        if (response.no_answer()) return {true, std::string(spotify_unreachable_text)};
        if (response.answered() && response.status == 204) return {true, std::string(spotify_nothing_playing_text)};
        if (response.answered() && response.status == 401) return {true, std::string(spotify_refused_text)};
        const std::optional<nlohmann::json> answer = json_object(response);
        if (response.status != 200 || !answer) return {true, std::string(spotify_unreadable_text)};
        const auto item = answer->find("item");
        if (item == answer->end() || item->is_null()) return {true, std::string(spotify_nothing_playing_text)};
        if (!item->is_object() || string_member(*item, "type") != "track") return {true, std::string(spotify_not_a_song_text)};
        // The link is made from the id alone: nothing else of the answer reaches the composer.
        const std::string id = string_member(*item, "id");
        if (!is_track_id(id)) return {true, std::string(spotify_not_a_song_text)};
        return {false, "https://open.spotify.com/track/" + id};
    }

    std::string client_id_;
    std::string target_;
    SpotifyOptions options_;
    std::optional<HttpClient> client_;
};

}  // namespace

Result<std::string> spotify_client_id(std::optional<std::string_view> environment_value) {
    if (!environment_value || trim_unicode_whitespace(*environment_value).empty()) return std::string(builtin_spotify_client_id);
    if (!is_hex32(*environment_value)) return fail(std::string(spotify_not_configured_text));
    return std::string(*environment_value);
}

Result<std::string> spotify_client_id() {
    const char* value = std::getenv("YURN_SPOTIFY_CLIENT_ID");
    return spotify_client_id(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::string spotify_credential_key(std::string_view service_origin, std::string_view user_id) {
    std::string text(service_origin);
    text += '\n';
    text += user_id;
    const Sha256Digest digest = sha256(text);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string spotify_credential_target(std::string_view credential_key) {
    return "org.yurn.desktop/spotify/" + std::string(credential_key);
}

SpotifyAnswer run_spotify_request(const std::string& client_id, const std::string& credential_key, bool disconnect,
                                  SpotifyOptions options) {
    Request request(client_id, credential_key, std::move(options));
    return disconnect ? request.disconnect() : request.share();
}

}  // namespace yurn
