// Program entry of the desktop client.

#include <string>
#include <vector>

#include "application/boot.hpp"
#include "shell/entry.hpp"
#include "theme/app_icon.hpp"
#include "theme/theme.hpp"
#include "toolkit/application.hpp"
#include "util/output.hpp"
#include "views/main_view.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    yurn::EntryEnvironment environment;
    environment.run_windowed = [&]() {
        const yurn::ui::TextSettings text{
            {":/fonts/NotoSans-Regular.ttf", ":/fonts/NotoSans-Medium.ttf"}, "Noto Sans", 16, true};
        // Boot runs inside the toolkit, once its event loop and text system exist.
        auto ran = yurn::ui::run_application(argc, argv, text, [] {
            yurn::install_toolkit_theme();
            yurn::BootEnvironment environment = yurn::program_boot_environment();
            environment.window_icon = yurn::window_icon();
            return yurn::app_program(yurn::app_boot(std::move(environment)), yurn::main_view);
        });
        if (!ran) {
            yurn::write_stderr("Error: " + ran.error() + "\n");
            return 1;
        }
        return *ran;
    };
    return yurn::run_main(args, environment);
}
