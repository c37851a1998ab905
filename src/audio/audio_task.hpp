#pragma once
// A task of an owner's async runtime that the owner can ask to stop and wait for: the remote
// playback tasks and the voice capture task.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace yurn {

class AudioTask {
public:
    // A handle of no task: finished, and abort does nothing.
    AudioTask() = default;

    // Asks the task to stop at its next suspension point. Safe from any thread, more than once.
    void abort() const;
    // True once the task's body has returned or thrown (an abort ends it by an exception).
    bool finished() const;
    // Completes once the task has finished; at once when it already has.
    boost::asio::awaitable<void> wait() const;

    struct State;

private:
    friend AudioTask spawn_audio_task(const boost::asio::any_io_executor&, boost::asio::awaitable<void>);
    std::shared_ptr<State> state_;
};

// Starts body on a strand of executor. The task runs until body returns or is aborted.
AudioTask spawn_audio_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

}  // namespace yurn
