#include "audio/microphone_audience.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace yurn {

MicrophoneAudience::MicrophoneAudience() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MicrophoneAudience::~MicrophoneAudience() {
    if (fd_ >= 0) close(fd_);
}

void MicrophoneAudience::set_heard(bool heard) {
    // The flag is stored before the descriptor is written, and the layer drains the descriptor
    // before it reads the flag: it never misses the last change.
    if (heard_.exchange(heard) == heard || fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void MicrophoneAudience::drain() {
    if (fd_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace yurn
