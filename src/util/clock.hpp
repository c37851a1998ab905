#pragma once
// An injectable clock, so code that waits or stamps times can be tested without real time passing.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace yurn {

class Clock {
public:
    virtual ~Clock();
    // Monotonic time, for measuring intervals.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Whole milliseconds since 1970-01-01 UTC; 0 when the system clock is set earlier.
    virtual std::int64_t unix_ms() const = 0;
};

// The real clock, shared by the whole process.
const Clock& system_clock();

// A clock that moves only when told to; safe to use from several threads.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::int64_t unix_ms = 0);

    std::chrono::steady_clock::time_point now() const override;
    std::int64_t unix_ms() const override;

    // Moves both the monotonic and the wall time forward.
    void advance(std::chrono::steady_clock::duration by);
    // Sets the wall time only, as a system clock adjustment would.
    void set_unix_ms(std::int64_t unix_ms);

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    std::chrono::steady_clock::duration unix_{};  // since 1970, kept fine-grained so small advances add up
};

}  // namespace yurn
