#include "shell/crash_trace.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include <boost/stacktrace.hpp>

#include "shell/trace.hpp"
#include "util/fatal.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

// The failing path never waits longer than this for the trace lock.
constexpr auto kLockWait = 2000ms;
// A fatal signal whose tracing hangs (for example in an allocator that the fault left locked) is
// ended by SIGALRM after this long.
constexpr unsigned kSignalTraceSeconds = 10;
constexpr std::size_t kMaxFrames = 64;

constexpr std::array kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

std::once_flag g_install_once;
std::atomic<FatalHandler> g_previous_fatal{nullptr};
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions{};

// Set by the first failure that reaches the hook, so that fatal() followed by its abort(), or a
// terminate handler that aborts, gives one entry and not two.
std::atomic<bool> g_traced{false};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "signal";
    }
}

// The program's own code, told apart from the system libraries by the object that holds it.
std::atomic<const void*> g_program_base{nullptr};

const void* object_base(const void* address) {
    Dl_info info{};
    return ::dladdr(address, &info) ? info.dli_fbase : nullptr;
}

bool is_this_file(const std::string& file) {
    return std::filesystem::path(file).filename() == std::filesystem::path(__FILE__).filename();
}

struct CapturedStack {
    std::string text;  // one frame per line
    std::string file;  // the innermost frame of the program's own code outside this hook
    unsigned line = 0;
};

CapturedStack capture_stack() {
    CapturedStack captured;
    const boost::stacktrace::stacktrace stack(0, kMaxFrames);
    const void* program = g_program_base.load();
    bool leading = true;
    std::size_t index = 0;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        // Every frame but the innermost holds a return address, which may already belong to the
        // next function when the call was the last instruction (a call to a noreturn function).
        const auto* address = static_cast<const char*>(stack[i].address());
        const boost::stacktrace::frame frame(i == 0 ? address : address - 1);
        std::string file = frame.source_file();
        if (leading && is_this_file(file)) continue;
        leading = false;
        const std::size_t line = file.empty() ? 0 : frame.source_line();
        if (captured.file.empty() && line != 0 && program && object_base(address) == program) {
            captured.file = file;
            captured.line = static_cast<unsigned>(line);
        }
        captured.text += std::to_string(index++);
        captured.text += "# ";
        captured.text += boost::stacktrace::to_string(frame);
        captured.text += '\n';
    }
    if (!captured.text.empty()) captured.text.pop_back();  // the trace line ends it
    return captured;
}

// The report folder as a fixed buffer, so the failing path reads it without taking a lock or
// allocating; a writer marks it unusable while it changes.
constexpr std::size_t kMaxReportFolder = 4096;
char g_report_folder[kMaxReportFolder] = {};
std::atomic<int> g_report_state{0};  // 0 off, 1 on, 2 changing
std::mutex g_report_change;

std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void write_crash_report(std::string_view entry) {
    if (g_report_state.load() != 1) return;
    char name[kMaxReportFolder + 64];
    // Zero-padded milliseconds, so that the names sort as the reports were made.
    const int n = std::snprintf(name, sizeof name, "%s/crash-%015lld-%d.txt", g_report_folder,
                                static_cast<long long>(unix_now_ms()), static_cast<int>(::getpid()));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name) return;
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string_view rest = entry;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (rest.empty()) (void)::write(fd, "\n", 1);
    ::close(fd);
}

// One entry: into the trace, and into a report when the reports are on.
void record_failure(const std::string& entry) {
    trace_event_within(entry, kLockWait);
    write_crash_report(entry);
}

// Terminate handlers and signal handlers get no source location from the language: theirs is the
// innermost frame of the program's own code (not this hook, not a system library) that has a
// source file and line, else `fallback`:0.
void trace_failure(const char* fallback) {
    const CapturedStack stack = capture_stack();
    const bool found = !stack.file.empty();
    record_failure(fatal_trace_label(found ? stack.file : fallback, found ? stack.line : 0, stack.text));
}

void on_fatal(const FatalInfo& info) {
    if (!g_traced.exchange(true)) {
        const CapturedStack stack = capture_stack();
        record_failure(fatal_trace_label(info.file, info.line, stack.text));
    }
    if (FatalHandler previous = g_previous_fatal.load()) previous(info);
}

void on_terminate() {
    if (!g_traced.exchange(true)) trace_failure("terminate");
    // The previous handler (by default the one that prints the exception's what() on standard
    // error) reports the failure; the trace never carries its message.
    if (std::terminate_handler previous = g_previous_terminate.load()) previous();
    std::abort();
}

std::size_t signal_index(int sig) {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        if (kFatalSignals[i] == sig) return i;
    return kFatalSignals.size();
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (!g_traced.exchange(true)) {
        struct sigaction alarm_default {}, previous_alarm {};
        alarm_default.sa_handler = SIG_DFL;
        sigemptyset(&alarm_default.sa_mask);
        ::sigaction(SIGALRM, &alarm_default, &previous_alarm);
        const unsigned previous_alarm_left = ::alarm(kSignalTraceSeconds);
        trace_failure(signal_name(sig));
        ::alarm(previous_alarm_left);
        ::sigaction(SIGALRM, &previous_alarm, nullptr);
    }
    // Hand the signal to whoever had it before: it stays blocked until this handler returns,
    // then arrives under the restored action (for a fault, the instruction would fault again).
    const std::size_t index = signal_index(sig);
    if (index < kFatalSignals.size()) ::sigaction(sig, &g_previous_actions[index], nullptr);
    ::raise(sig);
    errno = saved_errno;
}

// The calling thread's stack may be the one that overflowed; give it a spare one for the handler,
// unless someone (a sanitizer, for one) already did.
void install_alternate_stack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    constexpr std::size_t kSize = 256 * 1024;
    static char* const memory = new char[kSize];
    stack_t spare{};
    spare.ss_sp = memory;
    spare.ss_size = kSize;
    ::sigaltstack(&spare, nullptr);
}

void install() {
    g_program_base.store(object_base(reinterpret_cast<const void*>(&install_panic_trace_hook)));
    g_previous_fatal.store(set_fatal_handler(&on_fatal));
    g_previous_terminate.store(std::set_terminate(&on_terminate));

    install_alternate_stack();
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
}

}  // namespace

std::string fatal_trace_label(std::string_view file, unsigned line, std::string_view stack) {
    std::string label(kFatalTraceLabel);
    label += " location=";
    label += file;
    label += ':';
    label += std::to_string(line);
    label += '\n';
    label += stack;
    return label;
}

void install_panic_trace_hook() { std::call_once(g_install_once, install); }

void set_crash_report_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_report_change);
    g_report_state.store(2);
    const std::string text = folder.string();
    if (text.empty() || text.size() >= kMaxReportFolder) {
        g_report_state.store(0);
        return;
    }
    std::memcpy(g_report_folder, text.c_str(), text.size() + 1);
    g_report_state.store(1);
}

}  // namespace yurn
