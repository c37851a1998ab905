#include "platform/folder_opener.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/process.hpp"

namespace yurn {

Status open_folder(const std::filesystem::path& folder) {
    // An absolute path cannot be mistaken for an option of the opener.
    if (!folder.is_absolute()) return fail("Only a full folder path can be opened.");
    auto started = spawn_child("xdg-open", {folder.string()});
    if (!started) return fail(started.error());
    // The opener may run as long as the file manager it starts; it is reaped whenever it ends.
    std::thread([pid = static_cast<pid_t>(*started)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace yurn
