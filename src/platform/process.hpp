#pragma once
// Starting programs and waiting for processes, without a shell in between.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace yurn {

enum class ProcessWait { Exited, NoSuchProcess, TimedOut, Failed };

// Waits for any process (not only our children) to end, at most `timeout`. A pid that is not a
// valid process id gives Failed.
ProcessWait wait_for_process(std::int64_t pid, std::chrono::milliseconds timeout);

// Every child starts with default signal actions, an empty signal mask and no descriptor of ours
// open above standard error.

// Runs `program` (argv[0] is its path, then `args`, each one argument) and waits for it. Gives its
// exit code, or 128 + the signal number when a signal ended it.
Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` with standard input from /dev/null and gives its process id; the caller reaps
// it. A program named without a slash is looked up on PATH.
Result<std::int64_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts `program` in a session of its own with standard input from /dev/null, and lets it run.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace yurn
