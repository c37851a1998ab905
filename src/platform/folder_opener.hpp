#pragma once
// Showing a folder in the desktop's file manager.

#include <filesystem>

#include "util/result.hpp"

namespace yurn {

// Opens the absolute folder `folder` with xdg-open, the path as its one argument and no shell in
// between; the opener is not waited for. Fails when the path is not absolute or the opener cannot
// start.
Status open_folder(const std::filesystem::path& folder);

}  // namespace yurn
