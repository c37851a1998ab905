#include "application/media_request_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "util/clock.hpp"

namespace yurn {
namespace {

using namespace std::chrono_literals;

struct RouteCase {
    std::uint64_t id;
    MediaReplyRoute route;
};

TEST(MediaReplyRoute, TheIdRangeNamesTheRequester) {
    constexpr std::uint64_t b61 = std::uint64_t{1} << 61;
    constexpr std::uint64_t b62 = std::uint64_t{1} << 62;
    constexpr std::uint64_t b63 = std::uint64_t{1} << 63;
    const RouteCase cases[] = {
        {0, MediaReplyRoute::Voice},
        {b61 - 1, MediaReplyRoute::Voice},
        {b61, MediaReplyRoute::Screen},
        {b61 + 1, MediaReplyRoute::Screen},
        {b62, MediaReplyRoute::Application},
        {b63 - 1, MediaReplyRoute::Screen},  // bit 61 is tested first
        {b62 + (b61 - 1), MediaReplyRoute::Application},
        {b63, MediaReplyRoute::ServerTest},
        {b63 + b61, MediaReplyRoute::Screen},
        {b63 + b62, MediaReplyRoute::ServerTest},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(media_reply_route(c.id), c.route);
    }
}

class MediaRequestRegistryTest : public testing::Test {
protected:
    ChannelPair<MediaRequest> queue = make_channel<MediaRequest>();
    MediaRequestRegistry screen = new_media_request_registry(queue.sender, screen_media_request_base);
    ManualClock clock;

    // Starts a request on its own thread and returns once it is queued (and so registered).
    std::future<std::optional<MediaReply>> start(const MediaRequestRegistry& registry, MediaRequest& queued) {
        auto reply = std::async(std::launch::async, [&registry, this] {
            MediaRequest request;
            request.kind = 3;
            request.intent_id = "intent-1";
            return media_request(registry, request, clock);
        });
        auto sent = queue.receiver.recv();
        EXPECT_TRUE(sent.has_value());
        if (sent) queued = *sent;
        return reply;
    }
};

TEST_F(MediaRequestRegistryTest, RequestsAreNumberedFromTheOwnersBase) {
    MediaRequestRegistry test = new_media_request_registry(queue.sender, server_test_media_request_base);
    MediaRequest first, second, third;
    auto a = start(screen, first);
    auto b = start(screen, second);
    auto c = start(test, third);
    EXPECT_EQ(first.id, screen_media_request_base);
    EXPECT_EQ(second.id, screen_media_request_base + 1);
    EXPECT_EQ(third.id, server_test_media_request_base);
    EXPECT_EQ(first.intent_id, "intent-1");
    complete_media_request(screen, first.id, MediaReply{first.id, 200, nullptr});
    complete_media_request(screen, second.id, MediaReply{second.id, 200, nullptr});
    complete_media_request(test, third.id, MediaReply{third.id, 200, nullptr});
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    EXPECT_TRUE(c.get());
}

TEST_F(MediaRequestRegistryTest, TheReplyWithTheRequestsIdWakesTheRequester) {
    MediaRequest queued;
    auto reply = start(screen, queued);
    complete_media_request(screen, queued.id, MediaReply{queued.id, 201, nlohmann::json{{"intent", "i"}}});
    const std::optional<MediaReply> got = reply.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body["intent"], "i");
    EXPECT_EQ(screen.waiting(), 0u);
}

TEST_F(MediaRequestRegistryTest, UnknownAndDuplicateRepliesAreDropped) {
    complete_media_request(screen, screen_media_request_base + 40, MediaReply{});
    MediaRequest queued;
    auto reply = start(screen, queued);
    complete_media_request(screen, queued.id + 1, MediaReply{queued.id + 1, 500, nullptr});
    EXPECT_EQ(screen.waiting(), 1u);
    complete_media_request(screen, queued.id, MediaReply{queued.id, 200, nullptr});
    complete_media_request(screen, queued.id, MediaReply{queued.id, 409, nullptr});
    EXPECT_EQ(reply.get()->status, 200);
}

TEST_F(MediaRequestRegistryTest, NoAnswerWithinEightSecondsEndsTheWaitAndALateReplyIsHarmless) {
    MediaRequest queued;
    auto reply = start(screen, queued);
    clock.advance(8s - 1ms);
    EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_FALSE(reply.get().has_value());
    EXPECT_EQ(screen.waiting(), 0u);
    complete_media_request(screen, queued.id, MediaReply{queued.id, 200, nullptr});
}

TEST_F(MediaRequestRegistryTest, AClosedQueueFailsTheRequestAtOnce) {
    queue.receiver.close();
    MediaRequest request;
    EXPECT_FALSE(media_request(screen, request, clock).has_value());
    EXPECT_EQ(screen.waiting(), 0u);
}

}  // namespace
}  // namespace yurn
