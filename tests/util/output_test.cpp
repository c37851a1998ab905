#include "util/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

namespace yurn {
namespace {

// Points fd at a replacement for the scope of one call, then puts the original back.
void with_fd_replaced(int fd, int replacement, const std::function<void()>& body) {
    const int saved = ::dup(fd);
    ASSERT_GE(saved, 0);
    if (replacement >= 0) ::dup2(replacement, fd);
    else ::close(fd);
    body();
    ::dup2(saved, fd);
    ::close(saved);
}

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(Output, WritesEverything) {
    const std::string text(60000, 'z');  // close to a pipe's capacity, several writes may be needed
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::fcntl(p[1], F_SETPIPE_SZ, 1 << 16);
        with_fd_replaced(fd, p[1], [&] { fd == STDOUT_FILENO ? write_stdout(text) : write_stderr(text); });
        ::close(p[1]);
        EXPECT_EQ(drain(p[0]), text);
        ::close(p[0]);
    }
}

TEST(Output, ClosedPipeIsIgnored) {
    ignore_sigpipe();
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    errno = 0;
    with_fd_replaced(STDOUT_FILENO, p[1], [] { write_stdout("nobody reads this\n"); });
    EXPECT_EQ(errno, 0);
    ::close(p[1]);
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(Output, MissingHandleIsIgnoredAndLeavesErrnoAndTheHandleAlone) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        with_fd_replaced(fd, -1, [fd] {
            // A caller reporting its own errno keeps it, although the write failed with EBADF.
            errno = ENOENT;
            fd == STDOUT_FILENO ? write_stdout("nowhere\n") : write_stderr("nowhere\n");
            EXPECT_EQ(errno, ENOENT) << fd;
            // Nothing was opened in the missing handle's place.
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
        });
    }
}

}  // namespace
}  // namespace yurn
