#pragma once
// A program of the tests started with its standard output on a pipe, and ended when dropped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern "C" char** environ;

namespace yurn::test {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        end();
        if (out_ >= 0) close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One line of its output, waiting at most `bound` for each character; what came when it ends
    // or stalls first.
    std::string read_line(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string line;
        pollfd ready{out_, POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, static_cast<int>(bound.count())) == 1 && read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Its exit status once it has ended by itself; nothing while it runs or when a signal ended it.
    std::optional<int> exited() {
        if (pid_ <= 0) return status_;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = 0;
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        return status_;
    }
    // False once it has been seen to end (by `exited` or `end`).
    bool running() const { return pid_ > 0; }

    // Ends it with SIGTERM and waits for it.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::optional<int> status_;
};

}  // namespace yurn::test
