#pragma once
// The 10 ms heartbeat of remote audio. The WebRTC library decodes remote audio only when its
// audio device asks for the next block to play; we open no device (devices are the audio
// engine's), so this thread asks instead, every 10 ms on a grid, and the mixed block is thrown
// away: each remote track's own sink has already received its frames by then. The grid follows
// the beat of the output that mixes those frames, a little ahead of it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace yurn::rtc {

inline constexpr std::chrono::milliseconds kPullPeriod{10};
// A pass later than this behind the grid (a stalled machine) starts a new grid instead of
// pulling the missed blocks in a burst.
inline constexpr std::chrono::milliseconds kPullResync{100};
// With a beat to follow (when the output last mixed a block), the pulls move towards sitting this
// long before it, by at most kPullSlew a pass, so that the grid settles without a jump and a
// stray beat moves it little.
inline constexpr std::chrono::milliseconds kPullLead{3};
inline constexpr std::chrono::microseconds kPullSlew{500};

class PullClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~PullClock() = default;
    virtual time_point now() = 0;
    // Waits until the deadline or until `wake` is notified with `stop` set; the puller holds
    // `lock` on `mutex`.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                            const bool& stop) = 0;
};

std::shared_ptr<PullClock> steady_pull_clock();

class PlayoutPuller {
public:
    using Beat = std::function<std::optional<PullClock::time_point>()>;
    // `beat`, when given and when it answers, is the latest instant the audio output mixed a block.
    explicit PlayoutPuller(std::function<void()> pull, std::shared_ptr<PullClock> clock = steady_pull_clock(),
                           Beat beat = {});
    ~PlayoutPuller();
    PlayoutPuller(const PlayoutPuller&) = delete;
    PlayoutPuller& operator=(const PlayoutPuller&) = delete;

    void start();  // idempotent
    void stop();   // waits for the thread; never call it from inside `pull`
    bool running() const;
    std::uint64_t pulls() const { return pulls_.load(); }

private:
    void run();

    const std::function<void()> pull_;
    const std::shared_ptr<PullClock> clock_;
    const Beat beat_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    std::atomic<std::uint64_t> pulls_{0};
};

}  // namespace yurn::rtc
