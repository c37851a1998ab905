#pragma once
// How the windowed program ends: termination signals become the main window's close request, and
// the exit skips static destruction because detached workers may still be running.

#include <functional>

namespace yurn {

// Lets the trace finish its line and flushes the standard streams, then ends the process with
// `status` without running static destructors or atexit handlers: a detached worker may still be
// reading a function-local static (a record schema, say) that they would destroy under it.
[[noreturn]] void end_process(int status);

// SIGTERM, SIGINT and SIGHUP. The handler only writes one byte to a pipe; the first signal calls
// `on_first` once, later, on a watcher thread of its own. A second signal ends the process at
// once with status 128 + the signal. Installs once per process; false when that failed (the
// signals then keep their default action).
bool install_close_signals(std::function<void()> on_first);

}  // namespace yurn
