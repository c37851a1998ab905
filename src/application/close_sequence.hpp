#pragma once
// The orderly end of the program: the first close request stops every media activity, the main
// window stays on the closing screen while the remote clean-up runs, and the program exits once
// everything has reported its clean-up done, or after the close deadline.

#include <chrono>
#include <functional>
#include <string_view>

#include "application/app_message.hpp"
#include "application/app_state.hpp"
#include "toolkit/runtime.hpp"

namespace yurn {

inline constexpr std::chrono::seconds close_deadline{15};
inline constexpr std::string_view close_deadline_line =
    "Yurn close deadline reached; remote media cleanup is unconfirmed.\n";

// Where the close sequence writes its one diagnostic line; standard error in the program.
using ErrorWriter = std::function<void(std::string_view)>;

// Starts the close once: records `close_started_at`, asks every media activity to stop and
// returns the task that closes the detached screen window, if one is open. A second call does
// nothing and returns no task.
ui::Task begin_close(AppState& state, Instant now);

// The four clean-up confirmations, in the order they are tested.
bool voice_cleanup_done(const AppState& state);
bool screen_cleanup_done(const AppState& state);
bool server_test_cleanup_done(const AppState& state);
bool device_checks_cleanup_done(const AppState& state);
bool close_cleanup_done(const AppState& state);

// The update while closing: only poll ticks and close requests of secondary windows do anything.
ui::Task closing_update(AppState& state, const AppMessage& message, Instant now, const ErrorWriter& write_error);

}  // namespace yurn
