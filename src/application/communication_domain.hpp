#pragma once
// The communication domain: the voice panel's controls turned into calls on the voice handle,
// with the guards between voice, the server audio test and a voice move.

#include <string_view>

#include "application/app_state.hpp"

namespace yurn {

inline constexpr std::string_view requesting_voice_text = "Requesting voice access\u2026";
inline constexpr std::string_view stop_server_test_before_voice_text =
    "Stop the server audio test before joining voice.";
// Every stored volume is clamped to this many percent.
inline constexpr std::uint16_t max_voice_volume = 200;

// In voice as the panel shows it: the join was sent, or the session's last copy says so.
bool shows_in_voice(const AppState& state);

}  // namespace yurn
