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

// Periodic waits on one grid of the steady clock: a loop with period P wakes at the multiples of P
// since the clock's epoch. Loops whose periods divide one another (50, 100 and 500 ms) then wake at
// the same instants, where an idle process otherwise woke once for each loop at its own phase.
// The first multiple of `period` strictly after `now`: a loop that woke at its deadline, however
// late, gets the deadline one period on, and one that woke early gets the same deadline again. A
// period that is not positive gives `now`.
std::chrono::steady_clock::time_point next_on_grid(std::chrono::steady_clock::time_point now,
                                                   std::chrono::steady_clock::duration period);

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
