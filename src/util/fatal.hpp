#pragma once
// The one exit for broken invariants: report through the installed handler, then abort.

#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace yurn {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 lacks std::source_location; the builtins give the same two facts.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        SourceLocation where;
        where.file_ = file;
        where.line_ = line;
        return where;
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

struct FatalInfo {
    std::string_view file;
    unsigned line;
    std::string_view message;
};

using FatalHandler = void (*)(const FatalInfo&);

// Installs a handler run before the abort and returns the previous one. nullptr restores the
// default, which writes "fatal error: <message> at <file>:<line>" to stderr.
FatalHandler set_fatal_handler(FatalHandler handler);

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

}  // namespace yurn
