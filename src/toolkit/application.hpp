#pragma once
// Start-up of the toolkit: text settings, the event loop on the calling thread, and the runtime
// running the application until it exits. Exposes no Qt type.

#include <functional>
#include <string>
#include <vector>

#include "toolkit/runtime.hpp"
#include "util/result.hpp"

namespace yurn::ui {

struct TextSettings {
    // Resource paths of font files registered before anything is drawn, in order.
    std::vector<std::string> embedded_fonts;
    std::string default_family;
    int text_size = 16;
    bool antialiasing = true;
};

// What booting the application gives: its functions (over the state they own) and the first task.
struct Booted {
    Program program;
    Task task;
};

// Creates the event loop, registers the fonts and sets the default font, then boots the application
// and runs it until a task ends it. The status the exit task gave, or the toolkit's own description of
// what failed (the event loop, a font, a window).
Result<int> run_application(int& argc, char** argv, const TextSettings& text, const std::function<Booted()>& boot);

}  // namespace yurn::ui
