#include "audio/output_rest.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

namespace yurn {

OutputRest::OutputRest() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

OutputRest::~OutputRest() {
    if (fd_ >= 0) close(fd_);
}

void OutputRest::wake() {
    // The add comes before the look at the flag, and the callback sets the flag before it looks
    // at the count again (both sequentially consistent): either the callback sees this wake and
    // does not rest, or this sees the rest and ends it.
    wakes_.fetch_add(1);
    if (!resting_.load() || !resting_.exchange(false)) return;
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter (never reached) still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool OutputRest::rest_unless_woken_since(std::uint64_t seen) {
    resting_.store(true);
    if (wakes_.load() == seen) return true;
    resting_.store(false);
    return false;
}

void OutputRest::drain() {
    if (fd_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace yurn
