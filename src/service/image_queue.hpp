#pragma once
// The image upload queue: two long-lived image threads, one that sends image messages and one that
// loads images of a Yurn for display, each fed by a bounded queue that the API worker fills without
// waiting, so a large upload or download never stalls the worker's own loop.
//
// The worker checks (and when needed renews) the session, puts the job into its queue beside a copy
// of the access token, and answers only refusals; a queued job is answered by its image thread.
//
//     auto queues = ImageQueues::start(client_options, origin, events, runner);   // worker start
//     if (auto refusal = handle_image_job(worker, queues, std::move(job))) events.send(*refusal);

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/api_messages.hpp"
#include "service/http_client.hpp"
#include "service/media_api.hpp"
#include "service/service_url.hpp"
#include "util/channel.hpp"

namespace yurn {

// One send being sent and one waiting; one load under way and eight waiting.
inline constexpr std::size_t kImageSendQueueCapacity = 1;
inline constexpr std::size_t kImageLoadQueueCapacity = 8;

inline constexpr std::string_view kImageAccessUnavailableText = "Image access unavailable.";
inline constexpr std::string_view kSignInBeforeSendingImageText = "Sign in before sending the image.";
inline constexpr std::string_view kSignInAgainBeforeSendingImageText = "Sign in again before sending the image.";
inline constexpr std::string_view kImageQueueBusyText = "Image queue is busy. Retry shortly.";

// A job as its image thread gets it: the access token valid when it was queued (used even if the
// session is renewed afterwards) and the job itself.
struct ImageQueueEntry {
    std::string token;
    ImageJob job;

    bool operator==(const ImageQueueEntry&) const = default;
};

// Does one job on an image thread with that thread's own client and says how it ended. Runs on
// the image thread; must not throw.
using ImageJobRunner =
    std::function<ImageJobResult(HttpClient& client, const ServiceUrl& origin, const ImageQueueEntry& entry)>;

// Until the image transfers themselves exist: answers every job as failed, a load with
// kImageAccessUnavailableText and a send with kImageSendingUnavailableText.
inline constexpr std::string_view kImageSendingUnavailableText =
    "Image sending is unavailable in this version. Your image is kept.";
ImageJobResult image_transfer_unavailable(HttpClient& client, const ServiceUrl& origin, const ImageQueueEntry& entry);

// The answer to a job that was not queued (or not done), with `sentence` as its failure: ImageSent
// for a send (image id and generation copied), ImageLoadFailed for a load (key and generation).
ImageJobResult image_job_failed(const ImageJob& job, std::string_view sentence);

// The two image threads and the sending ends of their queues. Destroying it closes both queues,
// drops the jobs still waiting, lets a job under way finish (bounded by the client's time-out) and
// joins both threads.
class ImageQueues {
public:
    // Starts the send thread (queue of kImageSendQueueCapacity), then the load thread (queue of
    // kImageLoadQueueCapacity). Each thread gets its own client built from `client_options`, a copy
    // of the origin and of `events`, and sends the runner's result for every job it takes. A thread
    // that cannot start or whose client cannot be built counts as ended: its queue refuses offers.
    static std::unique_ptr<ImageQueues> start(const HttpClientOptions& client_options, const ServiceUrl& origin,
                                              const Sender<ApiEvent>& events, ImageJobRunner runner);

    ~ImageQueues();
    ImageQueues(const ImageQueues&) = delete;
    ImageQueues& operator=(const ImageQueues&) = delete;

    // Puts the entry into the queue of its kind without waiting. Full when the queue holds its
    // capacity, Closed when its thread has ended.
    TrySend offer(ImageQueueEntry entry);

    struct Lane;

private:
    ImageQueues();
    std::unique_ptr<Lane> sends_;
    std::unique_ptr<Lane> loads_;
};

// The worker's handling of one ImageJob command: the refusal to send, or nullopt when the job was
// queued (its image thread answers it). Order: the sign-out flag and no session (the signed-out
// sentences), renewal before use (session_check set and the renewal sentences on failure), then
// the offer ("Image queue is busy. Retry shortly." when full or ended).
std::optional<ImageJobResult> handle_image_job(WorkerSession& worker, ImageQueues& queues, ImageJob job);

}  // namespace yurn
