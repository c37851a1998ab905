#include "audio/audio_task.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yurn {

namespace asio = boost::asio;

struct AudioTask::State {
    explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), done(executor) {}

    asio::strand<asio::any_io_executor> strand;
    // Emitted only on the strand, where the task runs.
    asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
    // Closed when the task finishes; waiters see the close.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

void AudioTask::abort() const {
    if (!state_ || state_->finished.load()) return;
    asio::post(state_->strand, [state = state_] {
        if (!state->finished.load()) state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool AudioTask::finished() const { return !state_ || state_->finished.load(); }

asio::awaitable<void> AudioTask::wait() const {
    if (finished()) co_return;
    const auto state = state_;
    (void)co_await state->done.async_receive(asio::as_tuple(asio::use_awaitable));
}

AudioTask spawn_audio_task(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    AudioTask task;
    task.state_ = std::make_shared<AudioTask::State>(executor);
    auto& state = *task.state_;
    asio::co_spawn(state.strand, std::move(body),
                   asio::bind_cancellation_slot(state.signal.slot(), [state = task.state_](std::exception_ptr) {
                       // A fault or an abort ends the task like a return: nobody awaits its result.
                       state->finished.store(true);
                       state->done.close();
                   }));
    return task;
}

}  // namespace yurn
