#pragma once
// The diagnostics trace: one small text file per run in "<data folder>/diagnostics", one line per
// milestone, written by whichever thread calls trace_event. Writing never fails visibly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace yurn {

// A file larger than this receives no more lines; the check comes before each write.
inline constexpr std::uintmax_t kTraceSizeCap = 262'144;
// Labels are cut to this many Unicode scalar values.
inline constexpr std::size_t kTraceLabelChars = 32'000;
// Earlier trace files that survive the pruning at start.
inline constexpr std::size_t kKeptTraceFiles = 7;

// "<unix ms, 0 before 1970> v<version> <label cut>\n".
std::string format_trace_line(std::int64_t unix_ms, std::string_view label);

// The mechanics of one trace file: size check, open-append-close per line, all under the lock.
class TraceWriter {
public:
    TraceWriter(std::filesystem::path destination, const Clock& clock);
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    const std::filesystem::path& destination() const { return destination_; }

    // Waits for the lock as long as it takes.
    void write(std::string_view label);
    // For the failing path: gives up (the line is lost) when the lock is not free within `wait`,
    // or at once when this thread already holds it. Returns whether the line was handed over.
    bool write_within(std::string_view label, std::chrono::milliseconds wait);

    // For the end of the process: waits up to `wait` for a line being written to be complete, then
    // keeps the lock, so that no line is cut off by the exit. Later lines are not written.
    void hold_for_exit(std::chrono::milliseconds wait);

private:
    void append_locked(std::string_view label);

    std::filesystem::path destination_;
    const Clock& clock_;
    std::timed_mutex lock_;
};

// Creates "<data_folder>/diagnostics" (with missing ancestors, owner-only), prunes old trace
// files, makes "session-<pid>.log" there the process-wide destination (the first setting wins),
// writes "app.start" and installs the fatal-error hook. Returns false, leaving trace and hook off,
// when the folder cannot be created.
bool start_trace(const std::filesystem::path& data_folder);

// Appends one line to the process-wide trace; does nothing before start_trace succeeded.
void trace_event(std::string_view label);

// The fatal-error path's variant of trace_event: never waits longer than `wait` for the lock.
bool trace_event_within(std::string_view label, std::chrono::milliseconds wait);

// Lets a line being written finish (within `wait`) and stops the trace; the process ends next.
void finish_trace(std::chrono::milliseconds wait);

// Deletes all but the kKeptTraceFiles most recently modified "session-<digits>.log" regular files.
void prune_trace_files(const std::filesystem::path& folder);

// The process-wide destination, empty before start_trace succeeded.
std::filesystem::path trace_destination();

}  // namespace yurn
