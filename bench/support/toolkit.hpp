#pragma once
// The offscreen application with its fonts and one text engine, shared by a benchmark process.

#include <cstdio>

#include "theme/theme.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::bench {

struct Toolkit {
    Toolkit() {
        auto fonts = ui::testing::OffscreenApp::load_noto_sans();
        if (!fonts) std::fprintf(stderr, "fonts: %s\n", fonts.error().c_str());
    }
    ui::testing::OffscreenApp app;
    ui::TextEngine engine;
};

// Never destroyed: Qt's font caches cannot be torn down from the exit handlers.
inline Toolkit& toolkit() {
    static Toolkit* t = new Toolkit;
    return *t;
}

// The same with the program's theme installed, for the views.
inline Toolkit& themed_toolkit() {
    static Toolkit& t = [&]() -> Toolkit& {
        Toolkit& made = toolkit();
        install_toolkit_theme();
        return made;
    }();
    return t;
}

}  // namespace yurn::bench
