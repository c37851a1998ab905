#pragma once
// The Yurn settings dialog's contents for the host's content column: the tab bar (General and
// Invite for the owner only, Members for everyone), the selected tab and the status line.

#include <string>
#include <vector>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

inline constexpr std::uint8_t general_tab = 0;
inline constexpr std::uint8_t invite_tab = 1;
inline constexpr std::uint8_t members_tab = 2;

std::vector<ui::Element> yurn_settings_content(const AppState& state);

// The question of the Kick or Ban confirmation: "Kick Ada?".
std::string confirmation_question(const YurnAction& action, const std::string& subject);

}  // namespace yurn
