#include "shell/trace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

class TraceWriterTest : public ::testing::Test {
protected:
    TempDir dir;
    ManualClock clock;
    fs::path file = dir / "session-1.log";
};

TEST_F(TraceWriterTest, WritesMillisecondsVersionAndLabelPerLine) {
    struct Case {
        std::int64_t unix_ms;
        std::string label;
        std::string line;
    };
    const std::vector<Case> cases = {
        {1'700'000'000'123, "app.start", "1700000000123 v0.1.52 app.start\n"},
        {0, "app.start", "0 v0.1.52 app.start\n"},
        // A clock before 1970 writes 0.
        {-86'400'000, "app.start", "0 v0.1.52 app.start\n"},
        // Nothing in the label is escaped: line breaks make an entry of several lines.
        {42, "share.capture\nsecond\tline", "42 v0.1.52 share.capture\nsecond\tline\n"},
        {7, "", "7 v0.1.52 \n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path destination = dir / ("case-" + std::to_string(i) + ".log");
        TraceWriter writer(destination, clock);
        clock.set_unix_ms(cases[i].unix_ms);
        writer.write(cases[i].label);
        EXPECT_EQ(read_file(destination), cases[i].line) << "case " << i;
    }
}

TEST_F(TraceWriterTest, AppendsToAnOwnerOnlyFile) {
    write_file(file, "earlier run\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path fresh = dir / "fresh.log";
    TraceWriter writer(fresh, clock);
    EXPECT_FALSE(fs::exists(fresh)) << "the file is made by the first line, not by the writer";

    clock.set_unix_ms(1);
    writer.write("first");
    clock.set_unix_ms(2);
    writer.write("second");
    EXPECT_EQ(read_file(fresh), "1 v0.1.52 first\n2 v0.1.52 second\n");
    EXPECT_EQ(mode_of(fresh), 0600u);

    TraceWriter again(file, clock);
    again.write("third");
    EXPECT_EQ(read_file(file), "earlier run\n2 v0.1.52 third\n");
}

TEST_F(TraceWriterTest, FileAtTheCapGetsOneMoreLineThenNone) {
    write_file(file, std::string(kTraceSizeCap, 'x'));
    TraceWriter writer(file, clock);
    clock.set_unix_ms(5);

    writer.write("over.the.cap");
    const std::string line = "5 v0.1.52 over.the.cap\n";
    EXPECT_EQ(fs::file_size(file), kTraceSizeCap + line.size());
    EXPECT_TRUE(read_file(file).ends_with(std::string(1, 'x') + line));

    writer.write("dropped");
    EXPECT_EQ(fs::file_size(file), kTraceSizeCap + line.size());
}

TEST_F(TraceWriterTest, UnopenableDestinationLosesTheLineSilently) {
    TraceWriter into_folder(dir.path(), clock);
    into_folder.write("app.start");
    EXPECT_TRUE(fs::is_directory(dir.path()));

    TraceWriter missing_folder(dir / "missing" / "session-1.log", clock);
    missing_folder.write("app.start");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(TraceWriterTest, TwoThreadsWriteWholeLines) {
    TraceWriter writer(file, clock);
    // Long lines, but all of them together stay under the size cap.
    constexpr int kLines = 100;
    const std::string a(1'200, 'a');
    const std::string b(1'200, 'b');
    std::thread first([&] {
        for (int i = 0; i < kLines; ++i) writer.write(a);
    });
    std::thread second([&] {
        for (int i = 0; i < kLines; ++i) writer.write(b);
    });
    first.join();
    second.join();

    std::map<std::string, int> seen;
    for (const auto& line : split_lines(read_file(file))) ++seen[line];
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen["0 v0.1.52 " + a], kLines);
    EXPECT_EQ(seen["0 v0.1.52 " + b], kLines);
}

// A clock that runs code while the writer holds its lock, to stand for a failure mid-write.
class HookClock : public Clock {
public:
    std::function<void()> on_read;
    std::chrono::steady_clock::time_point now() const override { return {}; }
    std::int64_t unix_ms() const override {
        if (on_read) on_read();
        return 9;
    }
};

TEST_F(TraceWriterTest, FailingPathOnTheWritingThreadDoesNotWaitForItself) {
    HookClock hook;
    TraceWriter writer(file, hook);
    bool inner_written = true;
    bool reentered = false;
    hook.on_read = [&] {
        if (std::exchange(reentered, true)) return;
        // The lock can never come free for this thread; a wait here would hang the test.
        inner_written = writer.write_within("app.fatal", 1h);
    };
    writer.write("outer");
    EXPECT_FALSE(inner_written);
    EXPECT_EQ(read_file(file), "9 v0.1.52 outer\n");
}

TEST_F(TraceWriterTest, FailingPathGivesUpWhenAnotherThreadHoldsTheLock) {
    HookClock hook;
    TraceWriter writer(file, hook);
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool release = false;
    hook.on_read = [&] {
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::thread writing([&] { writer.write("slow"); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    EXPECT_FALSE(writer.write_within("app.fatal", 10ms));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    writing.join();
    EXPECT_EQ(read_file(file), "9 v0.1.52 slow\n");
}

TEST(TraceLine, LabelIsCutToItsFirst32000ScalarValues) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    struct Case {
        std::string label;
        std::string written;
    };
    const std::vector<Case> cases = {
        {std::string(40'000, 'x'), std::string(32'000, 'x')},
        {std::string(32'000, 'y'), std::string(32'000, 'y')},
        {repeat(emoji, 32'000), repeat(emoji, 32'000)},
        {repeat(emoji, 32'001), repeat(emoji, 32'000)},
        {"caf\xC3\xA9" + std::string(31'999, 'z'), "caf\xC3\xA9" + std::string(31'996, 'z')},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(format_trace_line(3, cases[i].label), "3 v0.1.52 " + cases[i].written + "\n") << "case " << i;
    EXPECT_EQ(format_trace_line(3, repeat(emoji, 32'000)).size(), std::string("3 v0.1.52 \n").size() + 128'000);
}

// Pruning: files get distinct modification times an hour back, one minute apart by rank.
class PruneTest : public ::testing::Test {
protected:
    TempDir dir;
    const fs::file_time_type base = fs::file_time_type::clock::now() - 1h;

    void make_file(const std::string& name, int rank) {
        write_file(dir / name, name);
        fs::last_write_time(dir / name, base + rank * 1min);
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) out.insert(entry.path().filename().string());
        return out;
    }
};

TEST_F(PruneTest, KeepsTheSevenMostRecentlyModified) {
    // Ranks differ from the name order, so that sorting by name would keep other files.
    const std::map<int, int> rank_of = {{1, 5}, {2, 1}, {3, 9}, {4, 2}, {5, 10},
                                        {6, 3}, {7, 8}, {8, 4}, {9, 7}, {10, 6}};
    for (const auto& [number, rank] : rank_of) make_file("session-" + std::to_string(number) + ".log", rank);

    prune_trace_files(dir.path());
    EXPECT_EQ(names(), (std::set<std::string>{"session-1.log", "session-3.log", "session-5.log", "session-7.log",
                                              "session-8.log", "session-9.log", "session-10.log"}));
}

TEST_F(PruneTest, SevenOrFewerAreAllKept) {
    for (int i = 1; i <= 7; ++i) make_file("session-" + std::to_string(i) + ".log", i);
    prune_trace_files(dir.path());
    EXPECT_EQ(names().size(), 7u);
}

TEST_F(PruneTest, OnlyRegularFilesWithTheExactNameAreCandidates) {
    // The look-alikes are the oldest entries: were any of them a candidate, it would go first.
    const std::vector<std::string> lookalikes = {"session-12a.log", "session-.log",    "Session-1.log",
                                                 "session-1.log.bak", "xsession-1.log", "session-1.LOG",
                                                 "session-+1.log",   "session- 1.log"};
    int rank = 0;
    for (const auto& name : lookalikes) make_file(name, rank++);
    fs::create_directory(dir / "session-5.log");
    fs::last_write_time(dir / "session-5.log", base + rank++ * 1min);
    make_file("old-target.txt", rank++);
    fs::create_symlink("old-target.txt", dir / "session-3.log");
    fs::create_symlink("missing-target.txt", dir / "session-4.log");
    for (int i = 20; i < 28; ++i) make_file("session-" + std::to_string(i) + ".log", rank++);

    const std::set<std::string> before = names();
    prune_trace_files(dir.path());

    std::set<std::string> expected = before;
    expected.erase("session-20.log");
    EXPECT_EQ(names(), expected);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "session-5.log")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "session-3.log")));
}

TEST_F(PruneTest, FolderThatCannotBeListedIsLeftAlone) {
    prune_trace_files(dir / "missing");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The trace destination is process-wide and set once, so every test that starts the trace runs
// in a child process (a death-test child, which runs this program again). The child finds the
// parent's folder through the environment.
class StartTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        data = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(data);
    }

    static const fs::path& root() {
        static const test::InheritedTempDir shared("YURN_START_TRACE_TEST_ROOT", "yurn-start-trace");
        return shared.path();
    }

    fs::path data;
};

bool is_session_file(const std::string& name) { return std::regex_match(name, std::regex("session-[0-9]+\\.log")); }

TEST_F(StartTraceTest, CreatesThePrivateFolderAndWritesAppStart) {
    const fs::path deep = data / "not" / "yet";
    const std::int64_t before = system_clock().unix_ms();
    EXPECT_EXIT(
        {
            const bool empty_before = trace_destination().empty();
            trace_event("app.too.early");
            const bool started = start_trace(deep);
            const fs::path expected = deep / "diagnostics" / ("session-" + std::to_string(::getpid()) + ".log");
            std::exit(empty_before && started && trace_destination() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::int64_t after = system_clock().unix_ms();

    const fs::path diagnostics = deep / "diagnostics";
    EXPECT_EQ(mode_of(diagnostics), 0700u);
    EXPECT_EQ(mode_of(data / "not"), 0700u);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(diagnostics)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_session_file(files[0].filename().string()));
    EXPECT_EQ(mode_of(files[0]), 0600u);

    std::smatch match;
    const std::string text = read_file(files[0]);
    ASSERT_TRUE(std::regex_match(text, match, std::regex("([0-9]+) v0\\.1\\.52 app\\.start\n"))) << text;
    const std::int64_t written = std::stoll(match[1].str());
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST_F(StartTraceTest, PrunesEarlierRunsBeforeThisRunsFileExists) {
    const fs::path diagnostics = data / "diagnostics";
    fs::create_directories(diagnostics);
    const auto base = fs::file_time_type::clock::now() - 1h;
    for (int i = 1; i <= 10; ++i) {
        // Numbers far above any process id, so that none is this run's own file.
        const fs::path old = diagnostics / ("session-" + std::to_string(9'000'000'000 + i) + ".log");
        write_file(old, "old\n");
        fs::last_write_time(old, base + i * 1min);
    }
    EXPECT_EXIT(std::exit(start_trace(data) ? 0 : 1), ::testing::ExitedWithCode(0), "");

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(diagnostics)) names.insert(entry.path().filename().string());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(names.count("session-" + std::to_string(9'000'000'000 + i) + ".log"));
    for (int i = 4; i <= 10; ++i) EXPECT_TRUE(names.count("session-" + std::to_string(9'000'000'000 + i) + ".log"));
    ASSERT_EQ(names.size(), 8u);
}

TEST_F(StartTraceTest, DiagnosticsPathThatIsAFileLeavesTraceAndHookOff) {
    fs::create_directories(data);
    write_file(data / "diagnostics", "not a folder");
    EXPECT_EXIT(
        {
            const auto terminate_before = std::get_terminate();
            const bool started = start_trace(data);
            trace_event("app.later");
            const bool off = trace_destination().empty() && std::get_terminate() == terminate_before;
            std::exit(!started && off ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(data / "diagnostics"), "not a folder");
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace yurn
