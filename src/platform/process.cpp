#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

extern char** environ;

namespace yurn {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the attribute and file-action objects of one posix_spawn call.
class SpawnSetup {
public:
    SpawnSetup() {
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (ok_) actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with default signal actions and an empty mask, whatever this process
    // ignores or blocks (SIGPIPE, for one, is ignored here), and with nothing of ours open but
    // standard input, output and error: no socket or file of a worker reaches another program.
    int prepare(short extra_flags) {
        if (!ok_ || !actions_ok_) return ENOMEM;
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return rc;
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
        return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags);
    }
    int stdin_from_null() { return ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0); }

    // With `search_path`, a program named without a slash is looked up on PATH.
    int spawn(pid_t& pid, const std::filesystem::path& program, const std::vector<std::string>& args,
              bool search_path = false) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        return search_path ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
                           : ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
    bool actions_ok_ = false;
};

std::string start_failure(const std::filesystem::path& program, int error) {
    return "Could not start " + program.string() + ": " + std::strerror(error) + ".";
}

}  // namespace

ProcessWait wait_for_process(std::int64_t pid, std::chrono::milliseconds timeout) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return ProcessWait::Failed;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
    if (fd < 0) return errno == ESRCH ? ProcessWait::NoSuchProcess : ProcessWait::Failed;

    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    ProcessWait outcome = ProcessWait::Failed;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        pollfd entry{static_cast<int>(fd), POLLIN, 0};
        const int rc = ::poll(&entry, 1, wait_ms);
        if (rc > 0) {
            outcome = ProcessWait::Exited;
            break;
        }
        if (rc == 0) {
            // A very long limit is waited for in slices of INT_MAX milliseconds.
            if (Clock::now() < deadline) continue;
            outcome = ProcessWait::TimedOut;
            break;
        }
        if (errno != EINTR) break;
    }
    ::close(static_cast<int>(fd));
    return outcome;
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    pid_t pid = 0;
    int rc = setup.prepare(0);
    if (rc == 0) rc = setup.spawn(pid, program, args);
    if (rc != 0) return fail(start_failure(program, rc));

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("Could not wait for " + program.string() + ": " + std::strerror(errno) + ".");
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

Result<std::int64_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    pid_t pid = 0;
    int rc = setup.prepare(0);
    if (rc == 0) rc = setup.stdin_from_null();
    if (rc == 0) rc = setup.spawn(pid, program, args, /*search_path=*/true);
    if (rc != 0) return fail(start_failure(program, rc));
    return std::int64_t{pid};
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    pid_t pid = 0;
    int rc = setup.prepare(POSIX_SPAWN_SETSID);
    if (rc == 0) rc = setup.stdin_from_null();
    if (rc == 0) rc = setup.spawn(pid, program, args);
    if (rc != 0) return fail(start_failure(program, rc));
    return {};
}

}  // namespace yurn
