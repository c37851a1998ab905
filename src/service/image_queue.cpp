#include "service/image_queue.hpp"

#include <pthread.h>

#include <atomic>
#include <utility>
#include <variant>

#include "util/fatal.hpp"

namespace yurn {
namespace {

constexpr std::size_t kImageThreadStack = 2 * 1024 * 1024;

struct LaneContext {
    Receiver<ImageQueueEntry> queue;
    HttpClient client;
    ServiceUrl origin;
    Sender<ApiEvent> events;
    ImageJobRunner runner;
    std::shared_ptr<const std::atomic<bool>> stopping;
};

void* run_lane(void* argument) {
    std::unique_ptr<LaneContext> lane(static_cast<LaneContext*>(argument));
    while (auto entry = lane->queue.recv()) {
        // Jobs still waiting when the worker ends have nobody to answer to.
        if (lane->stopping->load()) break;
        ImageJobResult result = lane->runner(lane->client, lane->origin, *entry);
        lane->events.send(ApiEvent{std::move(result)});
    }
    return nullptr;
}

}  // namespace

struct ImageQueues::Lane {
    std::optional<Sender<ImageQueueEntry>> queue;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    pthread_t thread{};
    bool running = false;

    void start(std::size_t capacity, const HttpClientOptions& client_options, const ServiceUrl& origin,
               const Sender<ApiEvent>& events, const ImageJobRunner& runner) {
        auto [sender, receiver] = make_channel<ImageQueueEntry>(capacity);
        queue.emplace(std::move(sender));
        // Without a client or a thread the receiver goes away here, which closes the queue: every
        // offer is then refused as busy rather than left unanswered.
        auto client = HttpClient::make(client_options);
        if (!client.ok()) return;
        auto context = std::make_unique<LaneContext>(
            LaneContext{std::move(receiver), std::move(client).value(), origin, events, runner, stopping});

        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        pthread_attr_setstacksize(&attributes, kImageThreadStack);
        const int created = pthread_create(&thread, &attributes, &run_lane, context.get());
        pthread_attr_destroy(&attributes);
        if (created != 0) return;
        context.release();  // the thread owns it now
        running = true;
    }

    void stop() {
        stopping->store(true);
        if (queue) queue->close();
    }

    void join() {
        if (running) pthread_join(thread, nullptr);
        running = false;
    }
};

ImageQueues::ImageQueues() : sends_(std::make_unique<Lane>()), loads_(std::make_unique<Lane>()) {}

ImageQueues::~ImageQueues() {
    sends_->stop();
    loads_->stop();
    sends_->join();
    loads_->join();
}

std::unique_ptr<ImageQueues> ImageQueues::start(const HttpClientOptions& client_options, const ServiceUrl& origin,
                                                const Sender<ApiEvent>& events, ImageJobRunner runner) {
    if (!runner) fatal("image queues started without a job runner");
    std::unique_ptr<ImageQueues> queues(new ImageQueues());
    queues->sends_->start(kImageSendQueueCapacity, client_options, origin, events, runner);
    queues->loads_->start(kImageLoadQueueCapacity, client_options, origin, events, runner);
    return queues;
}

TrySend ImageQueues::offer(ImageQueueEntry entry) {
    Lane& lane = entry.job.is_send() ? *sends_ : *loads_;
    if (!lane.queue) return TrySend::Closed;
    return lane.queue->try_send(std::move(entry));
}

ImageJobResult image_job_failed(const ImageJob& job, std::string_view sentence) {
    if (const auto* send = std::get_if<ImageSend>(&job.job))
        return ImageJobResult{ImageSent{send->image_id, std::string(sentence), send->generation}};
    const auto& load = std::get<ImageLoad>(job.job);
    return ImageJobResult{ImageLoadFailed{load.key, load.generation, std::string(sentence)}};
}

ImageJobResult image_transfer_unavailable(HttpClient&, const ServiceUrl&, const ImageQueueEntry& entry) {
    return image_job_failed(entry.job,
                            entry.job.is_send() ? kImageSendingUnavailableText : kImageAccessUnavailableText);
}

std::optional<ImageJobResult> handle_image_job(WorkerSession& worker, ImageQueues& queues, ImageJob job) {
    const bool send = job.is_send();
    // The sign-out flag first: after sign-out was asked for, not even a renewal goes out.
    if (worker.sign_out_requested.load() || !worker.session)
        return image_job_failed(job, send ? kSignInBeforeSendingImageText : kImageAccessUnavailableText);
    if (!renew_before_use(worker))
        return image_job_failed(job, send ? kSignInAgainBeforeSendingImageText : kImageAccessUnavailableText);

    // Made now: a refused offer does not hand the job back.
    ImageJobResult busy = image_job_failed(job, kImageQueueBusyText);
    if (queues.offer(ImageQueueEntry{worker.session->token, std::move(job)}) == TrySend::Sent) return std::nullopt;
    return busy;
}

}  // namespace yurn
