// Fatal error path. Kept free of allocation-heavy work: it may run with the heap in a bad state.

#include "util/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace yurn {
namespace {

void write_all_to_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void default_handler(const FatalInfo& info) {
    std::string line = "fatal error: ";
    line += info.message;
    line += " at ";
    line += info.file;
    line += ':';
    line += std::to_string(info.line);
    line += '\n';
    write_all_to_stderr(line);
}

std::atomic<FatalHandler> g_handler{&default_handler};

}  // namespace

FatalHandler set_fatal_handler(FatalHandler handler) {
    return g_handler.exchange(handler ? handler : &default_handler);
}

void fatal(std::string_view message, SourceLocation where) {
    const FatalInfo info{where.file_name(), static_cast<unsigned>(where.line()), message};
    g_handler.load()(info);
    std::abort();
}

}  // namespace yurn
