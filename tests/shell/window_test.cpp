// The windowed course under the test display: one main window of 1120 x 780.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <regex>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

std::string capture(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(Window, OpensTheMainWindowAtItsStartSize) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/test-env)";
    yurn::test::TempDir home;
    yurn::test::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    yurn::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");

    char* argv[] = {const_cast<char*>(YURN_BINARY), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, YURN_BINARY, nullptr, nullptr, argv, environ), 0);

    // The window appears once the client has started; wait for it with a generous bound.
    std::smatch match;
    std::string tree;
    const std::regex geometry("\"Yurn\": \\(\"yurn\" \"yurn\"\\)\\s+(\\d+)x(\\d+)");
    for (int i = 0; i < 300; ++i) {
        tree = capture("xwininfo -root -tree 2>/dev/null");
        if (std::regex_search(tree, match, geometry)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_FALSE(match.empty()) << tree;
    EXPECT_EQ(match[1].str(), "1120");
    EXPECT_EQ(match[2].str(), "780");
}

// Waits for the child to end, at most `bound`; kills it when it does not.
bool ended_within(pid_t pid, int& status, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// A termination signal is the main window's close request: with nothing to clean up remotely the
// close sequence ends the program normally at its first poll tick. The signals are caught before
// the trace starts, so the trace file says when a signal can be sent.
TEST(Window, TerminationSignalsCloseThroughTheCloseSequence) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (scripts/test-env)";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        yurn::test::TempDir home;
        yurn::test::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
        yurn::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        yurn::test::ScopedEnv origin("YURN_SERVER_URL", "http://127.0.0.1:9");

        char* argv[] = {const_cast<char*>(YURN_BINARY), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, YURN_BINARY, nullptr, nullptr, argv, environ), 0);
        const auto trace =
            home / "data" / "yurn" / "diagnostics" / ("session-" + std::to_string(pid) + ".log");
        bool started = false;
        for (int i = 0; i < 1200 && !started; ++i) {
            started = std::filesystem::exists(trace);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid, signal);
        int status = 0;
        ASSERT_TRUE(ended_within(pid, status, std::chrono::seconds(60))) << "still running after the signal";
        ASSERT_TRUE(started);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
