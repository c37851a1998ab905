#pragma once
// A connection to the audio server on a mainloop that the calling thread runs itself: its
// callbacks run inside run_for and wait, on that thread, so they need no lock. For the
// application listing and the application capture; the device streams use threaded loops.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace yurn {

class PulseLoop {
public:
    PulseLoop() = default;
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;
    ~PulseLoop();

    // Connects within 5 s; the no-host sentence otherwise. Gives up early, with the same
    // sentence, once `cancelled` says so (asked every 20 ms).
    Status open(const char* client_name, const std::function<bool()>& cancelled = {});

    pa_context* context() const { return context_; }
    bool good() const;
    std::string error_text() const;

    // Runs until the operation ends; false when it failed, the connection broke first, or the
    // server left it unanswered for 5 s.
    bool wait(pa_operation* operation);
    // Waits at most `timeout` for the server, then runs whatever became due without waiting
    // again. False when the connection is broken.
    bool run_for(std::chrono::microseconds timeout);

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace yurn
