#pragma once
// The communication domain: the voice panel's and the top bar's controls turned into calls on the
// voice and screen-sharing handles, with the guards between voice, sharing, the server audio
// test and a voice move.

#include <optional>
#include <string_view>

#include "application/app_state.hpp"
#include "application/poll_tick.hpp"
#include "application/watch_commands.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::string_view requesting_voice_text = "Requesting voice access\u2026";
inline constexpr std::string_view stop_server_test_before_voice_text =
    "Stop the server audio test before joining voice.";
inline constexpr std::string_view stop_server_test_before_share_text =
    "Stop the server audio test before sharing a screen.";
// Every stored volume is clamped to this many percent.
inline constexpr std::uint16_t max_voice_volume = 200;

// In voice as the panel shows it: the join was sent, or the session's last copy says so.
bool shows_in_voice(const AppState& state);

// Hands the screen handle its side of a watch change: stop the watch, start watching a share.
void apply_screen_watch_step(AppState& state, const ScreenWatchStep& step);

// Takes the detached screen window, if one is open, as a task that closes it.
std::optional<ui::Task> take_detached_screen_window(AppState& state);

}  // namespace yurn
