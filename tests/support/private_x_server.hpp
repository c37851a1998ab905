#pragma once
// A private Xvfb for the tests that need an X server of their own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" char** environ;

namespace yurn::test {

// An Xvfb of this test alone, made the process's DISPLAY while it runs; the DISPLAY before it
// comes back when it goes.
class PrivateXServer {
public:
    // `extra` goes to the server's command line (say, "-extension" "MIT-SHM" to go without one).
    explicit PrivateXServer(std::vector<std::string> extra = {}) : extra_(std::move(extra)) {
        const char* saved = std::getenv("DISPLAY");
        if (saved) saved_display_ = saved;
        // Two servers started at the same moment may pick the same number; the loser exits.
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) start();
        if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    bool running() const { return !display_.empty(); }

private:
    void start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        std::vector<const char*> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                         "-noreset"};
        for (const std::string& arg : extra_) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        if (spawned == 0) {
            pollfd ready{fds[0], POLLIN, 0};
            char c = 0;
            while (poll(&ready, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        }
        close(fds[0]);
        if (spawned != 0) return;
        if (number.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return;
        }
        pid_ = pid;
        display_ = ":" + number;
    }

    std::vector<std::string> extra_;
    pid_t pid_ = 0;
    std::string display_;
    std::optional<std::string> saved_display_;
};
}  // namespace yurn::test
