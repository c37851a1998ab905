#pragma once
// The queue behind every stream the room client hands out: room events, remote audio frames and
// remote video frames. One producer side (the client's threads) and one consumer.
//
// Callers on an async runtime never block on it: they set a waker, which runs on the producer's
// thread whenever a value arrives or the queue ends, and then take values with try_recv. Plain
// threads may wait with recv_for instead.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace yurn::rtc {

template <class T>
class MediaQueue {
public:
    // An unset capacity means unbounded. A full bounded queue drops its oldest value to make room,
    // so a slow consumer sees the newest media rather than an ever older backlog.
    explicit MediaQueue(std::optional<std::size_t> capacity = std::nullopt)
        : capacity_(capacity ? std::optional<std::size_t>(*capacity == 0 ? 1 : *capacity) : std::nullopt) {}

    MediaQueue(const MediaQueue&) = delete;
    MediaQueue& operator=(const MediaQueue&) = delete;

    // False once the queue has ended.
    bool push(T value) {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return false;
            if (capacity_ && queue_.size() >= *capacity_) {
                queue_.pop_front();
                ++dropped_;
            }
            queue_.push_back(std::move(value));
            waker = waker_;
        }
        ready_.notify_one();
        if (waker) waker();
        return true;
    }

    // After the end the consumer still receives what is queued, then nothing.
    void end() {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            waker = waker_;
        }
        ready_.notify_all();
        if (waker) waker();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Waits up to `timeout` for a value; nothing when the time passed or the queue has ended.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || ended_; });
        return pop_locked();
    }

    // True when the queue has ended and everything in it has been taken.
    bool finished() const {
        std::lock_guard lock(mutex_);
        return ended_ && queue_.empty();
    }

    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    // Values dropped because the consumer was too slow.
    std::uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

    // The waker runs on whichever thread pushes or ends; it must not call back into this queue's
    // push or end. It runs once at once when values are already waiting or the queue has ended.
    void set_waker(std::function<void()> waker) {
        bool pending;
        {
            std::lock_guard lock(mutex_);
            waker_ = waker;
            pending = !queue_.empty() || ended_;
        }
        if (pending && waker) waker();
    }

private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    const std::optional<std::size_t> capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    std::function<void()> waker_;
    std::uint64_t dropped_ = 0;
    bool ended_ = false;
};

}  // namespace yurn::rtc
