#pragma once
// The settings dialog: a card with a title bar, a rail of page buttons and the shown page in a
// scrolled area. Pages are entries of one table; a page joins the rail by adding its entry.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "application/app_state.hpp"
#include "theme/icons.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// The values `settings_page` holds; the names go into the page area's scrollable id.
enum class SettingsPage : std::uint8_t { Audio = 0, Presets = 1, Tests = 2, Account = 3, Updates = 4 };

struct SettingsPageEntry {
    SettingsPage page;
    std::string_view name;   // "Presets"
    std::string_view label;  // the rail's label
    Icon icon;
    std::vector<ui::Element> (*content)(const AppState& state, Instant now);
};

// The pages on the rail, in rail order.
std::span<const SettingsPageEntry> settings_pages();
// The entry `settings_page` names; the first page for a value no entry has.
const SettingsPageEntry& shown_settings_page(const AppState& state);

// Narrow below 760 logical pixels of window width: the rail shows icons only.
bool settings_narrow(float window_width);

// The card as the dialog host places it over the main window.
ui::Element settings_dialog(const AppState& state, Instant now = {});

// The pages' own contents, top to bottom.
std::vector<ui::Element> voice_playback_page(const AppState& state);
std::vector<ui::Element> audio_presets_page(const AppState& state);
std::vector<ui::Element> tests_page(const AppState& state);

// A 0..1 peak level on the meter's scale: -60 dB empty, 0 dB full.
float level_meter_value(float level);

}  // namespace yurn
