// The end of the process, in real child processes: the exit that skips static destruction while a
// worker is busy, and the second termination signal that ends at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

struct Ran {
    int status = 0;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Ran run_probe(const char* mode) {
    yurn::test::TempDir dir;
    const std::string out = (dir / "out").string();
    const std::string err = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(YURN_PROCESS_END_PROBE), const_cast<char*>(mode), nullptr};
    pid_t pid = -1;
    Ran ran;
    EXPECT_EQ(posix_spawn(&pid, YURN_PROCESS_END_PROBE, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // An exit that hangs (a static destructor waiting on the busy worker) fails instead of
    // holding the suite.
    if (pid > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < until) {
            ended = waitpid(pid, &ran.status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &ran.status, 0);
            ADD_FAILURE() << "the probe did not end";
        }
    }
    ran.out = slurp(out);
    ran.err = slurp(err);
    return ran;
}

// Returning from main would destroy the record schemas under the worker; the exit must not.
TEST(ProcessEnd, ExitWithAWorkerBusyParsingRunsNoStaticDestructor) {
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const Ran ran = run_probe("exit-busy");
        ASSERT_TRUE(WIFEXITED(ran.status)) << "ended by signal " << WTERMSIG(ran.status) << "\n" << ran.err;
        EXPECT_EQ(WEXITSTATUS(ran.status), 3);
        EXPECT_EQ(ran.out, "buffered") << "standard output is flushed first";
        EXPECT_EQ(ran.err, "");
    }
}

TEST(ProcessEnd, TheFirstSignalAsksTheSecondEndsAtOnce) {
    const Ran ran = run_probe("signals");
    ASSERT_TRUE(WIFEXITED(ran.status)) << "ended by signal " << WTERMSIG(ran.status) << "\n" << ran.err;
    EXPECT_EQ(WEXITSTATUS(ran.status), 128 + SIGINT);
    EXPECT_EQ(ran.out, "close requested\n");
    EXPECT_EQ(ran.err, "");
}

}  // namespace
