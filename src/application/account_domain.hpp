#pragma once
// The account domain: asks the API worker to sign in, cancel, check the session or sign out,
// shows where that stands, and applies the worker's account reports. The per-account keys of
// the settings file tie the last selected Yurn and the audio setups to one account.

#include <string>
#include <string_view>
#include <vector>

#include "application/app_state.hpp"

namespace yurn {

inline constexpr std::string_view opening_browser_text = "Opening your system browser\u2026";
inline constexpr std::string_view cancelling_sign_in_text = "Cancelling sign-in\u2026";
inline constexpr std::string_view checking_session_text = "Checking your session\u2026";
inline constexpr std::string_view signing_out_text = "Signing out\u2026";
inline constexpr std::string_view finish_in_browser_text = "Finish signing in in your system browser.";

// origin + "|" + user id: the key of `last_yurns`.
std::string last_yurn_key(std::string_view service_origin, std::string_view user_id);

// 64 lower-case hex digits of SHA-256 over "windows", 0, origin, 0, user id: the key of
// `audio_profiles` and the value of `audio_owner`.
std::string audio_owner_key(std::string_view service_origin, std::string_view user_id);

// Resets what belongs to the signed-in account, parking its audio setups (settings_file.hpp
// has the setups' operations). `user`, `yurns`, the sign-in flags and the
// status line are the callers' to set.
void reset_account_state(AppState& state);

// The account reports, applied after `checking_session` was cleared.
void on_browser_opened(AppState& state);
void on_signed_in(AppState& state, User user, std::vector<Yurn> yurns, std::string text);
// SignedOut and SessionUnconfirmed both end here.
void on_signed_out(AppState& state, std::string text);

}  // namespace yurn
