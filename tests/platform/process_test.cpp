#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

// A child of the test process, killed and reaped at the end of the test if still there.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> raw;
        for (auto& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        if (::posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Waits for a file that another process writes (it renames it into place when complete).
std::string await_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return read_file(path);
}

TEST(WaitForProcess, ReapedChildIsNoSuchProcess) {
    Child child({"/bin/true"});
    ASSERT_GT(child.pid(), 0);
    child.reap();
    EXPECT_EQ(wait_for_process(child.pid(), 10s), ProcessWait::NoSuchProcess);
}

TEST(WaitForProcess, ProcessKilledWhileWaitingHasExited) {
    Child child({"/bin/sleep", "600"});
    ASSERT_GT(child.pid(), 0);
    std::thread killer([&] { ::kill(child.pid(), SIGKILL); });
    // Whether the kill lands before or during the wait, the process has ended within the limit.
    EXPECT_EQ(wait_for_process(child.pid(), 600s), ProcessWait::Exited);
    killer.join();
}

TEST(WaitForProcess, RunningProcessTimesOut) {
    Child child({"/bin/sleep", "600"});
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(wait_for_process(child.pid(), 50ms), ProcessWait::TimedOut);
    EXPECT_EQ(wait_for_process(child.pid(), 0ms), ProcessWait::TimedOut);
}

TEST(WaitForProcess, WaitsForAProcessThatIsNotOurChild) {
    TempDir dir;
    const fs::path pid_file = dir / "pid";
    // The shell starts a sleeper and ends; the sleeper is its child, not ours.
    auto started = run_and_wait("/bin/sh", {"-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"", "sh",
                                            pid_file.string()});
    ASSERT_TRUE(started.ok());
    ASSERT_EQ(*started, 0);
    const pid_t sleeper = std::stoi(read_file(pid_file));
    EXPECT_EQ(wait_for_process(sleeper, 50ms), ProcessWait::TimedOut);
    ::kill(sleeper, SIGKILL);
    // Once killed it has ended, or has already been reaped by whoever adopted it.
    const ProcessWait after = wait_for_process(sleeper, 600s);
    EXPECT_TRUE(after == ProcessWait::Exited || after == ProcessWait::NoSuchProcess);
}

TEST(WaitForProcess, InvalidProcessIdsFail) {
    for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_EQ(wait_for_process(pid, 10ms), ProcessWait::Failed) << pid;
}

TEST(RunAndWait, GivesTheExitCodeOr128PlusTheSignal) {
    struct Case {
        std::string script;
        int code;
    };
    const std::vector<Case> cases = {
        {"exit 0", 0},
        {"exit 2", 2},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        auto result = run_and_wait("/bin/sh", {"-c", c.script});
        ASSERT_TRUE(result.ok()) << c.script;
        EXPECT_EQ(*result, c.code) << c.script;
    }
}

TEST(RunAndWait, EachArgumentArrivesWhole) {
    TempDir dir;
    const fs::path out = dir / "args";
    const std::vector<std::string> args = {"/D=/opt/My Apps/yurn", "two  spaces", "", "'quoted' \"too\"", "$HOME;*"};
    std::vector<std::string> argv = {"-c", "printf '[%s]\\n' \"$0\" \"$@\" > \"$OUT\"", "/bin/sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    setenv("OUT", out.c_str(), 1);
    auto result = run_and_wait("/bin/sh", argv);
    unsetenv("OUT");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(read_file(out),
              "[/bin/sh]\n[/D=/opt/My Apps/yurn]\n[two  spaces]\n[]\n['quoted' \"too\"]\n[$HOME;*]\n");
}

TEST(RunAndWait, ProgramPathIsArgumentZeroAndNoShellIsInBetween) {
    TempDir dir;
    const fs::path out = dir / "cmdline";
    const std::string script = "cat /proc/$$/cmdline > \"$1\"";
    auto result = run_and_wait("/bin/sh", {"-c", script, "name", out.string()});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 0);
    const std::string expected = std::string("/bin/sh") + '\0' + "-c" + '\0' + script + '\0' + "name" + '\0' +
                                 out.string() + '\0';
    EXPECT_EQ(read_file(out), expected);
}

TEST(RunAndWait, ChildStartsWithDefaultSignalActions) {
    // A shell cannot undo a signal ignored at its start; were SIGPIPE's SIG_IGN inherited, the
    // shell would survive its own kill and exit 0.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    auto result = run_and_wait("/bin/sh", {"-c", "kill -PIPE $$; exit 0"});
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 128 + SIGPIPE);
}

TEST(RunAndWait, MissingProgramFails) {
    auto result = run_and_wait("/nonexistent/yurn-setup", {"/S"});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("/nonexistent/yurn-setup"), std::string::npos) << result.error();
}

TEST(SpawnDetached, RunsInItsOwnSessionWithStdinFromDevNull) {
    TempDir dir;
    const fs::path out = dir / "report";
    const std::string script =
        "set -- $(cat /proc/$$/stat); echo \"$1 $6 $(readlink /proc/$$/fd/0)\" > \"$OUT.tmp\" && mv \"$OUT.tmp\" \"$OUT\"";
    setenv("OUT", out.c_str(), 1);
    const Status started = spawn_detached("/bin/sh", {"-c", script});
    unsetenv("OUT");
    ASSERT_TRUE(started.ok());

    const std::string report = await_file(out);
    std::istringstream fields(report);
    std::string pid, session, input;
    fields >> pid >> session >> input;
    EXPECT_EQ(pid, session) << "the child leads a session of its own: " << report;
    EXPECT_NE(std::to_string(::getsid(0)), session);
    EXPECT_EQ(input, "/dev/null");
}

TEST(Children, StartWithNothingOpenAboveStandardError) {
    // Descriptors without close-on-exec, as a worker's sockets would be.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);

    using Start = bool (*)();
    const std::pair<const char*, Start> starters[] = {
        {"run_and_wait", [] { return run_and_wait(YURN_DESCRIPTOR_PROBE, {}).ok(); }},
        {"spawn_detached", [] { return spawn_detached(YURN_DESCRIPTOR_PROBE, {}).ok(); }},
        {"spawn_child",
         [] {
             auto pid = spawn_child(YURN_DESCRIPTOR_PROBE, {});
             int status = 0;
             while (pid && ::waitpid(static_cast<pid_t>(*pid), &status, 0) < 0 && errno == EINTR) {}
             return pid.ok();
         }},
    };
    for (const auto& [name, start] : starters) {
        TempDir dir;
        setenv("PROBE_OUT", dir.path().c_str(), 1);
        ASSERT_TRUE(start()) << name;
        unsetenv("PROBE_OUT");
        std::istringstream listing(await_file(dir / "fds"));
        std::vector<int> open;
        for (int fd; listing >> fd;) open.push_back(fd);
        for (int fd : open) EXPECT_LE(fd, 2) << name << " left descriptor " << fd << " open";
    }
    ::close(leaked[0]);
    ::close(leaked[1]);
    ::close(socket);
}

TEST(SpawnDetached, MissingProgramFails) {
    const Status started = spawn_detached("/nonexistent/yurn", {});
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("/nonexistent/yurn"), std::string::npos) << started.error();
}

}  // namespace
}  // namespace yurn
