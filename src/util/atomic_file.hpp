#pragma once
// Replacing a file in one step, so readers and crashes see either the old or the new content.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace yurn {

// Writes bytes to a private temporary file (mode 0600) beside the target, flushes it to disk and
// renames it over the target, then flushes the folder so the rename lasts too. Missing parent
// folders are created with mode 0700. A bare file name is written in the current folder; the empty
// path or a root fails with "Invalid settings path". Failures name their step: "Could not create
// folder", "Could not create a temporary file in", "Could not write", "Could not flush", "Could
// not replace".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Writes all of `bytes` to `fd`, again after interruptions; on failure `error` holds the errno.
bool write_all(int fd, std::string_view bytes, int& error);

namespace detail {
// The steps that tests replace: the 6 characters after ".tmp" (to provide collisions) and the
// flush of a descriptor, the file's and then the folder's (0, or -1 with errno set, as fsync).
struct AtomicWriteSteps {
    std::function<std::string()> random_suffix;
    std::function<int(int fd)> sync;
};
AtomicWriteSteps system_write_steps();

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteSteps& steps);
}  // namespace detail

}  // namespace yurn
