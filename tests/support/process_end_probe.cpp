// The end of the process under test, in a process of its own.
//   exit-busy: a detached worker keeps parsing settings records (function-local schemas, the kind
//              that static destruction frees) while the process ends with status 3.
//   signals:   a first SIGTERM is the close request; a second signal ends the process at once.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "records/settings_records.hpp"
#include "shell/process_end.hpp"
#include "util/output.hpp"

namespace {

// Says so if static destruction runs.
struct Witness {
    ~Witness() { yurn::write_stderr("static destructor ran\n"); }
};

int exit_while_busy() {
    static Witness witness;
    std::promise<void> parsing;
    std::atomic<bool> first{true};
    std::thread([&parsing, &first] {
        yurn::Saved sample;
        sample.presets = {yurn::Preset{"in", "out", "Desk", "Mic", "Out", 1}};
        sample.chats = {{yurn::Chat{"you", "hello", "2024-06-01T00:00:00Z"}}, {}, {}};
        const std::string text = *yurn::write_json_pretty(sample);
        for (;;) {
            auto saved = yurn::read_json<yurn::Saved>(text);
            if (first.exchange(false)) parsing.set_value();
            (void)saved;
        }
    }).detach();
    parsing.get_future().wait();
    std::printf("buffered");  // stdio keeps it until the exit flushes
    yurn::end_process(3);
}

int two_signals() {
    std::promise<void> requested;
    if (!yurn::install_close_signals([&requested] {
            yurn::write_stdout("close requested\n");
            requested.set_value();
        })) {
        return 10;
    }
    ::raise(SIGTERM);
    requested.get_future().wait();
    ::raise(SIGINT);
    yurn::write_stdout("still running\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "exit-busy") return exit_while_busy();
    if (mode == "signals") return two_signals();
    return 2;
}
