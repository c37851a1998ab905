#pragma once
// The shape of a theme document: its name, its colour map and its SVG recolouring map. What the
// entries mean (known tokens, channels between zero and one, SVG colour forms) is the theme
// loader's check, not this reader's.

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "records/json.hpp"

namespace yurn {

// Red, green, blue, alpha, each any JSON number narrowed to a 32-bit float.
using ThemeChannels = std::array<float, 4>;

// Colour token -> its four channels, in byte order of the tokens.
using ThemeColors = std::map<std::string, ThemeChannels>;

// SVG colour as written in the icons -> the colour token that replaces it, in byte order.
using ThemeSvgMap = std::map<std::string, std::string>;

// A theme document (the built-in one or a theme file). Every key may be left out; any other key
// is refused, and so is a key given twice.
struct ThemeFile {
    std::string name;
    ThemeColors colors;
    ThemeSvgMap svg;

    bool operator==(const ThemeFile&) const = default;
};

// The whole document; only whitespace may surround it. Inside "colors" and "svg" the later of
// two equal keys wins.
Result<ThemeFile, JsonError> read_theme_file(std::string_view bytes);

// The value of "colors" alone: an object whose every value is an array of exactly four numbers.
Result<ThemeColors, JsonError> read_theme_colors(std::string_view bytes);

// The value of "svg" alone: an object of texts.
Result<ThemeSvgMap, JsonError> read_theme_svg(std::string_view bytes);

}  // namespace yurn
