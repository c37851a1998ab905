#pragma once
// A fake Spotify on a fake service's listener: the authorisation page (which, like a user who
// agrees, redirects at once to the redirect address with a code and the state), the token
// endpoint (PKCE code exchange with the verifier checked against the challenge, refresh tokens)
// and the song playing now.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_service/fake_service.hpp"

namespace yurn::test {

inline constexpr const char* fake_spotify_authorize_path = "/fake/spotify/authorize";
inline constexpr const char* fake_spotify_token_path = "/fake/spotify/api/token";
inline constexpr const char* fake_spotify_playing_path = "/fake/spotify/v1/me/player/currently-playing";

class FakeSpotify {
public:
    explicit FakeSpotify(FakeService& service, std::string client_id);

    // What plays: a track id (or another item type), or nothing (204).
    void play(std::optional<std::string> id, std::string type = "track");
    // Every refresh token stops working, as when the user removes the app's access.
    void revoke_refresh_tokens();
    // Refresh answers bring a new refresh token.
    void rotate_refresh_tokens(bool rotate);
    // Codes exchanged so far: completed sign-ins.
    std::size_t sign_ins() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::string client_id;
        std::map<std::string, std::string> codes;  // code -> challenge + "\n" + redirect
        std::map<std::string, bool> refresh_tokens;  // token -> live
        std::map<std::string, bool> access_tokens;
        std::optional<std::string> playing = "4uLU6hMCjMI75M1A2tKUQC";
        std::string type = "track";
        bool rotate = false;
        std::size_t counter = 0;
        std::size_t sign_ins = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace yurn::test
