// Program entry of the desktop client.

#include <string>
#include <vector>

#include "shell/entry.hpp"
#include "toolkit/application.hpp"
#include "util/output.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    yurn::EntryEnvironment environment;
    environment.run_windowed = [&]() {
        const yurn::ui::TextSettings text{
            {":/fonts/NotoSans-Regular.ttf", ":/fonts/NotoSans-Medium.ttf"}, "Noto Sans", 16, true};
        const yurn::ui::WindowSettings window{"Yurn", 1120, 780, 500, 480};
        auto ran = yurn::ui::run_window(argc, argv, text, window);
        if (!ran) {
            yurn::write_stderr("Error: " + ran.error() + "\n");
            return 1;
        }
        return *ran;
    };
    return yurn::run_main(args, environment);
}
