#pragma once
// The small decisions the main window's views share: the layout breakpoints, the compact title,
// the busy bar's position, which screen a window shows, which overlay lies over the main screen
// and the selected Yurn's accent colour. All pure, so that the edges can be tested exactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/app_state.hpp"
#include "toolkit/style.hpp"
#include "toolkit/window.hpp"

namespace yurn {

// A window narrower than this uses the compact layout (exactly 1000 is wide).
inline constexpr float compact_layout_below = 1000;
// Narrower than this the top bar tightens.
inline constexpr float narrow_top_bar_below = 800;

struct Breakpoints {
    bool compact = false;
    bool narrow = false;
};

// A width that is not a number compares as neither, so it gets the wide layout.
Breakpoints breakpoints_for(float window_width);

float sidebar_width(const Breakpoints& layout);      // 221 wide, 73 compact
float voice_panel_width(const Breakpoints& layout);  // 252 wide, 180 compact

// How many characters of the selected Yurn's name the compact title shows: one per 8 pixels of
// the width beyond 360, between 9 and 40; 0 for a width that is not a number.
std::size_t compact_title_length(float window_width);

// The name when it has at most `length` characters (Unicode scalar values), else its first
// `length` - 1 followed by "…". A length of 0 leaves only the "…".
std::string compact_short_name(std::string_view name, std::size_t length);

// The fill portions either side of the busy bar's block at an instant in milliseconds since the
// Unix epoch (UTC). The block glides to the right end and back once every 1.8 s; an instant before
// the epoch holds it at the left end. Neither portion is ever 0.
struct BusyBarPortions {
    std::uint16_t before = 1;
    std::uint16_t after = 101;
    bool operator==(const BusyBarPortions&) const = default;
};
BusyBarPortions busy_bar_portions(std::int64_t unix_ms);

// Signed out, the busy form stands in for the sign-in form while an account operation runs and no
// browser sign-in is pending.
bool busy_form_shows(const AppState& state);

enum class WindowScreen : std::uint8_t { Closing, DetachedScreen, SignIn, Busy, Main };

// The first rule that applies: closing in every window; the detached shared screen in its own
// window; signed out, the sign-in form unless an account operation runs without a pending
// browser sign-in (then the busy form); else the main screen.
WindowScreen choose_screen(const AppState& state, ui::WindowId window);

// Exactly one of these lies over the main screen, the first that applies; the ones behind it
// stay open in the state.
enum class MainOverlay : std::uint8_t { ImageViewer, ContextMenu, MediaPicker, Dialogs };
MainOverlay choose_overlay(const AppState& state);

// The selected Yurn's position in the list mod 4; 0 when none is selected or it is not listed.
std::size_t accent_index(const AppState& state);
ui::Color accent_colour(const AppState& state);

// The selected Yurn's list entry, or nullptr.
const Yurn* selected_yurn_entry(const AppState& state);

// The selected Yurn's presence record, or nullptr.
const YurnPresence* presence_of(const AppState& state, std::string_view yurn_id);

}  // namespace yurn
