// Standard stream writes with write(2): no buffering to flush, every error dropped.

#include "util/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace yurn {
namespace {

void write_all(int fd, std::string_view text) {
    const int saved_errno = errno;  // callers may be reporting an errno of their own
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    errno = saved_errno;
}

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace yurn
