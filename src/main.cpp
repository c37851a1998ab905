// Program entry of the desktop client.

#include <string>
#include <vector>

#include "shell/entry.hpp"
#include "toolkit/application.hpp"
#include "toolkit/widgets.hpp"
#include "util/output.hpp"

namespace {

struct CloseRequested {
    yurn::ui::WindowId window;
};
struct WindowClosed {
    yurn::ui::WindowId window;
};

// The application until the real one arrives: the main window, closed on request, and the program
// ends with it.
yurn::ui::Booted boot_empty_application() {
    using namespace yurn::ui;
    WindowSettings settings;
    settings.title = "Yurn";
    settings.size = {1120, 780};
    settings.min_size = Size{500, 480};
    auto [main_window, open] = Task::open_window(std::move(settings));

    Program program;
    program.update = [main_window](Message message) {
        if (const auto* m = message.get<CloseRequested>()) return Task::close_window(m->window);
        if (const auto* m = message.get<WindowClosed>(); m && m->window == main_window) return Task::exit();
        return Task::none();
    };
    program.view = [](WindowId) { return Element(space()); };
    program.subscription = [] {
        return Subscription::batch(
            {Subscription::close_requests([](WindowId w) { return Message::of(CloseRequested{w}); }),
             Subscription::window_closes([](WindowId w) { return Message::of(WindowClosed{w}); })});
    };
    program.background = [](WindowId) { return Color::from_rgb8(0x1e, 0x1f, 0x22); };
    return {std::move(program), std::move(open)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    yurn::EntryEnvironment environment;
    environment.run_windowed = [&]() {
        const yurn::ui::TextSettings text{
            {":/fonts/NotoSans-Regular.ttf", ":/fonts/NotoSans-Medium.ttf"}, "Noto Sans", 16, true};
        auto ran = yurn::ui::run_application(argc, argv, text, boot_empty_application);
        if (!ran) {
            yurn::write_stderr("Error: " + ran.error() + "\n");
            return 1;
        }
        return *ran;
    };
    return yurn::run_main(args, environment);
}
