#pragma once
// The crash-dump setting of the diagnostics page: the platform's switch of the program's own crash
// reports, its outcome as one sentence, and the one-shot job that runs it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace yurn {

struct CrashDumpResult {
    bool ok = false;
    std::string text;

    bool operator==(const CrashDumpResult&) const = default;
};

inline constexpr std::string_view kCrashDumpsEnabledText =
    "Crash reports enabled for Yurn. Reports stay local in the dump folder; nothing is uploaded.";
inline constexpr std::string_view kCrashDumpsDisabledText =
    "Yurn crash reports turned off. Existing reports are kept.";
inline constexpr std::string_view kCrashDumpsForeignText =
    "Crash report setup left unchanged: another tool already configured Yurn's crash report setting.";
inline constexpr std::string_view kCrashDumpsFailedText =
    "Crash report setup failed. No crash report collection was confirmed.";
inline constexpr std::string_view kCrashDumpsNotApprovedText =
    "Crash report setup was cancelled or approval was unavailable.";
inline constexpr std::string_view kCrashDumpFolderFailedText = "Could not create the crash dump folder.";
inline constexpr std::string_view kCrashDumpWorkerStoppedText = "Crash dump setup worker stopped.";

// The sentence of a switch outcome (platform/crash_reports.hpp).
CrashDumpResult crash_setup_result(bool enable, int code);

// Creates the dump folder when missing, switches the reports and, on success, makes the running
// program's fatal-error hook follow the new setting at once.
CrashDumpResult configure_crash_dumps(const Result<std::filesystem::path>& dump_folder, bool enable);
// The same for crash_dump_dir().
CrashDumpResult configure_crash_dumps(bool enable);

// Runs `body` on a new thread with a 2 MiB stack and waits for its one answer; a thread that ends
// without answering gives "Crash dump setup worker stopped.". Failing to start a thread is fatal.
CrashDumpResult crash_dump_worker(std::function<CrashDumpResult()> body);

// At start: the hook writes reports into the dump folder when its setting is on.
void apply_crash_report_setting();

}  // namespace yurn
