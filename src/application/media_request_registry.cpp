#include "application/media_request_registry.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

namespace yurn {

namespace {

// The waiting side looks at the clock at least this often, so that a clock that does not move
// with real time (tests) still ends the wait soon after its deadline.
constexpr std::chrono::milliseconds clock_check_interval{20};

void forget(detail::MediaRequestShared& shared, std::uint64_t id) {
    std::lock_guard lock(shared.mutex);
    shared.waiters.erase(id);
}

}  // namespace

MediaRequestRegistry::MediaRequestRegistry(Sender<MediaRequest> queue, std::uint64_t base)
    : shared_(std::make_shared<detail::MediaRequestShared>(std::move(queue), base)) {}

std::size_t MediaRequestRegistry::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waiters.size();
}

MediaRequestRegistry new_media_request_registry(Sender<MediaRequest> queue, std::uint64_t base) {
    return MediaRequestRegistry(std::move(queue), base);
}

void complete_media_request(const MediaRequestRegistry& registry, std::uint64_t id, MediaReply reply) {
    std::shared_ptr<detail::MediaReplyWaiter> waiter;
    {
        std::lock_guard lock(registry.shared_->mutex);
        auto entry = registry.shared_->waiters.find(id);
        if (entry == registry.shared_->waiters.end()) return;
        waiter = std::move(entry->second);
        registry.shared_->waiters.erase(entry);
    }
    {
        std::lock_guard lock(waiter->mutex);
        waiter->reply = std::move(reply);
    }
    waiter->ready.notify_all();
}

std::optional<MediaReply> media_request(const MediaRequestRegistry& registry, MediaRequest request,
                                        const Clock& clock) {
    detail::MediaRequestShared& shared = *registry.shared_;
    const std::uint64_t id = shared.next_id.fetch_add(1);
    request.id = id;
    auto waiter = std::make_shared<detail::MediaReplyWaiter>();
    {
        std::lock_guard lock(shared.mutex);
        shared.waiters.emplace(id, waiter);
    }
    const auto deadline = clock.now() + media_request_timeout;
    if (!shared.queue.send(std::move(request))) {
        forget(shared, id);
        return std::nullopt;
    }
    std::unique_lock lock(waiter->mutex);
    while (!waiter->reply) {
        const auto now = clock.now();
        if (now >= deadline) {
            lock.unlock();
            forget(shared, id);
            // A reply that came in between the last look and forgetting still counts.
            lock.lock();
            return std::move(waiter->reply);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        waiter->ready.wait_for(lock, std::min(left + std::chrono::milliseconds(1), clock_check_interval));
    }
    return std::move(waiter->reply);
}

}  // namespace yurn
