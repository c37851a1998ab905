#include "shell/trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/crash_trace.hpp"
#include "util/version.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;

// The writer whose lock this thread holds, so that a failure inside a write does not wait for
// a lock that can never come free.
thread_local const TraceWriter* t_writing = nullptr;

class WritingMark {
public:
    explicit WritingMark(const TraceWriter* writer) { t_writing = writer; }
    ~WritingMark() { t_writing = nullptr; }
    WritingMark(const WritingMark&) = delete;
    WritingMark& operator=(const WritingMark&) = delete;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool is_trace_file_name(std::string_view name) {
    constexpr std::string_view prefix = "session-";
    constexpr std::string_view suffix = ".log";
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Like create_directories, but every folder it makes is private to the user.
bool make_private_folders(const fs::path& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const fs::path parent = folder.parent_path();
    if (parent != folder && !make_private_folders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Set once by start_trace and never freed: lines may still be written while the process ends.
std::atomic<TraceWriter*> g_writer{nullptr};
std::once_flag g_writer_once;

TraceWriter* process_writer() { return g_writer.load(std::memory_order_acquire); }

}  // namespace

std::string format_trace_line(std::int64_t unix_ms, std::string_view label) {
    const std::string cut = truncate_chars(label, kTraceLabelChars);
    std::string line = std::to_string(std::max<std::int64_t>(unix_ms, 0));
    line.reserve(line.size() + kVersion.size() + cut.size() + 4);
    line += " v";
    line += kVersion;
    line += ' ';
    line += cut;
    line += '\n';
    return line;
}

TraceWriter::TraceWriter(fs::path destination, const Clock& clock)
    : destination_(std::move(destination)), clock_(clock) {}

void TraceWriter::write(std::string_view label) {
    if (t_writing == this) return;
    std::lock_guard guard(lock_);
    WritingMark mark(this);
    append_locked(label);
}

bool TraceWriter::write_within(std::string_view label, std::chrono::milliseconds wait) {
    if (t_writing == this) return false;
    std::unique_lock guard(lock_, std::defer_lock);
    if (!guard.try_lock_for(wait)) return false;
    WritingMark mark(this);
    append_locked(label);
    return true;
}

void TraceWriter::hold_for_exit(std::chrono::milliseconds wait) {
    if (t_writing == this) return;
    (void)lock_.try_lock_for(wait);  // never released: the process is ending
}

void TraceWriter::append_locked(std::string_view label) {
    // An unknown size (usually: no file yet) does not stop the line.
    struct stat st {};
    if (::stat(destination_.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kTraceSizeCap)
        return;
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, format_trace_line(clock_.unix_ms(), label));
    ::close(fd);
}

bool start_trace(const fs::path& data_folder) {
    const fs::path folder = data_folder / "diagnostics";
    if (!make_private_folders(folder)) return false;
    const fs::path path = folder / ("session-" + std::to_string(::getpid()) + ".log");
    prune_trace_files(folder);
    std::call_once(g_writer_once, [&] {
        g_writer.store(new TraceWriter(path, system_clock()), std::memory_order_release);
    });
    trace_event("app.start");
    install_panic_trace_hook();
    return true;
}

void trace_event(std::string_view label) {
    if (TraceWriter* writer = process_writer()) writer->write(label);
}

bool trace_event_within(std::string_view label, std::chrono::milliseconds wait) {
    TraceWriter* writer = process_writer();
    return writer && writer->write_within(label, wait);
}

void finish_trace(std::chrono::milliseconds wait) {
    if (TraceWriter* writer = process_writer()) writer->hold_for_exit(wait);
}

void prune_trace_files(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;

    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_trace_file_name(it->path().filename().native())) continue;
        // symlink_status: a link is never a candidate, whatever it points at.
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
        const auto modified = it->last_write_time(entry_ec);
        if (entry_ec) continue;
        candidates.emplace_back(modified, it->path());
    }
    if (candidates.size() <= kKeptTraceFiles) return;

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t excess = candidates.size() - kKeptTraceFiles;
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code remove_ec;
        fs::remove(candidates[i].second, remove_ec);
    }
}

fs::path trace_destination() {
    const TraceWriter* writer = process_writer();
    return writer ? writer->destination() : fs::path{};
}

}  // namespace yurn
