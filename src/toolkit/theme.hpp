#pragma once
// The toolkit's theme: a name and six colours from which every widget that the program leaves
// unstyled derives its look (the window background and the default text colour included).
//
// There is one theme in the process. The program sets it once, before its first window opens;
// until then the toolkit uses a plain light palette.

#include <string>

#include "toolkit/style.hpp"

namespace yurn::ui {

struct Palette {
    Color background;
    Color text;
    Color primary;
    Color success;
    Color warning;
    Color danger;
    bool operator==(const Palette&) const = default;
};

struct Theme {
    std::string name;
    Palette palette;
    bool operator==(const Theme&) const = default;
};

// The light palette used until the program sets its own.
Theme default_theme();

// Replaces the process's theme. Call from the interface thread, before windows draw.
void set_theme(Theme theme);
const Theme& theme();

// Shades derived from the palette for the default widget styles.
Color mix(Color a, Color b, float t);        // a moved towards b by t (0..1), alpha included
Color weaker(Color c, float amount);          // towards the background
Color stronger(Color c, float amount);        // away from the background
// Text that reads on the colour: the palette's text or background colour, whichever contrasts more.
Color readable_on(Color background);

}  // namespace yurn::ui
