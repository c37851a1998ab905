#pragma once
// The process entry: chooses one of the four courses (update helper, device list, smoke test,
// windowed client) from the command line.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device_list.hpp"
#include "shell/update_helper.hpp"
#include "util/result.hpp"

namespace yurn {

struct EntryEnvironment {
    AudioDeviceQueries* audio = nullptr;  // the system's when null
    std::string update_key;               // the built-in release key when empty
    std::chrono::milliseconds parent_wait = kParentWait;
    // The windowed course; returns the process status. Absent in tests of the other courses.
    std::function<int()> run_windowed;
};

enum class Course { UpdateHelper, EndAtOnce, AudioList, SmokeTest, Windowed };

// The course the arguments (program path first) ask for, decided once at start.
Course choose_course(const std::vector<std::string>& args);

int run_main(const std::vector<std::string>& args, const EntryEnvironment& environment);

// The result that `--audio-list` prints.
Result<Snapshot> build_device_snapshot(AudioDeviceQueries& audio);

// Printed forms of the two printing modes.
std::string format_snapshot_result(const Result<Snapshot>& result);
std::string format_smoke_result(const Status& result);

}  // namespace yurn
