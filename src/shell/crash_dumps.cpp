#include "shell/crash_dumps.hpp"

#include "platform/crash_reports.hpp"
#include "shell/crash_trace.hpp"
#include "shell/data_folder.hpp"
#include "util/job_runner.hpp"

namespace yurn {

namespace fs = std::filesystem;

CrashDumpResult crash_setup_result(bool enable, int code) {
    switch (code) {
        case kCrashSetupDone:
            return {true, std::string(enable ? kCrashDumpsEnabledText : kCrashDumpsDisabledText)};
        case kCrashSetupForeign: return {false, std::string(kCrashDumpsForeignText)};
        case kCrashSetupNotApproved: return {false, std::string(kCrashDumpsNotApprovedText)};
        default: return {false, std::string(kCrashDumpsFailedText)};
    }
}

CrashDumpResult configure_crash_dumps(const Result<fs::path>& dump_folder, bool enable) {
    if (!dump_folder) return {false, dump_folder.error()};
    std::error_code ec;
    fs::create_directories(*dump_folder, ec);
    if (ec || !fs::is_directory(*dump_folder, ec)) return {false, std::string(kCrashDumpFolderFailedText)};
    CrashDumpResult result = crash_setup_result(enable, switch_crash_reports(*dump_folder, enable));
    if (result.ok) set_crash_report_folder(enable ? *dump_folder : fs::path{});
    return result;
}

CrashDumpResult configure_crash_dumps(bool enable) { return configure_crash_dumps(crash_dump_dir(), enable); }

CrashDumpResult crash_dump_worker(std::function<CrashDumpResult()> body) {
    std::optional<CrashDumpResult> answer =
        run_one_shot_job<CrashDumpResult>([body = std::move(body)] { return std::optional(body()); });
    if (answer) return std::move(*answer);
    return {false, std::string(kCrashDumpWorkerStoppedText)};
}

void apply_crash_report_setting() {
    auto folder = crash_dump_dir();
    if (!folder || !crash_reports_enabled(*folder)) return;
    prune_crash_reports(*folder);
    set_crash_report_folder(*folder);
}

}  // namespace yurn
