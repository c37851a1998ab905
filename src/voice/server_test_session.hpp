#pragma once
// One server audio test run off the interface thread: the create request, the run's own audio
// worker, the task, the local clean-up, and the confirmed deletion of the server-side test; and
// the stop thread that repeats that deletion for a run that has already ended.

#include <memory>
#include <string>

#include "application/server_audio_test.hpp"
#include "voice/server_test_task.hpp"

namespace yurn::voice {

inline constexpr std::chrono::seconds server_test_cleanup_limit{30};
inline constexpr std::chrono::seconds server_test_delete_pause{2};
inline constexpr std::chrono::seconds server_test_close_limit{2};

inline constexpr std::string_view server_test_cleanup_piece = " Local audio off; confirming server cleanup\u2026";
inline constexpr std::string_view server_test_confirmed_piece = " \u00b7 Server cleanup confirmed.";
inline constexpr std::string_view server_test_unconfirmed_text =
    "Local audio off. Server cleanup not confirmed; press Stop test to retry.";

// One run, from its cancellation check to its clean-up; runs on the test thread.
void server_test_session(const ServerTestEnvironment& environment, const ServerTestRunInputs& inputs);

// Deletes the server-side test and waits for the service to confirm it, for at most 30 seconds
// of attempts.
void finish_server_test(const ServerTestEnvironment& environment, const MediaRequestRegistry& requests,
                        ServerTestShared& shared, const std::string& intent_id);

// The bodies of the test thread and the stop thread: each clears `busy` on every way out.
void run_server_test_runtime(const ServerTestEnvironment& environment, ServerTestRunInputs inputs);
void run_server_test_stop_runtime(const ServerTestEnvironment& environment, ServerTestStopInputs inputs);

// Detached threads with 2 MiB stacks over the environment.
ServerTestThreads server_test_threads(std::shared_ptr<const ServerTestEnvironment> environment);

}  // namespace yurn::voice
