#pragma once
// Pairs the media API answers that come back through the application with the session threads
// that wait for them. Every request takes an id from its owner's range; the waiting side
// registers a one-shot waiter under that id, and the interface thread completes it when the
// answer with that id arrives.

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "service/api_messages.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"

namespace yurn {

// Request id ranges. Voice ids stay below the screen base; the owners' counters never come near
// the next range, so an id names its owner.
inline constexpr std::uint64_t screen_media_request_base = std::uint64_t{1} << 61;
inline constexpr std::uint64_t application_media_request_base = std::uint64_t{1} << 62;
inline constexpr std::uint64_t server_test_media_request_base = std::uint64_t{1} << 63;

inline constexpr std::chrono::seconds media_request_timeout{8};

enum class MediaReplyRoute : std::uint8_t { Voice, Screen, Application, ServerTest };

// Bit 61 first, then the top bit, then the application's range; everything else is voice.
constexpr MediaReplyRoute media_reply_route(std::uint64_t id) {
    if (id & screen_media_request_base) return MediaReplyRoute::Screen;
    if (id & server_test_media_request_base) return MediaReplyRoute::ServerTest;
    if (id >= application_media_request_base) return MediaReplyRoute::Application;
    return MediaReplyRoute::Voice;
}

namespace detail {

// Delivers at most one reply; a reply for a requester that stopped listening is kept by nobody.
struct MediaReplyWaiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<MediaReply> reply;
};

struct MediaRequestShared {
    MediaRequestShared(Sender<MediaRequest> q, std::uint64_t base) : queue(std::move(q)), next_id(base) {}

    Sender<MediaRequest> queue;
    std::mutex mutex;  // guards `waiters` only; never held while waiting or delivering
    std::map<std::uint64_t, std::shared_ptr<MediaReplyWaiter>> waiters;
    std::atomic<std::uint64_t> next_id;
};

}  // namespace detail

// A handle; copies share the queue, the waiters and the counter.
class MediaRequestRegistry {
public:
    MediaRequestRegistry(Sender<MediaRequest> queue, std::uint64_t base);

    // How many requests wait for their answer.
    std::size_t waiting() const;

private:
    friend void complete_media_request(const MediaRequestRegistry& registry, std::uint64_t id, MediaReply reply);
    friend std::optional<MediaReply> media_request(const MediaRequestRegistry& registry, MediaRequest request,
                                                   const Clock& clock);

    std::shared_ptr<detail::MediaRequestShared> shared_;
};

MediaRequestRegistry new_media_request_registry(Sender<MediaRequest> queue, std::uint64_t base);

// Hands the reply to the requester waiting under `id`; an id nobody waits for (never
// registered, answered already, or given up) drops the reply.
void complete_media_request(const MediaRequestRegistry& registry, std::uint64_t id, MediaReply reply);

// Numbers the request, queues it and waits for its answer until `clock` has moved 8 seconds on.
// Nothing when the deadline passes or the queue is closed. Blocks: session threads only.
std::optional<MediaReply> media_request(const MediaRequestRegistry& registry, MediaRequest request,
                                        const Clock& clock = system_clock());

}  // namespace yurn
