// The crash-dump setting: the sentence of each outcome, the dump folder, the job runner.

#include "shell/crash_dumps.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/crash_reports.hpp"
#include "support/temp_dir.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

TEST(CrashDumps, EachOutcomeHasItsSentence) {
    const struct {
        bool enable;
        int code;
        bool ok;
        std::string_view text;
    } cases[] = {
        {true, 0, true, kCrashDumpsEnabledText},
        {false, 0, true, kCrashDumpsDisabledText},
        {true, 10, false, kCrashDumpsForeignText},
        {false, 10, false, kCrashDumpsForeignText},
        {true, 11, false, kCrashDumpsFailedText},
        {true, 12, false, kCrashDumpsNotApprovedText},
        {false, 99, false, kCrashDumpsFailedText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crash_setup_result(c.enable, c.code), (CrashDumpResult{c.ok, std::string(c.text)}))
            << c.enable << " " << c.code;
    }
}

TEST(CrashDumps, ConfiguringCreatesTheFolderAndSwitchesTheReports) {
    test::TempDir dir;
    const fs::path dumps = dir / "diagnostics" / "dumps";
    const CrashDumpResult on = configure_crash_dumps(Result<fs::path>(dumps), true);
    EXPECT_EQ(on, (CrashDumpResult{true, std::string(kCrashDumpsEnabledText)}));
    EXPECT_TRUE(crash_reports_enabled(dumps));
    const CrashDumpResult off = configure_crash_dumps(Result<fs::path>(dumps), false);
    EXPECT_EQ(off, (CrashDumpResult{true, std::string(kCrashDumpsDisabledText)}));
    EXPECT_FALSE(crash_reports_enabled(dumps));
}

TEST(CrashDumps, FolderFailuresAreSaid) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    EXPECT_EQ(configure_crash_dumps(Result<fs::path>(dir / "file" / "dumps"), true),
              (CrashDumpResult{false, std::string(kCrashDumpFolderFailedText)}));
    EXPECT_EQ(configure_crash_dumps(Result<fs::path>(fail(std::string("Local data folder is unavailable."))), true),
              (CrashDumpResult{false, "Local data folder is unavailable."}));
}

TEST(CrashDumps, AJobThatEndsWithoutAnsweringIsReported) {
    EXPECT_EQ(crash_dump_worker([] { return CrashDumpResult{true, "done"}; }), (CrashDumpResult{true, "done"}));
    EXPECT_EQ(crash_dump_worker([]() -> CrashDumpResult { throw std::runtime_error("lost"); }),
              (CrashDumpResult{false, std::string(kCrashDumpWorkerStoppedText)}));
}

}  // namespace
}  // namespace yurn
