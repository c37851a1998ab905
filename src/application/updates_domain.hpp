#pragma once
// The updates domain: one updater job at a time, the status sentence, retries of a failed check,
// and an Update click that downloads and then installs.

#include <chrono>
#include <memory>

#include "application/payloads.hpp"
#include "updater/update_worker.hpp"

namespace yurn {

// A failed check is tried again this long after it, at most this many times in a row.
inline constexpr std::chrono::seconds update_retry_delay{30};
inline constexpr std::uint8_t update_check_retries = 3;

// The real updater's jobs with this configuration.
std::shared_ptr<const UpdateJobs> updater_jobs(UpdaterConfig config);

}  // namespace yurn
