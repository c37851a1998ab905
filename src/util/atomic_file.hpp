#pragma once
// Replacing a file in one step, so readers and crashes see either the old or the new content.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace yurn {

// Writes bytes to a private temporary file (mode 0600) beside the target, flushes it to disk and
// renames it over the target. Missing parent folders are created with mode 0700. A bare file name
// is written in the current folder; the empty path or a root fails with "Invalid settings path".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

namespace detail {
// As above, with the 6 characters after ".tmp" drawn by random_suffix (tests provide collisions).
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const std::function<std::string()>& random_suffix);
}  // namespace detail

}  // namespace yurn
