#include "shell/crash_trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/trace.hpp"
#include "support/temp_dir.hpp"
#include "util/fatal.hpp"
#include "util/output.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using test::read_file;

[[noreturn]] void break_invariant_in_worker() { fatal("worker invariant broken"); }
constexpr unsigned kBreakLine = __LINE__ - 1;

void previous_fatal_handler(const FatalInfo& info) {
    write_stderr("previous handler saw: " + std::string(info.message) + "\n");
}

void previous_segv_action(int) {
    write_stderr("previous SIGSEGV action ran\n");
    _exit(3);
}

// Each test dies in a child process (a death-test child runs this program again); the child finds
// the parent's folder through the environment, and the parent reads the trace the child left.
class CrashTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        data = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(data);
    }

    // The whole trace file of the child's run.
    std::string child_trace() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data / "diagnostics", ec)) files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : read_file(files[0]);
    }

    fs::path data;

private:
    static const fs::path& root() {
        static const test::InheritedTempDir shared("YURN_CRASH_TRACE_TEST_ROOT", "yurn-crash-trace");
        return shared.path();
    }
};

struct Entry {
    std::string location;  // what follows " location=" on the entry's first line
    std::vector<std::string> stack;
};

// The fatal-error entries of a trace: each starts at a line "<ms> v0.1.52 app.fatal location=...";
// its stack runs up to the next line of the trace.
std::vector<Entry> fatal_entries(const std::string& trace) {
    static const std::regex line_start("[0-9]+ v0\\.1\\.52 .*");
    static const std::regex fatal_start("[0-9]+ v0\\.1\\.52 app\\.fatal location=(.*)");
    std::vector<Entry> entries;
    Entry* current = nullptr;
    std::size_t start = 0;
    while (start < trace.size()) {
        std::size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, fatal_start)) {
            entries.push_back({match[1].str(), {}});
            current = &entries.back();
        } else if (std::regex_match(line, line_start)) {
            current = nullptr;
        } else if (current) {
            current->stack.push_back(line);
        }
    }
    return entries;
}

bool stack_mentions(const Entry& entry, const std::string& text) {
    for (const auto& line : entry.stack)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(CrashTraceTest, FatalErrorInAWorkerLeavesOneEntryThenRunsThePreviousHandler) {
    const fs::path folder = data;
    EXPECT_DEATH(
        {
            set_fatal_handler(&previous_fatal_handler);
            ASSERT_TRUE(start_trace(folder));
            install_panic_trace_hook();  // a second install changes nothing
            std::thread(break_invariant_in_worker).join();
        },
        "previous handler saw: worker invariant broken");

    const std::string trace = child_trace();
    EXPECT_TRUE(trace.find(" v0.1.52 app.start\n") != std::string::npos) << trace;
    // fatal() aborts after the handlers; that abort adds no second entry.
    const auto entries = fatal_entries(trace);
    ASSERT_EQ(entries.size(), 1u) << trace;
    EXPECT_EQ(entries[0].location, std::string(__FILE__) + ":" + std::to_string(kBreakLine));
    ASSERT_FALSE(entries[0].stack.empty()) << trace;
    EXPECT_TRUE(stack_mentions(entries[0], "break_invariant_in_worker")) << trace;
    EXPECT_EQ(trace.find("worker invariant broken"), std::string::npos) << "the message stays out of the trace";
}

TEST_F(CrashTraceTest, ASwitchedOnReportCopiesTheEntryIntoTheDumpFolder) {
    const fs::path folder = data;
    const fs::path dumps = data / "dumps";
    EXPECT_DEATH(
        {
            set_fatal_handler(&previous_fatal_handler);
            ASSERT_TRUE(start_trace(folder));
            fs::create_directories(dumps);
            set_crash_report_folder(dumps);
            std::thread(break_invariant_in_worker).join();
        },
        "previous handler saw: worker invariant broken");

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(dumps)) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(), std::regex("crash-[0-9]{15}-[0-9]+\\.txt")))
        << reports[0];
    EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string report = read_file(reports[0]);
    const std::string first_line = "app.fatal location=" + std::string(__FILE__) + ":" + std::to_string(kBreakLine);
    EXPECT_EQ(report.substr(0, first_line.size()), first_line) << report;
    EXPECT_NE(report.find("break_invariant_in_worker"), std::string::npos) << report;
}

TEST_F(CrashTraceTest, ASwitchedOffReportWritesNothing) {
    const fs::path folder = data;
    const fs::path dumps = data / "dumps";
    EXPECT_DEATH(
        {
            set_fatal_handler(&previous_fatal_handler);
            ASSERT_TRUE(start_trace(folder));
            fs::create_directories(dumps);
            set_crash_report_folder(dumps);
            set_crash_report_folder({});
            std::thread(break_invariant_in_worker).join();
        },
        "previous handler saw: worker invariant broken");
    EXPECT_TRUE(fs::is_empty(dumps));
}

TEST_F(CrashTraceTest, FatalSignalIsTracedThenHandedToThePreviousAction) {
    const fs::path folder = data;
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, previous_segv_action);
            ASSERT_TRUE(start_trace(folder));
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(3), "previous SIGSEGV action ran");

    const std::string trace = child_trace();
    const auto entries = fatal_entries(trace);
    ASSERT_EQ(entries.size(), 1u) << trace;
    // No source location comes with a signal: the innermost frame with one names this test.
    EXPECT_TRUE(std::regex_match(entries[0].location, std::regex(".*crash_trace_test\\.cpp:[1-9][0-9]*")))
        << entries[0].location;
    EXPECT_FALSE(entries[0].stack.empty()) << trace;
}

TEST_F(CrashTraceTest, FatalSignalWithTheDefaultActionStillEndsTheProcess) {
    const fs::path folder = data;
    EXPECT_EXIT(
        {
            std::signal(SIGFPE, SIG_DFL);
            ASSERT_TRUE(start_trace(folder));
            std::raise(SIGFPE);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    EXPECT_EQ(fatal_entries(child_trace()).size(), 1u);
}

TEST_F(CrashTraceTest, UncaughtExceptionIsTracedWithoutItsMessage) {
    const fs::path folder = data;
    EXPECT_DEATH(
        {
            ASSERT_TRUE(start_trace(folder));
            std::thread([] { throw std::runtime_error("secret what text"); }).join();
        },
        "secret what text");

    const std::string trace = child_trace();
    const auto entries = fatal_entries(trace);
    ASSERT_EQ(entries.size(), 1u) << trace;
    EXPECT_TRUE(std::regex_match(entries[0].location, std::regex(".*crash_trace_test\\.cpp:[1-9][0-9]*")))
        << entries[0].location;
    EXPECT_FALSE(entries[0].stack.empty()) << trace;
    EXPECT_EQ(trace.find("secret what text"), std::string::npos);
}

}  // namespace
}  // namespace yurn
