#include "shell/data_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

using Value = std::optional<std::string>;

TEST(DataDir, FirstPresentVariableChoosesTheFolder) {
    struct Case {
        Value local_app_data, xdg_data_home, home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"C:\\Users\\user\\AppData\\Local", "/data", "/home/user", fs::path("C:\\Users\\user\\AppData\\Local") / "Yurn"},
        {std::nullopt, "/data", "/home/user", "/data/yurn"},
        {std::nullopt, std::nullopt, "/home/user", "/home/user/.local/share/yurn"},
        {std::nullopt, std::nullopt, std::nullopt, ".local/share/yurn"},
        // Set to the empty value still counts as present, and gives a relative folder.
        {"", "/data", "/home/user", "Yurn"},
        {std::nullopt, "", "/home/user", "yurn"},
        {std::nullopt, std::nullopt, "", ".local/share/yurn"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ScopedEnv local("LOCALAPPDATA", c.local_app_data);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(data_dir(), c.expected) << "case " << i;
        const DataFolder prepared = prepare_data_dir();
        EXPECT_EQ(prepared.path, c.expected) << "case " << i;
        EXPECT_EQ(prepared.startup_notice, "") << "case " << i;
    }
}

TEST(DataDir, PreparingCreatesNothing) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(prepare_data_dir().path, dir / "yurn");
    EXPECT_FALSE(fs::exists(dir / "yurn"));
}

TEST(DataFolderRecord, IsFixedByTheFirstRequest) {
    // The record is process-wide, so the first request happens in a child process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LOCALAPPDATA", "/first", 1);
            const DataFolder& first = data_folder();
            setenv("LOCALAPPDATA", "/second", 1);
            const DataFolder& second = data_folder();
            const bool same = &first == &second && second.path == fs::path("/first") / "Yurn";
            std::exit(same && second.startup_notice.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CrashDumpDir, FollowsLocalAppDataOnEachCall) {
    TempDir dir;
    {
        ScopedEnv local("LOCALAPPDATA", (dir / "one").string());
        const auto dumps = crash_dump_dir();
        ASSERT_TRUE(dumps.ok());
        EXPECT_EQ(*dumps, dir / "one" / "Yurn" / "diagnostics" / "dumps");
    }
    {
        ScopedEnv local("LOCALAPPDATA", (dir / "two").string());
        const auto dumps = crash_dump_dir();
        ASSERT_TRUE(dumps.ok());
        EXPECT_EQ(*dumps, dir / "two" / "Yurn" / "diagnostics" / "dumps");
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is created";
}

TEST(CrashDumpDir, WithoutLocalAppDataSitsInTheDataFolder) {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> folder;  // none: the failure
    } cases[] = {
        {"/data", "/home/ann", "/data/yurn/diagnostics/dumps"},
        {std::nullopt, "/home/ann", "/home/ann/.local/share/yurn/diagnostics/dumps"},
        {"relative", "/home/ann", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dumps = crash_dump_dir();
        if (c.folder) {
            ASSERT_TRUE(dumps.ok()) << *c.folder;
            EXPECT_EQ(*dumps, fs::path(*c.folder));
        } else {
            ASSERT_FALSE(dumps.ok());
            EXPECT_EQ(dumps.error(), "Local data folder is unavailable.");
        }
    }
}

}  // namespace
}  // namespace yurn
