#pragma once
// Long-lived worker threads: detached, with an explicit stack size.

#include <cstddef>
#include <functional>

#include "util/result.hpp"

namespace yurn {

// Runs `body` on a new detached thread with a stack of `stack_size` bytes. A thread that cannot be
// created gives the system's own error text, and `body` is destroyed without running.
Status start_detached_thread(std::size_t stack_size, std::function<void()> body);

}  // namespace yurn
