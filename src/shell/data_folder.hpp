#pragma once
// Where the client keeps a user's files, fixed once per process.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace yurn {

struct DataFolder {
    std::filesystem::path path;
    // Shown once at start when not empty.
    std::string startup_notice;
};

// LOCALAPPDATA/"Yurn", else XDG_DATA_HOME/"yurn", else HOME/".local/share"/"yurn"; a variable set
// to the empty value counts as present (and gives a relative folder).
std::filesystem::path data_dir();

// Builds the record from the current environment. Creates nothing.
DataFolder prepare_data_dir();

// The process-wide record: prepare_data_dir on the first request, the same record ever after.
const DataFolder& data_folder();

// LOCALAPPDATA/"Yurn/diagnostics/dumps", else data_dir()/"diagnostics/dumps" when that is a full
// path; read anew on each call; creates nothing.
Result<std::filesystem::path> crash_dump_dir();

}  // namespace yurn
