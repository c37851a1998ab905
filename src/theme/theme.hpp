#pragma once
// The one process-wide colour theme. Every colour the interface draws is named by a colour token
// (a text key such as "text.muted") and looked up here; views, styles and icons keep no colour
// values of their own.
//
// The theme is built once, on first use, from the built-in document, optionally changed by the
// file that YURN_THEME_FILE names, and never changes afterwards. The boot installs the toolkit's
// share of it with `install_toolkit_theme()` before the first window opens.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/theme_records.hpp"
#include "toolkit/style.hpp"
#include "toolkit/theme.hpp"

namespace yurn {

// A colour token is compared as a whole text, byte for byte; the dots carry no structure, and an
// alpha_ suffix is only part of the name (the drawn alpha is always the value's fourth channel).
using ColourToken = std::string_view;

// Every token of the built-in theme, in byte order. A theme file changes values, never this set.
inline constexpr std::array<std::string_view, 113> kColourTokens = {
    "account.surface",
    "artwork.18242a",
    "artwork.7298c6",
    "artwork.bdcbdc",
    "artwork.d4dfed",
    "artwork.dce5f2",
    "avatar.0",
    "avatar.1",
    "avatar.10",
    "avatar.11",
    "avatar.2",
    "avatar.3",
    "avatar.4",
    "avatar.5",
    "avatar.6",
    "avatar.7",
    "avatar.8",
    "avatar.9",
    "bubble.base",
    "button.disabled.bottom",
    "button.disabled.top",
    "button.hover.bottom",
    "button.hover.top",
    "button.pressed.bottom",
    "button.pressed.top",
    "button.quiet.hover.alpha_0.35",
    "button.rest.bottom",
    "button.rest.top",
    "button.text",
    "color.0_0_0",
    "context.surface",
    "control.frame",
    "divider.date.alpha_0.13",
    "divider.rail.alpha_0.4",
    "divider.section.alpha_0.2",
    "form.error",
    "icon.blue",
    "icon.body",
    "icon.depth",
    "icon.highlight",
    "input.border",
    "input.focus",
    "input.selection",
    "input.surface",
    "legacy.accent",
    "link.card.hover",
    "link.card.pressed",
    "link.card.rest",
    "link.ink",
    "menu.selection",
    "menu.surface",
    "notice.error.surface",
    "notice.error.text",
    "notice.surface",
    "overlay.veil",
    "picker.border",
    "picker.hover",
    "picker.menu",
    "picker.surface",
    "presence.active",
    "presence.away",
    "preset.ink",
    "preset.selection",
    "preset.selection.alpha_0.1",
    "preset.surface",
    "screen.canvas",
    "screen.overlay.alpha_0.92",
    "scrollbar.thumb",
    "settings.selected",
    "status.error",
    "status.success",
    "surface.bar",
    "surface.deep",
    "surface.rail",
    "text.ink",
    "text.muted",
    "text.white",
    "tooltip.surface",
    "voice.glass.border.alpha_0.13",
    "voice.glass.bottom.alpha_0.48",
    "voice.glass.top.alpha_0.4",
    "voice.glow.alpha_0.2",
    "voice.person.border.alpha_0.07",
    "voice.person.surface.alpha_0.045",
    "voice.slider.fill",
    "voice.slider.handle",
    "voice.slider.rail",
    "voice.speaking",
    "voice.toggle.hover",
    "voice.toggle.off",
    "voice.toggle.pressed",
    "voice.toolbar.edge",
    "voice.toolbar.hover",
    "voice.toolbar.icon",
    "voice.toolbar.icon.disabled",
    "voice.toolbar.icon.hover",
    "voice.toolbar.surface",
    "warning.edge",
    "warning.fill",
    "warning.ink",
    "widget.background",
    "widget.danger",
    "widget.primary",
    "widget.success",
    "widget.text",
    "widget.warning",
    "workspace.artwork",
    "workspace.edge",
    "workspace.gradient.end",
    "yurn.0",
    "yurn.1",
    "yurn.2",
    "yurn.3",
};

inline constexpr std::size_t kAvatarPaletteSize = 12;
inline constexpr std::size_t kYurnPaletteSize = 4;

// The theme file is read up to one byte past this limit; a file longer than it is refused.
inline constexpr std::size_t kMaxThemeFileBytes = 65536;

// Ordered by byte-wise comparison; the transparent comparator lets a string_view search the map
// without making a std::string.
using ColourMap = std::map<std::string, ui::Color, std::less<>>;
// "#rrggbb" (lower case) -> "#rrggbbaa" (lower case), written into SVG text unchanged.
using SvgRecolourMap = std::map<std::string, std::string, std::less<>>;

struct Theme {
    ui::Theme toolkit_theme;  // the document's name and the six "widget." colours
    ColourMap colour_map;
    SvgRecolourMap svg_recolour;
    std::array<ui::Color, kAvatarPaletteSize> avatar_palette;  // "avatar.0" .. "avatar.11"
    std::array<ui::Color, kYurnPaletteSize> yurn_palette;      // "yurn.0" .. "yurn.3"
};

// The process-wide theme, built by the first caller on any thread; later reads take no lock.
const Theme& active_theme();

// The colour of `token` in the active theme. A token the theme lacks is a programming error and
// stops the program ("Unknown Yurn colour token"); there is no fallback and no case folding.
// Allocates nothing.
ui::Color theme_colour(ColourToken token);
// The same lookup in a given theme.
ui::Color theme_colour(const Theme& theme, ColourToken token);

// Gives the toolkit the active theme's name and six-colour palette (`ui::set_theme`). Call on the
// interface thread before the first window opens.
void install_toolkit_theme();

// ---- Loading, for the initialiser behind `active_theme` and for tests ----

// The theme the program carries inside itself, as JSON text.
std::string_view builtin_theme_document();

// What became of the theme file: YURN_THEME_FILE unset, a file that could not be opened or read,
// or its first bytes (at most kMaxThemeFileBytes + 1 of them).
struct ThemeFileSource {
    enum class State { Unset, OpenFailed, ReadFailed, Read };
    State state = State::Unset;
    std::string bytes;

    static ThemeFileSource unset() { return {}; }
    static ThemeFileSource read(std::string bytes) { return {State::Read, std::move(bytes)}; }
};

// Reads YURN_THEME_FILE's path as given (relative to the working directory), bounded before any
// parsing. An empty value is a path that cannot be opened.
ThemeFileSource read_theme_file_source(const char* path);
// The same for the environment variable itself.
ThemeFileSource theme_file_source_from_environment();

// Nothing when the document's colours and SVG mappings are usable, else the one message naming
// the first problem.
std::optional<std::string> validate_theme(const ThemeFile& document);

// Receives one line (without its newline) when the theme file is refused.
using ThemeErrorWriter = std::function<void(std::string_view line)>;

// Builds the theme from the built-in document and the theme file. A refused file leaves the
// built-in theme in effect and is reported only through `write_error`, as
// "Yurn theme: <message>; using the saved default palette.".
Theme load_theme(const ThemeFileSource& file, const ThemeErrorWriter& write_error);

}  // namespace yurn
