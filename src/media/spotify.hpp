#pragma once
// Song sharing with Spotify: the client id, the key that names an account's stored connection,
// and the request that runs on its own thread: signing in through the system browser with PKCE and
// the loopback callback, keeping the refresh token in the credential store only, and reading the
// song that is playing; or removing the stored connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "application/media_types.hpp"
#include "platform/browser.hpp"
#include "platform/credential_store.hpp"
#include "service/http_client.hpp"
#include "util/result.hpp"

namespace yurn {

// A placeholder until the build is registered with Spotify; YURN_SPOTIFY_CLIENT_ID replaces it.
inline constexpr std::string_view builtin_spotify_client_id = "7d3f9a1c5e8b4d2fa06c1e9b3d5f7a28";
inline constexpr std::uint16_t spotify_callback_port = 43827;
inline constexpr std::string_view spotify_callback_path = "/spotify/callback";
inline constexpr std::string_view spotify_scope = "user-read-currently-playing";
inline constexpr std::chrono::minutes spotify_sign_in_timeout{3};
inline constexpr std::size_t max_spotify_answer_bytes = 256 * 1024;

inline constexpr std::string_view spotify_not_configured_text =
    "Spotify sharing is not configured in this build yet. You can still paste a Spotify song link.";
inline constexpr std::string_view spotify_disconnected_text = "Spotify disconnected from this Yurn account on this device.";
inline constexpr std::string_view spotify_disconnect_failed_text =
    "Could not remove Spotify connection. Unlock your credential store and retry.";
inline constexpr std::string_view spotify_stopped_text = "Spotify request could not finish. Try again.";
inline constexpr std::string_view spotify_read_failed_text =
    "Could not read your Spotify connection. Unlock your credential store and retry.";
inline constexpr std::string_view spotify_keep_failed_text =
    "Could not keep your Spotify connection: the credential store refused it. Unlock it and click Share song again.";
inline constexpr std::string_view spotify_unreachable_text = "Could not reach Spotify. Check your connection and try again.";
inline constexpr std::string_view spotify_port_busy_text =
    "Could not listen for the Spotify sign-in on 127.0.0.1:43827. Close what uses that port and try again.";
inline constexpr std::string_view spotify_browser_failed_text = "Could not open the browser for the Spotify sign-in.";
inline constexpr std::string_view spotify_sign_in_timeout_text = "Spotify sign-in did not finish in time. Try again.";
inline constexpr std::string_view spotify_wrong_state_text =
    "Spotify sign-in answered a request Yurn did not make. Try again.";
inline constexpr std::string_view spotify_denied_text = "Spotify sign-in was cancelled.";
inline constexpr std::string_view spotify_refused_text = "Spotify did not accept the sign-in. Try again.";
inline constexpr std::string_view spotify_nothing_playing_text = "Nothing is playing on Spotify right now.";
inline constexpr std::string_view spotify_not_a_song_text = "What plays on Spotify right now is not a song that can be shared.";
inline constexpr std::string_view spotify_unreadable_text = "Spotify sent an answer that could not be read. Try again.";
inline constexpr std::string_view spotify_signed_in_page =
    "<!doctype html><meta charset=\"utf-8\"><title>Yurn</title><p>Spotify is connected. You can close this tab and return to Yurn.</p>";

// The value of YURN_SPOTIFY_CLIENT_ID (none when unset) decides: absent or blank, the built-in id;
// exactly 32 hexadecimal digits, that; anything else is not configured.
Result<std::string> spotify_client_id(std::optional<std::string_view> environment_value);
// The same with the process environment.
Result<std::string> spotify_client_id();

// SHA-256 of origin, a line break and the user id, base64url without padding (43 characters).
std::string spotify_credential_key(std::string_view service_origin, std::string_view user_id);
// Where the connection of that key is kept in the credential store.
std::string spotify_credential_target(std::string_view credential_key);

struct SpotifyEndpoints {
    std::string authorize = "https://accounts.spotify.com/authorize";
    std::string token = "https://accounts.spotify.com/api/token";
    std::string currently_playing = "https://api.spotify.com/v1/me/player/currently-playing";
};

struct SpotifyOptions {
    SpotifyEndpoints endpoints;
    HttpClientOptions client;
    std::shared_ptr<CredentialStore> secrets;  // the system's when null
    BrowserOpener open_browser;                // the system browser when empty
    std::uint16_t callback_port = spotify_callback_port;  // 0: a free one (tests)
    std::chrono::milliseconds sign_in_timeout = spotify_sign_in_timeout;
};

// One request, blocking: with `disconnect` the stored connection is removed; otherwise the link of
// the song playing now, signing in first when no connection is stored (or it was revoked).
SpotifyAnswer run_spotify_request(const std::string& client_id, const std::string& credential_key, bool disconnect,
                                  SpotifyOptions options = {});

}  // namespace yurn
