#pragma once
// Start-up of the toolkit: text settings, the event loop on the calling thread, the async runtime
// that executes tasks, and the windows. Exposes no Qt type.

#include <string>
#include <vector>

#include "util/result.hpp"

namespace yurn::ui {

struct TextSettings {
    // Resource paths of font files registered before anything is drawn, in order.
    std::vector<std::string> embedded_fonts;
    std::string default_family;
    int text_size = 16;
    bool antialiasing = true;
};

struct WindowSettings {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// Runs the event loop with one empty window until it is closed. The failure is the toolkit's own
// description of what could not start.
Result<int> run_window(int& argc, char** argv, const TextSettings& text, const WindowSettings& window);

}  // namespace yurn::ui
