#pragma once
// ServerAudioTest: the application's handle of the server audio test. Start and stop run on the
// interface thread and never wait: the run itself lives on a short-lived test thread, and the
// retry of a server-side clean-up after a run on a short-lived stop thread. Both report only
// through the shared status, which the interface copies on its poll tick.
//
// The run counter is the run generation: each start takes the value after its own increment as
// its run id, stop moves it on, and the end of a run moves it from the run id to the next value
// only if it still holds the run id. A test or stop thread exists only while `busy` is set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "application/media_request_registry.hpp"

namespace yurn {

inline constexpr std::string_view server_test_idle_text = "Use headphones. Server test stops after 20 seconds.";
inline constexpr std::string_view server_test_starting_text = "Starting private server audio test\u2026";

struct ServerAudioTestStatus {
    std::string text{server_test_idle_text};
    // The server-side test that still has to be deleted.
    std::optional<std::string> intent_id;
    float level = 0.0f;  // the test microphone, linear
    // Something of a test may not have been released; never cleared once set.
    bool cleanup_unconfirmed = false;
    // A test is starting, running or not yet released.
    bool active = false;
    // Audio returned by the server is arriving; the Test page shows it as success.
    bool receiving = false;

    bool operator==(const ServerAudioTestStatus&) const = default;
};

// Silences a run's audio without waiting (the audio side of the running test).
class TestAudioSilencer {
public:
    virtual ~TestAudioSilencer() = default;
    virtual void stop_test_audio() = 0;
};

// What the handle, the test thread, the test's tasks and the stop thread share.
struct ServerTestShared {
    mutable std::mutex status_mutex;
    ServerAudioTestStatus status;
    // Shared as a pointer: the run's audio worker takes it as its generation counters.
    std::shared_ptr<std::atomic<std::uint64_t>> run_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex audio_mutex;  // never held together with status_mutex
    std::shared_ptr<TestAudioSilencer> running_audio;
    std::atomic<bool> busy{false};

    template <class F>
    void write(F&& change) {
        std::lock_guard lock(status_mutex);
        change(status);
    }
};

// A copy of the status taken under its lock.
ServerAudioTestStatus server_audio_test_status_of(const ServerTestShared& shared);

// What one run's test thread is handed.
struct ServerTestRunInputs {
    MediaRequestRegistry requests;
    std::string yurn_id;
    std::string input_key;
    std::string output_key;
    std::uint64_t run_id = 0;
    std::shared_ptr<ServerTestShared> shared;
};

// What the stop thread is handed: the test that is still to be deleted.
struct ServerTestStopInputs {
    MediaRequestRegistry requests;
    std::string intent_id;
    std::shared_ptr<ServerTestShared> shared;
};

// Starts the detached test and stop threads; each clears `busy` when it ends, whatever happens.
struct ServerTestThreads {
    std::function<void(ServerTestRunInputs)> start_run;
    std::function<void(ServerTestStopInputs)> start_stop;
};

class ServerAudioTest {
public:
    // A handle whose starts are refused (no threads to run a test on).
    ServerAudioTest();
    ServerAudioTest(MediaRequestRegistry requests, ServerTestThreads threads);

    // The test's media requests; answers are routed back to it by id.
    MediaRequestRegistry requests;
    std::shared_ptr<ServerTestShared> shared = std::make_shared<ServerTestShared>();

private:
    friend void start_server_audio_test(ServerAudioTest&, std::string, std::string, std::string);
    friend void stop_server_audio_test(ServerAudioTest&);
    friend void close_server_audio_test(ServerAudioTest&);
    friend bool server_audio_test_settled(const ServerAudioTest&);

    std::shared_ptr<const ServerTestThreads> threads_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    // The last copy of the handle to go stops the test.
    std::shared_ptr<void> stop_on_drop_;
};

// A refused start does nothing at all: while closing, while a test is active, or while a test or
// stop thread still runs.
void start_server_audio_test(ServerAudioTest& test, std::string yurn_id, std::string input_key,
                             std::string output_key);
// Ends the current run, or retries the server-side clean-up of a finished one. Safe at any time.
void stop_server_audio_test(ServerAudioTest& test);
ServerAudioTestStatus server_audio_test_status(const ServerAudioTest& test);
// The close sequence: the first call stops the test, later calls do nothing.
void close_server_audio_test(ServerAudioTest& test);
// Closing, no thread left, no audio held, nothing active, nothing to delete, nothing unconfirmed.
bool server_audio_test_settled(const ServerAudioTest& test);

// A test is starting or running: read fresh, so that a guard never rests on a tick-old copy.
inline bool server_audio_test_running(const ServerAudioTest& test) {
    return test.shared->busy.load() || server_audio_test_status(test).active;
}

}  // namespace yurn
