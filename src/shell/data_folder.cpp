#include "shell/data_folder.hpp"

#include <cstdlib>
#include <mutex>

namespace yurn {

std::filesystem::path data_dir() {
    if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local) / "Yurn";
    if (const char* xdg = std::getenv("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "yurn";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".local/share" / "yurn";
}

// There is no earlier data folder location to move from, so there is nothing to migrate and no
// notice to give.
DataFolder prepare_data_dir() { return DataFolder{data_dir(), {}}; }

const DataFolder& data_folder() {
    static std::once_flag once;
    static DataFolder folder;
    std::call_once(once, [] { folder = prepare_data_dir(); });
    return folder;
}

Result<std::filesystem::path> crash_dump_dir() {
    if (const char* local = std::getenv("LOCALAPPDATA")) return std::filesystem::path(local) / "Yurn/diagnostics/dumps";
    // Elsewhere the dumps sit in the data folder's diagnostics, as the trace does.
    const std::filesystem::path data = data_dir();
    if (!data.is_absolute()) return fail("Local data folder is unavailable.");
    return data / "diagnostics" / "dumps";
}

}  // namespace yurn
