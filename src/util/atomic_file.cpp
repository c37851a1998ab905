// Atomic file replacement: temporary file, write, fsync, rename, fsync of the folder.

#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/uuid.hpp"

namespace yurn {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxTakenNames = 65536;

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

Failure<std::string> os_failure(const std::string& what, const fs::path& path, int error) {
    return fail(what + " " + path.string() + ": " + os_error(error));
}

// Creates folder and its missing ancestors, each with mode 0700.
Status make_folders(const fs::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return os_failure("Could not create folder", folder, ENOTDIR);
    }
    if (errno != ENOENT) return os_failure("Could not create folder", folder, errno);
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        Status made = make_folders(parent);
        if (!made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure("Could not create folder", folder, errno);
    return {};
}


// The file is already in place; a folder that cannot be flushed only makes the rename less
// certain to survive a crash, so it is not reported.
void sync_folder(const fs::path& folder, const detail::AtomicWriteSteps& steps) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)steps.sync(fd);
    ::close(fd);
}

}  // namespace

detail::AtomicWriteSteps detail::system_write_steps() {
    return {[] { return random_alphanumeric(6); }, [](int fd) { return ::fsync(fd); }};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    return detail::write_file_atomically(target, bytes, detail::system_write_steps());
}

Status detail::write_file_atomically(const fs::path& target, std::string_view bytes, const AtomicWriteSteps& steps) {
    if (target.empty() || !target.has_filename() || target == target.root_path()) return fail("Invalid settings path");
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");

    Status made = make_folders(parent);
    if (!made) return made;

    fs::path temp;
    int fd = -1;
    for (int taken = 0; fd < 0;) {
        temp = parent / (".tmp" + steps.random_suffix());
        fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EEXIST) return os_failure("Could not create a temporary file in", parent, errno);
        if (++taken == kMaxTakenNames) return fail("too many temporary files exist");
    }

    int error = 0;
    const char* failed_step = nullptr;
    if (!write_all(fd, bytes, error)) {
        failed_step = "Could not write";
    } else if (steps.sync(fd) != 0) {
        error = errno;
        failed_step = "Could not flush";
    }
    if (::close(fd) != 0 && !failed_step && errno != EINTR) {
        error = errno;
        failed_step = "Could not write";
    }
    if (failed_step) {
        ::unlink(temp.c_str());
        return os_failure(failed_step, target, error);
    }

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return os_failure("Could not replace", target, error);
    }
    sync_folder(parent, steps);
    return {};
}

bool write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace yurn
