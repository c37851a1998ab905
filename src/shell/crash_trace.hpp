#pragma once
// The fatal-error hook: copies the location and stack of every fatal error into the trace before
// the previous handling runs. It covers yurn::fatal, std::terminate (uncaught exceptions) and the
// fatal signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL. One failure gives one entry.

#include <filesystem>
#include <string>
#include <string_view>

namespace yurn {

// The fixed first word of every fatal-error entry.
inline constexpr std::string_view kFatalTraceLabel = "app.fatal";

// Where the hook also writes each entry as a crash report "crash-<unix ms>-<pid>.txt" (0600);
// the empty path turns the reports off. Safe from any thread.
void set_crash_report_folder(const std::filesystem::path& folder);

// Installs the hook once per process (later calls do nothing). start_trace calls it.
void install_panic_trace_hook();

// "app.fatal location=<file>:<line>\n<stack>": the label of a fatal-error entry.
std::string fatal_trace_label(std::string_view file, unsigned line, std::string_view stack);

}  // namespace yurn
