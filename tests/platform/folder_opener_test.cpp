// The folder opener against a stub xdg-open first on PATH (the descriptor probe), and the crash
// report switch's setting file.

#include "platform/folder_opener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/crash_reports.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

class FolderOpenerTest : public testing::Test {
protected:
    FolderOpenerTest() {
        fs::create_symlink(YURN_DESCRIPTOR_PROBE, dir / "xdg-open");
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (dir.path().string() + ":" + saved_path_).c_str(), 1);
        setenv("PROBE_OUT", dir.path().c_str(), 1);
    }
    ~FolderOpenerTest() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("PROBE_OUT");
    }

    // The opener is not waited for: the stub's record appears when it has run.
    std::string recorded_args() const {
        for (int i = 0; i < 1000 && !fs::exists(dir / "args"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(dir / "args") ? test::read_file(dir / "args") : "(none)";
    }

    test::TempDir dir;
    std::string saved_path_;
};

TEST_F(FolderOpenerTest, TheFolderArrivesAsOneArgument) {
    const fs::path folder = dir / "dumps; $(touch x) 'q'";
    fs::create_directories(folder);
    ASSERT_TRUE(open_folder(folder));
    EXPECT_EQ(recorded_args(), folder.string() + '\0');
}

TEST_F(FolderOpenerTest, ARelativePathStartsNothing) {
    const Status refused = open_folder("--help");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Only a full folder path can be opened.");
    EXPECT_FALSE(fs::exists(dir / "args"));
}

TEST(CrashReportSwitch, ChangesOnlyItsOwnSetting) {
    const struct {
        const char* name;
        std::optional<std::string> before;  // the setting file's content, none: absent
        bool enable;
        int code;
        bool on_after;
    } cases[] = {
        {"enable without a setting", std::nullopt, true, kCrashSetupDone, true},
        {"enable over its own", "YurnDiagnosticOwner=1\nReports=on\n", true, kCrashSetupDone, true},
        {"disable its own", "YurnDiagnosticOwner=1\nReports=on\n", false, kCrashSetupDone, false},
        {"disable without a setting", std::nullopt, false, kCrashSetupDone, false},
        {"enable over another's", "Reports=on\n", true, kCrashSetupForeign, false},
        {"disable another's", "Reports=on\nYurnDiagnosticOwner=1\n", false, kCrashSetupForeign, false},
    };
    for (const auto& c : cases) {
        test::TempDir dumps;
        const fs::path setting = dumps / "crash-report-setting";
        if (c.before) test::write_file(setting, *c.before);
        EXPECT_EQ(switch_crash_reports(dumps.path(), c.enable), c.code) << c.name;
        EXPECT_EQ(crash_reports_enabled(dumps.path()), c.on_after) << c.name;
        if (c.code == kCrashSetupForeign) {
            EXPECT_EQ(test::read_file(setting), *c.before) << c.name << ": left alone";
        }
    }
}

TEST(CrashReportSwitch, KeepsTheNewestThreeReports) {
    test::TempDir dumps;
    for (const char* name : {"crash-000000000000005-1.txt", "crash-000000000000001-1.txt", "crash-000000000000004-1.txt",
                             "crash-000000000000002-1.txt", "notes.txt"})
        test::write_file(dumps / name, "x");
    prune_crash_reports(dumps.path());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dumps.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"crash-000000000000002-1.txt", "crash-000000000000004-1.txt",
                                              "crash-000000000000005-1.txt", "notes.txt"}));
}

}  // namespace
}  // namespace yurn
