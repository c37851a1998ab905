#pragma once
// The switch of the program's own crash reports. Linux has no system setting that makes full
// dumps of one program: what this switch controls is the report that the fatal-error hook writes
// (location and stack) into the dump folder, kept to the newest few.
//
// The setting is a small file in the dump folder. It is changed only when it is absent or marked
// as written by this program; one that someone else wrote is left alone.

#include <filesystem>
#include <string_view>

namespace yurn {

// Outcomes of the switch.
inline constexpr int kCrashSetupDone = 0;
inline constexpr int kCrashSetupForeign = 10;      // a setting exists that this program did not write
inline constexpr int kCrashSetupFailed = 11;       // the setting could not be written or removed
inline constexpr int kCrashSetupNotApproved = 12;  // the system refused to let the setting change

inline constexpr std::string_view kCrashReportSettingName = "crash-report-setting";
inline constexpr std::string_view kCrashReportOwnerLine = "YurnDiagnosticOwner=1";
// Reports beyond the newest this many are removed.
inline constexpr std::size_t kCrashReportsKept = 3;

// Turns the reports into the existing `dump_folder` on (enable) or off; gives one of the codes.
int switch_crash_reports(const std::filesystem::path& dump_folder, bool enable);

// Whether the folder's setting is this program's and on.
bool crash_reports_enabled(const std::filesystem::path& dump_folder);

// Removes all but the newest kCrashReportsKept reports ("crash-*.txt") of the folder.
void prune_crash_reports(const std::filesystem::path& dump_folder);

}  // namespace yurn
