// One whole client (boot, the real views, the API worker, the voice runtime, the server audio test
// and screen sharing on the real room client, the audio server and the X display) in a process of
// its own, driven through its main window by a test over standard input, one command a line, each
// answered by one line on standard output:
//
//     click <text>      waits until the text is painted, then clicks it
//     pick <text>       the same for the last text painted so (an open menu's entry over its list)
//     tip <tip>         the same for the tooltip holding <tip>
//     wait <text>       waits until the window holds the text
//     gone <text>       waits until it holds it no more
//     part <fragment>   waits until one of its texts holds the fragment
//     shows <text>      whether the window holds the text now, without waiting
//     windows <n>       waits until n windows are open
//     close <i>         the close request of the i-th open window (0 is the main window)
//     picture <i>       waits until the i-th open window paints a picture of the test pattern
//                       window (support/moving_pattern.hpp); "ok <width>x<height>" of the picture
//     clipboard <path>  writes the clipboard's text to the file
//     quit              closes the window and waits for the program to end
//
// Answers are "ok" or "fail " and what the window holds. Between commands the program runs on.
// Arguments: <service origin> <CA file> <user name> <data folder>. The trace goes into the data
// folder; the audio devices are the audio server's defaults (PULSE_SINK and PULSE_SOURCE choose
// them); DISPLAY is the X server whose screens and windows may be shared.
// With YURN_PROBE_ONSETS set to a file, the clicks crossing the program's audio streams are written
// there (support/onset_host.hpp), and once a second how many 10 ms blocks the capture queue and
// the playing remote slots held on average, sampled every millisecond:
//     depth <steady ns> <capture queue blocks> <remote slot blocks>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/credential_store.hpp"
#include "screen/program_screen.hpp"
#include "service/http_client.hpp"
#include "shell/trace.hpp"
#include "support/app_driver.hpp"
#include "support/onset_host.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/moving_pattern.hpp"
#include "voice/program_voice.hpp"

namespace {

using namespace yurn;
using namespace std::chrono_literals;

std::string window_texts(test::AppDriver& app) {
    std::string out;
    for (const std::string& text : app.texts()) out += "[" + text + "] ";
    return out;
}

BrowserOpener browser(HttpClientOptions options, std::string origin, std::string user) {
    return [options, origin, user](std::string_view url) -> Status {
        auto made = HttpClient::make(options);
        if (!made.ok()) return fail(made.error());
        HttpClient client = std::move(made).value();
        HttpRequest visit;
        visit.url = std::string(url);
        const std::optional<std::string> action = test::sign_in_page_action(client.send(visit).body, user);
        if (!action) return fail("the sign-in page offers no " + user);
        HttpRequest choose;
        choose.method = "POST";
        choose.url = origin + *action;
        if (client.send(choose).status != 200) return fail("continuing as " + user + " was refused");
        return {};
    };
}

// The size of the largest picture that the window paints and that shows the test pattern, or the
// sizes of what it paints instead.
std::optional<std::string> pattern_picture(test::AppDriver& app, std::size_t index, std::string& seen) {
    const std::vector<ui::WindowId> windows = app.open_windows();
    if (index >= windows.size()) return std::nullopt;
    std::optional<test::ShownImage> largest;
    seen.clear();
    for (test::ShownImage& shown : app.painted_images(windows[index])) {
        const ui::ImageHandle& image = shown.image;
        seen += std::to_string(image.width()) + "x" + std::to_string(image.height()) + " ";
        if (image.kind() != ui::ImageHandle::Kind::Xrgb32) continue;
        if (largest && std::uint64_t{image.width()} * image.height() <=
                           std::uint64_t{largest->image.width()} * largest->image.height())
            continue;
        largest = std::move(shown);
    }
    if (!largest) return std::nullopt;
    const ui::ImageHandle& image = largest->image;
    if (!test::shows_moving_pattern(image.bytes(), static_cast<int>(image.width()), static_cast<int>(image.height())))
        return std::nullopt;
    return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

// A line from standard input when one is waiting; the program keeps running in between.
bool line_waiting() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return poll(&in, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: voice_client_probe <origin> <ca file> <user name> <data folder>\n";
        return 2;
    }
    const std::string origin = argv[1];
    HttpClientOptions client_options;
    client_options.trusted_ca_file = argv[2];
    start_trace(argv[4]);
    std::shared_ptr<test::OnsetLog> onset_log;
    if (const char* onsets = std::getenv("YURN_PROBE_ONSETS")) {
        onset_log = std::make_shared<test::OnsetLog>(onsets);
        if (auto host = pulse_audio_host()) set_default_audio_host(std::make_shared<test::OnsetHost>(*host, onset_log));
    }
    std::jthread depth_sampler;

    BootEnvironment env;
    env.data_folder = DataFolder{argv[4], ""};
    env.origin_text = origin;
    env.api_worker.credentials = std::make_shared<MemoryCredentialStore>();
    env.api_worker.client_options = client_options;
    env.api_worker.open_browser = browser(client_options, origin, argv[3]);
    env.start_voice = voice::start_program_voice;
    if (onset_log) {
        env.start_voice = [&depth_sampler, onset_log](VoiceSessionSeed seed) {
            depth_sampler = std::jthread([onset_log, capture = seed.capture_queue, set = seed.playback_set](std::stop_token stop) {
                // Named, so that the figures leave its own wake-ups out of the client's.
                pthread_setname_np(pthread_self(), "probe-depth");
                double captured = 0, remote = 0;
                int samples = 0;
                while (!stop.stop_requested()) {
                    std::this_thread::sleep_for(1ms);
                    captured += static_cast<double>(capture->size());
                    for (const auto& slot : set->slots)
                        if (slot_state(slot->slot_generation.load()) == kSlotPlaying) remote += static_cast<double>(slot->blocks.size());
                    if (++samples == 1000) {
                        onset_log->line("depth " + std::to_string(test::steady_ns()) + " " + std::to_string(captured / samples) +
                                        " " + std::to_string(remote / samples));
                        captured = remote = 0;
                        samples = 0;
                    }
                }
            });
            voice::start_program_voice(std::move(seed));
        };
    }
    env.server_test_threads = voice::program_server_test_threads();
    // Screen sharing's last sentence goes with every failure: a share that ended shows it nowhere else.
    std::shared_ptr<ScreenController::Shared> screen;
    auto app = std::make_unique<test::AppDriver>(std::move(env), [&](BootedApp& booted) {
        screen = booted.state.screen.shared;
        screen::install_program_screen(booted);
    });
    const auto failure = [&] {
        std::string text = "fail " + window_texts(*app);
        std::lock_guard lock(screen->status_mutex);
        return text + "screen: " + screen->status.status;
    };

    const auto answer = [&](bool done) {
        std::cout << (done ? std::string("ok") : failure()) << std::endl;
    };
    std::string line;
    for (;;) {
        while (!line_waiting()) app->pump();
        if (!std::getline(std::cin, line)) break;
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "click") {
            answer(app->wait_until([&] { return app->find_text(argument).has_value(); }) && app->click_text(argument));
        } else if (command == "pick") {
            answer(app->wait_until([&] { return app->find_last_text(argument).has_value(); }) &&
                   [&] {
                       const auto bounds = app->find_last_text(argument);
                       if (bounds) app->click_at(bounds->center());
                       return bounds.has_value();
                   }());
        } else if (command == "windows") {
            const std::size_t count = std::stoul("0" + argument);
            answer(app->wait_until([&] { return app->open_windows().size() == count; }));
        } else if (command == "close") {
            const std::size_t index = std::stoul("0" + argument);
            const std::vector<ui::WindowId> windows = app->open_windows();
            if (index < windows.size()) app->request_close(windows[index]);
            answer(index < windows.size());
        } else if (command == "picture") {
            // "picture <window index> [<width>x<height>]": the pattern's picture there, once it
            // has that size when one is given.
            std::istringstream words(argument);
            std::size_t index = 0;
            std::string wanted;
            words >> index >> wanted;
            std::optional<std::string> size;
            std::string seen;
            if (app->wait_until([&] {
                    size = pattern_picture(*app, index, seen);
                    return size && (wanted.empty() || *size == wanted);
                })) {
                std::cout << "ok " << *size << std::endl;
            } else {
                std::cout << failure() << " pictures " << seen << std::endl;
            }
        } else if (command == "tip") {
            answer(app->wait_until([&] { return app->find_tooltip(argument).has_value(); }) && app->click_tooltip(argument));
        } else if (command == "wait") {
            answer(app->wait_until([&] { return app->shows(argument); }));
        } else if (command == "gone") {
            answer(app->wait_until([&] { return !app->shows(argument); }));
        } else if (command == "part") {
            answer(app->wait_until([&] { return app->shows_containing(argument); }));
        } else if (command == "shows") {
            answer(app->shows(argument));
        } else if (command == "clipboard") {
            std::ofstream(argument) << app->platform().clipboard_text.value_or("");
            answer(true);
        } else if (command == "quit") {
            app->request_close();
            answer(app->wait_until([&] { return app->exited(); }, 30s));
            break;
        } else {
            std::cout << "fail unknown command " << command << std::endl;
        }
    }
    app.reset();
    finish_trace(1s);
    return 0;
}
