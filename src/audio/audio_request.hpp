#pragma once
// The one awaited request to an audio worker: Open, answered or given up after a deadline.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "audio/audio_worker.hpp"

namespace yurn {

inline constexpr std::chrono::seconds kAudioRequestDeadline{8};

// Clears the active flag of each unwanted stream at once, sends Open and waits for its reply or
// the deadline (a reply that is ready wins over an expired deadline). On the deadline the request
// is cancelled, input_active cleared, the worker stopped when the output was not wanted, and the
// text names the stage the request (or the worker, while the request waited) was in.
boost::asio::awaitable<Status> request_audio_worker(std::uint64_t expected_owner, std::uint64_t expected_setup,
                                                    AudioWorker& worker, bool input, bool output,
                                                    std::chrono::steady_clock::duration deadline = kAudioRequestDeadline);

// "Audio operation timed out while " and the request's stage; for a request not yet begun, also
// the stage of the operation the worker is serving.
std::string audio_timeout_text(const AudioOperation& operation, CurrentOperation& current);

}  // namespace yurn
