#pragma once
// The icon set and the word-mark. Every drawing is SVG text in a small fixed set of drawing
// colours, and goes through `themed_svg` before it is shown, so a theme file recolours all artwork
// without touching the drawings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "theme/theme.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/widget.hpp"

namespace yurn {

// The index is the kind's identity: audio setups store it, and every builder takes it as an
// unsigned integer. An index above 27 draws the pencil.
enum class Icon : std::uint32_t {
    DeskMicrophone = 0,
    Headset = 1,
    SpeakerMicrophone = 2,
    Microphone = 3,
    ShareScreen = 4,
    AddPerson = 5,
    Plus = 6,
    Edit = 7,
    Sliders = 8,
    Minus = 9,
    Square = 10,
    Close = 11,
    Speakers = 12,
    Rename = 13,
    Settings = 14,
    SystemOutput = 15,
    MicrophoneOn = 16,
    MicrophoneOff = 17,
    Headphones = 18,
    HeadphonesOff = 19,
    PopOut = 20,
    Send = 21,
    Exit = 22,
    People = 23,
    ChatBubble = 24,
    Update = 25,
    JoinCall = 26,
    HangUp = 27,
};

inline constexpr std::uint32_t kIconCount = 28;

constexpr std::uint32_t icon_index(Icon kind) { return static_cast<std::uint32_t>(kind); }

// The stored drawing of a kind, before recolouring (the pencil for an index above 27).
std::string_view icon_svg_text(std::uint32_t kind);
// The stored word-mark, before recolouring.
std::string_view logo_svg_text();

// Replaces every "#rrggbb" colour (either letter case, not followed by a further hexadecimal
// digit) that `map` holds with its "#rrggbbaa" value; everything else passes unchanged.
std::string recolour_svg(std::string_view text, const SvgRecolourMap& map);

// `recolour_svg` through the active theme, as an image handle identified by its content.
ui::SvgHandle themed_svg(std::string text);

// The shortest decimal that reads back as the same float, without a trailing ".0" (1 -> "1").
std::string opacity_text(float opacity);

// The recoloured drawing of a kind with `opacity` on its root element.
std::string themed_icon_text(std::uint32_t kind, float opacity);

// An SVG widget exactly size x size logical pixels, coloured by the recoloured text alone (no
// tint; a caller may add one).
ui::Svg icon(std::uint32_t kind, int size, float opacity = 1.0F);
inline ui::Svg icon(Icon kind, int size, float opacity = 1.0F) { return icon(icon_index(kind), size, opacity); }

// `icon` at full opacity, as a generic element.
ui::Element icon_element(std::uint32_t kind, int size);
inline ui::Element icon_element(Icon kind, int size) { return icon_element(icon_index(kind), size); }

// The word-mark at `width` pixels, its height width x 112 / 350.
ui::Svg logo_svg(int width);
// The word-mark at width 86 at the left of a fill-width bar 40 high.
ui::Element logo();

}  // namespace yurn
