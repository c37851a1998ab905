#include "shell/process_end.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "shell/trace.hpp"
#include "util/thread.hpp"

namespace yurn {
namespace {

constexpr int close_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t watcher_stack_size = 256 * 1024;
constexpr std::chrono::milliseconds trace_wait{500};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
std::atomic<int> g_signals_seen{0};
int g_signal_pipe_write = -1;

// Async-signal-safe only: an atomic, write(2) and _exit(2).
void on_close_signal(int signal) {
    const int saved_errno = errno;
    if (g_signals_seen.fetch_add(1) >= 1) ::_exit(128 + signal);
    const char byte = static_cast<char>(signal);
    (void)!::write(g_signal_pipe_write, &byte, 1);
    errno = saved_errno;
}

}  // namespace

void end_process(int status) {
    finish_trace(trace_wait);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

bool install_close_signals(std::function<void()> on_first) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // A full pipe must never block the handler; one byte is all the watcher needs.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_signal_pipe_write = fds[1];

    const int read_end = fds[0];
    Status watching = start_detached_thread(watcher_stack_size, [read_end, on_first = std::move(on_first)] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(read_end, &byte, 1);
            if (n == 1) break;
            if (n < 0 && errno == EINTR) continue;
            return;  // the pipe is gone; the signals can still end the process the second time
        }
        on_first();
    });
    if (!watching) {
        ::close(fds[0]);
        ::close(fds[1]);
        g_signal_pipe_write = -1;
        return false;
    }

    struct sigaction action {};
    action.sa_handler = on_close_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : close_signals) sigaddset(&action.sa_mask, signal);
    bool all = true;
    for (int signal : close_signals) all = ::sigaction(signal, &action, nullptr) == 0 && all;
    return all;
}

}  // namespace yurn
