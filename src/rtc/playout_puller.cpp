#include "rtc/playout_puller.hpp"

#include <pthread.h>

#include <algorithm>

namespace yurn::rtc {

namespace {

struct SteadyPullClock : PullClock {
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const bool& stop) override {
        wake.wait_until(lock, deadline, [&] { return stop; });
    }
};

// How far `t` lies after the nearest instant of the 10 ms grid through `on_grid`, in [-5 ms, 5 ms).
std::chrono::nanoseconds ahead_of_grid(PullClock::time_point t, PullClock::time_point on_grid) {
    const std::chrono::nanoseconds period = kPullPeriod, half = period / 2;
    auto d = (t - on_grid) % period;  // keeps the sign of the difference
    if (d >= half) d -= period;
    if (d < -half) d += period;
    return d;
}

}  // namespace

std::shared_ptr<PullClock> steady_pull_clock() { return std::make_shared<SteadyPullClock>(); }

PlayoutPuller::PlayoutPuller(std::function<void()> pull, std::shared_ptr<PullClock> clock, Beat beat)
    : pull_(std::move(pull)), clock_(std::move(clock)), beat_(std::move(beat)) {}

PlayoutPuller::~PlayoutPuller() { stop(); }

void PlayoutPuller::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void PlayoutPuller::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        thread.swap(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

bool PlayoutPuller::running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stop_;
}

void PlayoutPuller::run() {
    pthread_setname_np(pthread_self(), "yurn-rtc-pull");
    auto next = clock_->now() + kPullPeriod;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        clock_->wait_until(lock, wake_, next, stop_);
        if (stop_) break;
        lock.unlock();
        pull_();
        pulls_.fetch_add(1);
        lock.lock();
        next += kPullPeriod;
        const auto now = clock_->now();
        if (now > next + kPullResync) next = now + kPullPeriod;
        if (const auto mixed = beat_ ? beat_() : std::nullopt)
            next -= std::clamp<std::chrono::nanoseconds>(ahead_of_grid(next, *mixed - kPullLead), -kPullSlew, kPullSlew);
    }
}

}  // namespace yurn::rtc
