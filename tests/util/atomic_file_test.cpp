#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFile : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path target = dir / "settings.json";
};

TEST_F(AtomicFile, WritesAndReplacesContent) {
    const std::vector<std::string> contents = {"first", "", std::string("bin\0ary", 7), std::string(1 << 20, 'x'), "last"};
    for (const std::string& bytes : contents) {
        const Status written = write_file_atomically(target, bytes);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(test::read_file(target), bytes);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFile, FileIsPrivate) {
    test::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(AtomicFile, CreatesMissingPrivateFolders) {
    const fs::path nested = dir / "a" / "b" / "c" / "settings.json";
    const Status written = write_file_atomically(nested, "{}");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::read_file(nested), "{}");
    for (const fs::path& folder : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(AtomicFile, BareNameGoesToTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const Status written = write_file_atomically("settings.json", "here");
    fs::current_path(before);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::read_file(target), "here");
}

TEST(AtomicFileInvalid, EmptyPathOrRoot) {
    for (const char* path : {"", "/"}) {
        const Status written = write_file_atomically(path, "x");
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error(), "Invalid settings path");
    }
}

TEST_F(AtomicFile, ParentThatIsAFileFails) {
    test::write_file(dir / "plain", "");
    const Status written = write_file_atomically(dir / "plain" / "settings.json", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not create folder " + (dir / "plain").string() + ": Not a directory");
}

// A file size limit makes the write itself fail part way, as a full disk would.
TEST_F(AtomicFile, FailedWriteKeepsOldContentAndLeavesNoTemporaryFile) {
    test::write_file(target, "old content");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Status written = write_file_atomically(target, std::string(4096, 'n'));
        const std::string report = written ? "succeeded" : written.error();
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_EQ(report, "Could not write " + target.string() + ": File too large");
    EXPECT_EQ(test::read_file(target), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFile, FailedRenameLeavesNoTemporaryFile) {
    fs::create_directory(target);
    test::write_file(target / "inside", "x");
    const Status written = write_file_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not replace " + target.string() + ": Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFile, TakenTemporaryNameIsSkipped) {
    test::write_file(dir / ".tmpAAAAAA", "someone else's");
    std::vector<std::string> draws = {"AAAAAA", "BBBBBB"};
    std::size_t next = 0;
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.random_suffix = [&] { return draws.at(next++); };
    const Status written = detail::write_file_atomically(target, "mine", steps);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::read_file(target), "mine");
    EXPECT_EQ(test::read_file(dir / ".tmpAAAAAA"), "someone else's");
}

TEST_F(AtomicFile, GivesUpAfterTooManyTakenNames) {
    test::write_file(dir / ".tmpAAAAAA", "");
    int draws = 0;
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.random_suffix = [&] {
        ++draws;
        return std::string("AAAAAA");
    };
    const Status written = detail::write_file_atomically(target, "mine", steps);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "too many temporary files exist");
    EXPECT_EQ(draws, 65536);
    EXPECT_FALSE(fs::exists(target));
}

// What a descriptor handed to the sync step is, seen at the moment it is flushed.
struct Synced {
    std::string name;     // the file or folder it is open on
    bool folder = false;
    std::string content;  // of a file: what it holds
    std::string target;   // what the target holds meanwhile
};

TEST_F(AtomicFile, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    test::write_file(target, "old");
    std::vector<Synced> synced;
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.sync = [&](int fd) {
        Synced s;
        const fs::path open_on = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        s.name = open_on.filename().string();
        s.folder = fs::is_directory(open_on);
        if (!s.folder) s.content = test::read_file(open_on);
        s.target = test::read_file(target);
        synced.push_back(s);
        return ::fsync(fd);
    };
    ASSERT_TRUE(detail::write_file_atomically(target, "new", steps));
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].name.substr(0, 4), ".tmp");
    EXPECT_FALSE(synced[0].folder);
    EXPECT_EQ(synced[0].content, "new");
    EXPECT_EQ(synced[0].target, "old");
    EXPECT_EQ(synced[1].name, dir.path().filename().string());
    EXPECT_TRUE(synced[1].folder);
    EXPECT_EQ(synced[1].target, "new");
}

TEST_F(AtomicFile, AFailedFlushKeepsTheOldContentAndSaysSo) {
    test::write_file(target, "old");
    detail::AtomicWriteSteps steps = detail::system_write_steps();
    steps.sync = [](int) {
        errno = EIO;
        return -1;
    };
    const Status written = detail::write_file_atomically(target, "new", steps);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not flush " + target.string() + ": Input/output error");
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace yurn
