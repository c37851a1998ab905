#pragma once
// The dialog host: which dialog lies over the main screen, and the frame it is drawn in (veil,
// centred card, title bar with its close button, scrolling body).

#include <optional>
#include <string_view>
#include <vector>

#include "application/app_state.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// What the host draws, in precedence order: the deletion card in place of the Yurn settings
// dialog, then the settings dialog over any named dialog, then the named dialog.
enum class DialogChoice : std::uint8_t { None, Deletion, Settings, Named };
DialogChoice choose_dialog(const AppState& state);

// A named dialog's title and card width limit; nothing for a name the host does not know.
struct NamedDialog {
    std::string_view title;
    float width_limit = 0;
};
std::optional<NamedDialog> named_dialog(std::string_view open_dialog);

// min(limit, max(0, window extent - 32)): what keeps a card 16 pixels inside the window.
float card_extent(float limit, float window_extent);

// `base` unchanged when no dialog is open; else `base` under the veil with the dialog's card.
ui::Element dialogs_view(const AppState& state, ui::Element base, Instant now = {});

}  // namespace yurn
