// The update helper course run end to end in its own process: a signed ticket, a parent process to
// wait for, a script installer and a client script that records its restart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

extern char** environ;

namespace yurn {
namespace {

using test::read_file;

struct Outcome {
    int status = -1;
    std::string err;
};

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& err_file = {}) {
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!err_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The restarted client runs detached; give it a generous bound to leave its mark.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path) && !read_file(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class UpdateHelper : public ::testing::Test {
protected:
    test::TempDir dir;
    test::SigningKey key;
    test::ScopedEnv key_env{"YURN_TEST_UPDATE_KEY", key.public_key_base64()};

    Outcome run_helper(const std::filesystem::path& ticket) {
        const auto err = dir / "stderr.txt";
        pid_t pid = spawn({YURN_UPDATE_HELPER_PROBE, "--apply-update-ticket", ticket.string()}, err);
        Outcome outcome;
        outcome.status = wait_status(pid);
        outcome.err = read_file(err);
        return outcome;
    }
};

const char* kRecordingInstaller =
    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installer-args.txt\"\n"
    "printf 'installed' > \"$(dirname \"$0\")/../../installed.txt\"";

TEST_F(UpdateHelper, WaitsForTheParentInstallsAndRestarts) {
    pid_t parent = spawn({"/bin/sleep", "60"});
    auto staged = test::stage_update(key, dir.path(), static_cast<std::uint32_t>(parent), kRecordingInstaller);

    const auto err = dir / "stderr.txt";
    pid_t helper = spawn({YURN_UPDATE_HELPER_PROBE, "--apply-update-ticket", staged.ticket.string()}, err);
    // Nothing is installed while the old client runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(dir / "installed.txt"));
    kill(parent, SIGKILL);
    wait_status(parent);

    EXPECT_EQ(wait_status(helper), 0);
    EXPECT_EQ(read_file(err), "");
    EXPECT_EQ(read_file(staged.staging / "installer-args.txt"), "/S\n/D=" + staged.install.string() + "\n");
    ASSERT_TRUE(wait_for_file(staged.install / "restarted.txt"));
    EXPECT_EQ(read_file(staged.install / "restarted.txt"), "started 0\n");
    EXPECT_FALSE(std::filesystem::exists(staged.updates / "last-error.txt"));
}

TEST_F(UpdateHelper, AnAlreadyExitedParentIsNoReasonToStop) {
    pid_t parent = spawn({"/bin/true"});
    wait_status(parent);
    auto staged = test::stage_update(key, dir.path(), static_cast<std::uint32_t>(parent), kRecordingInstaller);
    EXPECT_EQ(run_helper(staged.ticket).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "installed.txt"));
    EXPECT_TRUE(wait_for_file(staged.install / "restarted.txt"));
}

TEST_F(UpdateHelper, EachFailureIsReportedKeptAndTheOldClientComesBack) {
    struct Case {
        const char* name;
        std::function<void(test::StagedUpdate&)> prepare;
        const char* failure;
        bool restarts;
    } cases[] = {
        {"ticket missing", [](auto& s) { std::filesystem::remove(s.ticket); }, "Update ticket is missing", false},
        {"parent unknown", [&](auto& s) { s = test::stage_update(key, s.updates.parent_path(), 0, "exit 0"); },
         "Could not wait for the running Yurn process", true},
        {"package changed",
         [](auto& s) { test::write_executable(s.payload, "echo tampered; exit 0"); },
         "Update package size mismatch", true},
        {"installer fails",
         [&](auto& s) { s = test::stage_update(key, s.updates.parent_path(), 1u << 30, "exit 2"); },
         "Yurn setup failed; existing settings are preserved", true},
        {"installer cannot run",
         [](auto& s) { std::filesystem::permissions(s.payload, std::filesystem::perms::owner_read); },
         "Could not run Yurn setup", true},
        {"client cannot restart", [](auto& s) { std::filesystem::remove(s.executable); },
         "Updated Yurn could not restart", false},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        // A pid far above pid_max names no process: the helper goes straight on.
        auto staged = test::stage_update(key, root.path(), 1u << 30, "exit 0");
        c.prepare(staged);
        auto outcome = run_helper(staged.ticket);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, std::string("Yurn update failed: ") + c.failure + "\n") << c.name;
        EXPECT_EQ(read_file(staged.updates / "last-error.txt"), c.failure) << c.name;
        if (c.restarts) {
            EXPECT_TRUE(wait_for_file(staged.install / "restarted.txt")) << c.name;
        }
    }
}

TEST_F(UpdateHelper, GivesUpWhenTheParentOutlivesTheWait) {
    test::ScopedEnv wait{"YURN_TEST_PARENT_WAIT_MS", "50"};
    pid_t parent = spawn({"/bin/sleep", "60"});
    auto staged = test::stage_update(key, dir.path(), static_cast<std::uint32_t>(parent), kRecordingInstaller);
    auto outcome = run_helper(staged.ticket);
    kill(parent, SIGKILL);
    wait_status(parent);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Yurn update failed: Yurn is still running; update cancelled\n");
    EXPECT_EQ(read_file(staged.updates / "last-error.txt"), "Yurn is still running; update cancelled");
    EXPECT_FALSE(std::filesystem::exists(dir / "installed.txt"));
}

TEST_F(UpdateHelper, ATicketWithoutACacheFolderStillFailsCleanly) {
    auto outcome = run_helper("ticket.json");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Yurn update failed: Update ticket is missing\n");
}

}  // namespace
}  // namespace yurn
