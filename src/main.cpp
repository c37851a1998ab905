// Program entry of the desktop client.

#include <memory>
#include <string>
#include <vector>

#include "application/boot.hpp"
#include "application/subscription.hpp"
#include "shell/entry.hpp"
#include "shell/process_end.hpp"
#include "theme/app_icon.hpp"
#include "theme/theme.hpp"
#include "toolkit/application.hpp"
#include "util/output.hpp"
#include "views/main_view.hpp"
#include "screen/program_screen.hpp"
#include "voice/program_voice.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    yurn::EntryEnvironment environment;
    // A termination signal is the main window's close request, so that voice and sharing are left
    // properly; a second one ends the program at once. Caught from before the trace starts.
    auto close_request = std::make_shared<yurn::ExternalCloseRequest>();
    if (yurn::choose_course(args) == yurn::Course::Windowed) {
        yurn::install_close_signals([close_request] { close_request->ring_until_taken(); });
    }
    environment.run_windowed = [&]() {

        const yurn::ui::TextSettings text{
            {":/fonts/NotoSans-Regular.ttf", ":/fonts/NotoSans-Medium.ttf"}, "Noto Sans", 16, true};
        // Boot runs inside the toolkit, once its event loop and text system exist.
        auto ran = yurn::ui::run_application(argc, argv, text, [close_request] {
            yurn::install_toolkit_theme();
            yurn::BootEnvironment environment = yurn::program_boot_environment();
            environment.window_icon = yurn::window_icon();
            environment.start_voice = yurn::voice::start_program_voice;
            environment.server_test_threads = yurn::voice::program_server_test_threads();
            yurn::BootedApp booted = yurn::app_boot(std::move(environment));
            yurn::screen::install_program_screen(booted);
            return yurn::app_program(std::move(booted), yurn::main_view, yurn::view_moved, close_request);
        });
        if (!ran) {
            yurn::write_stderr("Error: " + ran.error() + "\n");
            return 1;
        }
        return *ran;
    };
    // Workers are detached and may still be running: no static destructor may run under them.
    yurn::end_process(yurn::run_main(args, environment));
}
