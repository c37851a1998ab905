#include "platform/crash_reports.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "util/atomic_file.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

enum class Setting { Absent, Ours, Foreign, Unreadable };

// The setting is a few short lines; a larger file is not ours.
constexpr std::uintmax_t kMaxSettingBytes = 4096;

Setting read_setting(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Setting::Unreadable;
    if (!fs::exists(status)) return Setting::Absent;
    if (!fs::is_regular_file(status) || fs::file_size(file, ec) > kMaxSettingBytes || ec) return Setting::Foreign;
    std::ifstream in(file);
    if (!in) return Setting::Unreadable;
    std::string first;
    std::getline(in, first);
    return first == kCrashReportOwnerLine ? Setting::Ours : Setting::Foreign;
}

}  // namespace

int switch_crash_reports(const fs::path& dump_folder, bool enable) {
    const fs::path file = dump_folder / std::string(kCrashReportSettingName);
    switch (read_setting(file)) {
        case Setting::Foreign: return kCrashSetupForeign;
        case Setting::Unreadable: return kCrashSetupFailed;
        case Setting::Absent:
        case Setting::Ours: break;
    }
    if (enable) {
        // The owner mark comes first, so a setting left half-written is still ours to change.
        const std::string content = std::string(kCrashReportOwnerLine) + "\nReports=on\nReportCount=" +
                                    std::to_string(kCrashReportsKept) + "\n";
        if (!write_file_atomically(file, content)) return kCrashSetupFailed;
        prune_crash_reports(dump_folder);
        return kCrashSetupDone;
    }
    std::error_code ec;
    fs::remove(file, ec);
    return ec ? kCrashSetupFailed : kCrashSetupDone;
}

bool crash_reports_enabled(const fs::path& dump_folder) {
    return read_setting(dump_folder / std::string(kCrashReportSettingName)) == Setting::Ours;
}

void prune_crash_reports(const fs::path& dump_folder) {
    std::vector<fs::path> reports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dump_folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("crash-") && name.ends_with(".txt") && entry.is_regular_file(ec)) reports.push_back(entry.path());
    }
    if (reports.size() <= kCrashReportsKept) return;
    // Names carry the time in milliseconds, zero-padded: the names sort as the reports were made.
    std::sort(reports.begin(), reports.end());
    for (std::size_t i = 0; i + kCrashReportsKept < reports.size(); ++i) fs::remove(reports[i], ec);
}

}  // namespace yurn
