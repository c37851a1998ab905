#pragma once
// Blocking channels between plain threads: many senders, one receiver, bounded or unbounded.
// The channel closes when the last sender goes away or either side calls close(); values already
// queued are still delivered to the receiver before it sees the close.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace yurn {

enum class TrySend { Sent, Full, Closed };

enum class RecvStatus { Value, Empty, Timeout, Closed };

template <class T>
struct RecvResult {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;  // set exactly when status is Value

    bool has_value() const { return status == RecvStatus::Value; }
    explicit operator bool() const { return has_value(); }
};

template <class T>
struct ChannelPair;

// An unset capacity means unbounded; a bounded channel holds at least one value.
template <class T>
ChannelPair<T> make_channel(std::optional<std::size_t> capacity = std::nullopt);

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::optional<std::size_t> cap)
        : capacity(cap ? std::optional<std::size_t>(std::max<std::size_t>(*cap, 1)) : std::nullopt) {}

    bool full() const { return capacity && queue.size() >= *capacity; }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        readable.notify_all();
        writable.notify_all();
    }

    std::mutex mutex;
    std::condition_variable readable;  // a value arrived or the channel closed
    std::condition_variable writable;  // room appeared or the channel closed
    std::deque<T> queue;
    const std::optional<std::size_t> capacity;
    std::size_t senders = 1;
    bool closed = false;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Blocks while a bounded channel is full; false once the channel is closed.
    bool send(T value) {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            state_->writable.wait(lock, [&] { return state_->closed || !state_->full(); });
            if (state_->closed) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return true;
    }

    TrySend try_send(T value) {
        if (!state_) return TrySend::Closed;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return TrySend::Closed;
            if (state_->full()) return TrySend::Full;
            state_->queue.push_back(std::move(value));
        }
        state_->readable.notify_one();
        return TrySend::Sent;
    }

    void close() {
        if (state_) state_->close();
    }

private:
    friend ChannelPair<T> make_channel<T>(std::optional<std::size_t>);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->close();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Blocks until a value arrives; nullopt once the channel is closed and drained.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return state_->closed || !state_->queue.empty(); });
        if (state_->queue.empty()) return std::nullopt;
        return pop(lock);
    }

    template <class Rep, class Period>
    RecvResult<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    template <class Clock, class Duration>
    RecvResult<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        state_->readable.wait_until(lock, deadline, [&] { return state_->closed || !state_->queue.empty(); });
        if (!state_->queue.empty()) return {RecvStatus::Value, pop(lock)};
        return {state_->closed ? RecvStatus::Closed : RecvStatus::Timeout, std::nullopt};
    }

    RecvResult<T> try_recv() {
        if (!state_) return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(state_->mutex);
        if (!state_->queue.empty()) return {RecvStatus::Value, pop(lock)};
        return {state_->closed ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    }

    void close() {
        if (state_) state_->close();
    }

private:
    friend ChannelPair<T> make_channel<T>(std::optional<std::size_t>);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // With the receiver gone nobody will read: senders stop at once and queued values are dropped
    // now rather than when the last sender goes.
    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            dropped.swap(state_->queue);
        }
        state_->readable.notify_all();
        state_->writable.notify_all();
        state_.reset();
    }

    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct ChannelPair {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
ChannelPair<T> make_channel(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return ChannelPair<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace yurn
