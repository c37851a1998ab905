#pragma once
// The audio setup domain: the user's named setups and the active choice (a setup or the system's
// default devices), applied to the voice session, screen sharing and the local device checks; and
// the settings dialog's audio pages: the setup editor, the local checks and the server test start.

#include <string>
#include <string_view>
#include <utility>

#include "application/app_state.hpp"

namespace yurn {

inline constexpr std::string_view os_default_label = "OS Default";
inline constexpr std::string_view setup_name_input_id = "setup-name";

inline constexpr std::string_view setup_selected_text = "Audio setup selected \u00b7 microphone stays off";
inline constexpr std::string_view setup_saved_text = "Audio preset saved. Select its slot to activate it.";
inline constexpr std::string_view setup_limit_text = "Four setups maximum. Edit or delete one first.";
inline constexpr std::string_view setup_invalid_text = "Enter a name and select available input/output devices.";
inline constexpr std::string_view setup_deleted_text = "Setup deleted. OS Default selected; microphone stays muted.";
inline constexpr std::string_view local_tests_refused_text = "Stop voice/server test before running local audio tests.";
inline constexpr std::string_view select_yurn_for_test_text = "Select a Yurn before starting the server audio test.";

// The most setups of the user's own, besides the samples.
inline constexpr std::size_t max_user_setups = 4;

// (input key, output key) of the active choice; a selection that names no setup is OS Default.
std::pair<std::string, std::string> active_device_keys(const AppState& state);

// Tells the device checks about a pair chosen in the editor; the active choice stays.
void preview_setup_devices(AppState& state, const std::string& input_key, const std::string& output_key);

}  // namespace yurn
