#pragma once
// The interaction domain: closing dialogs, the notice banner's Copy and Dismiss, the context menus
// of messages and of the composer, voice diagnostics, Escape and Control+comma, and the result of
// opening a link.

#include <string>

#include "application/app_state.hpp"
#include "application/notices.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::string_view composer_input_id = "composer";
// The platform word of the copied texts: this build runs on Linux.
inline constexpr std::string_view platform_name = "linux";

// "Yurn 0.1.52 · linux · <source>\n<text>[\n<detail>]"
std::string notice_clipboard_text(const Notice& notice);

// The text of "Copy voice diagnostics".
std::string voice_diagnostics_text(const AppState& state);

// Closes every dialog and the settings, stopping what they ran; the Share screen dialog alone
// closes by itself, leaving everything else as it is.
void close_dialogs(AppState& state);

// Closes the GIF and meme picker and forgets its transient results.
void close_media_picker(AppState& state);

// The server audio test and the device checks are stopped; both are safe when nothing runs.
void stop_server_audio_test(AppState& state);
void stop_audio_checks(AppState& state);

}  // namespace yurn
