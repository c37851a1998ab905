// The real and the manual clock.

#include "util/clock.hpp"

namespace yurn {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::int64_t unix_ms() const override {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::floor<milliseconds>(since_epoch).count();
        return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
    }
};

}  // namespace

Clock::~Clock() = default;

std::chrono::steady_clock::time_point next_on_grid(std::chrono::steady_clock::time_point now,
                                                   std::chrono::steady_clock::duration period) {
    if (period <= std::chrono::steady_clock::duration::zero()) return now;
    const auto since = now.time_since_epoch();
    // Floor division, so a clock that reads before its epoch stays on the same grid.
    auto steps = since / period;
    if (since % period < std::chrono::steady_clock::duration::zero()) --steps;
    return std::chrono::steady_clock::time_point((steps + 1) * period);
}

const Clock& system_clock() {
    // Never destroyed: detached workers may still read the clock while the process exits.
    static const SystemClock* clock = new SystemClock;
    return *clock;
}

ManualClock::ManualClock(std::int64_t unix_ms) : unix_(duration_cast<std::chrono::steady_clock::duration>(milliseconds(unix_ms))) {}

std::chrono::steady_clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t ManualClock::unix_ms() const {
    std::lock_guard lock(mutex_);
    const auto ms = std::chrono::floor<milliseconds>(unix_).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void ManualClock::advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    unix_ += by;
}

void ManualClock::set_unix_ms(std::int64_t unix_ms) {
    std::lock_guard lock(mutex_);
    unix_ = duration_cast<std::chrono::steady_clock::duration>(milliseconds(unix_ms));
}

}  // namespace yurn
