#include <mutex>
#include <utility>

#include "audio/audio_request.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace yurn {
namespace {

namespace asio = boost::asio;

// What reaches the requester: the reply, the reply dropped unanswered, or the deadline.
enum class Outcome { Reply, Gone, Deadline };
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome, Status)>;

// The worker's way to the requester's channel. The requester detaches it when it stops waiting,
// so the channel never outlives the runtime it belongs to, however long the worker keeps the reply.
struct ReplySlot {
    std::mutex mutex;
    std::shared_ptr<OutcomeChannel> channel;
};

class ChannelReply final : public AudioReply {
public:
    explicit ChannelReply(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    ~ChannelReply() override {
        if (!sent_) deliver(Outcome::Gone, Status{});
    }
    void send(Status result) override {
        if (sent_) return;
        sent_ = true;
        deliver(Outcome::Reply, std::move(result));
    }

private:
    void deliver(Outcome outcome, Status result) {
        std::lock_guard lock(slot_->mutex);
        if (slot_->channel) slot_->channel->try_send(boost::system::error_code{}, outcome, std::move(result));
    }

    std::shared_ptr<ReplySlot> slot_;
    bool sent_ = false;
};

struct DetachOnExit {
    ~DetachOnExit() {
        std::lock_guard lock(slot->mutex);
        slot->channel.reset();
    }
    std::shared_ptr<ReplySlot> slot;
};

}  // namespace

asio::awaitable<Status> request_audio_worker(std::uint64_t expected_owner, std::uint64_t expected_setup,
                                             AudioWorker& worker, bool input, bool output,
                                             std::chrono::steady_clock::duration deadline) {
    if (!input) worker.input_active->exchange(false);
    if (!output) worker.output_active->exchange(false);
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<OutcomeChannel>(executor, 3);
    auto slot = std::make_shared<ReplySlot>();
    slot->channel = channel;
    DetachOnExit detach{slot};
    auto operation = std::make_shared<AudioOperation>();

    AudioWorkerRequest request = audio_request(AudioWorkerRequest::Kind::Open);
    request.input_wanted = input;
    request.output_wanted = output;
    request.expected_worker = worker.worker_generation->load();
    request.expected_owner = expected_owner;
    request.expected_setup = expected_setup;
    request.reply = std::make_unique<ChannelReply>(slot);
    request.operation = operation;
    if (!worker.send(std::move(request))) co_return fail(std::string(kWorkerUnavailableText));

    asio::steady_timer timer(executor, deadline);
    timer.async_wait([channel](boost::system::error_code ec) {
        if (!ec) channel->try_send(boost::system::error_code{}, Outcome::Deadline, Status{});
    });
    auto [ec, outcome, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    if (ec) co_return fail(std::string(kWorkerUnavailableText));
    if (outcome == Outcome::Deadline) {
        // A reply queued at the same moment wins.
        std::optional<std::pair<Outcome, Status>> late;
        channel->try_receive([&](boost::system::error_code, Outcome o, Status s) { late.emplace(o, std::move(s)); });
        if (late) {
            outcome = late->first;
            result = std::move(late->second);
        }
    }
    if (outcome == Outcome::Reply) co_return result;
    if (outcome == Outcome::Gone) co_return fail(std::string(kWorkerUnavailableText));

    operation->cancelled.exchange(true);
    worker.input_active->exchange(false);
    if (!output) {
        worker.output_active->exchange(false);
        worker.stop();
    }
    co_return fail(audio_timeout_text(*operation, *worker.current_operation));
}

std::string audio_timeout_text(const AudioOperation& operation, CurrentOperation& current) {
    const std::uint8_t stage = operation.stage.load();
    std::string text = "Audio operation timed out while " + std::string(audio_stage_text(stage));
    if (stage == 0) {
        std::lock_guard lock(current.mutex);
        if (current.operation) text += "; worker is " + std::string(audio_stage_text(current.operation->stage.load()));
    }
    return text;
}

}  // namespace yurn
