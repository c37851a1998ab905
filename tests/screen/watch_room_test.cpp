// Watching a share through our room client in a room of the test SFU: the SFU's participant
// "screen.S1" sends a VP8 test pattern as a screen share; the watch subscribes to exactly that
// track, its frames reach the status with the pattern's colours, and the sharer leaving ends it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "rtc/livekit_client.hpp"
#include "screen/watch_session.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/room_fixture.hpp"
#include "support/sfu/test_sfu.hpp"

namespace yurn::screen {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::TestSfu;

constexpr char kRoom[] = "yurn.screen.y1";

// The session's runtime: the frame tasks run here while the test thread drives the session.
struct Runtime {
    Runtime() : thread([this] { context.run(); }) {}
    ~Runtime() {
        guard.reset();
        context.stop();
        thread.join();
    }
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread;
};

std::shared_ptr<const ScreenFrame> latest(const ScreenController::Shared& screen) {
    std::lock_guard lock(screen.status_mutex);
    return screen.status.latest_frame;
}

// The pattern's four bars, sampled in the middle of each bar on the middle row.
void expect_pattern(const ScreenFrame& frame) {
    ASSERT_TRUE(frame.has_pixels());
    const std::uint32_t y = frame.height / 2;
    for (int bar = 0; bar < 4; ++bar) {
        const int x = static_cast<int>(frame.width) * (2 * bar + 1) / 8;
        const test::Rgb want = test::test_pattern_colour(x, static_cast<int>(frame.width));
        const std::array<std::uint8_t, 3> p = frame.rgb_at(static_cast<std::uint32_t>(x), y);
        // VP8 and the colour conversions blur the edges and shift the levels a little.
        EXPECT_NEAR(p[0], want.r, 40) << "bar " << bar;
        EXPECT_NEAR(p[1], want.g, 40) << "bar " << bar;
        EXPECT_NEAR(p[2], want.b, 40) << "bar " << bar;
    }
}

TEST(WatchRoom, WatchesTheSharersPatternAndEndsWhenTheSharerLeaves) {
    FakeService service{FakeService::Tls::On};
    TestSfu sfu{service};
    sfu.add_pattern_participant(kRoom, "screen.S1", "TR_screenpattern", 640, 360, "screen", true);
    // Another member's camera in the same room is never subscribed.
    sfu.add_pattern_participant(kRoom, "voice.camera", "TR_camera", 320, 240);

    auto connector = rtc::livekit_connector(test::room_client_options(service));
    rtc::RoomOptions room_options;
    room_options.auto_subscribe = false;
    std::promise<Result<rtc::ConnectedRoom>> promise;
    auto attempt = connector->connect(service.ws_url(""), test::room_token(service, "screen.viewer", kRoom), room_options,
                                      [&](Result<rtc::ConnectedRoom> r) { promise.set_value(std::move(r)); });
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto connected = future.get();
    ASSERT_TRUE(connected.ok()) << connected.error();

    Runtime runtime;
    auto screen = std::make_shared<ScreenController::Shared>();
    screen->generation.store(1);
    WatchInputs in;
    in.room = connected->room;
    in.yurn_id = "y1";
    in.share.share_id = "S1";
    in.share.track_id = "TR_screenpattern";
    in.share.state = "active";
    in.intent_id = "I1";
    in.screen = screen;
    in.generation = 1;
    in.executor = runtime.context.get_executor();
    in.send_request = [](MediaRequest) {};
    in.next_request_id = [] { return std::uint64_t{1}; };
    WatchSession session(std::move(in));

    // The sharer may only just be known to the client: its publication arrives as an event then.
    const auto drive = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) -> std::optional<WatchEnd> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            if (auto event = connected->events->recv_for(100ms))
                if (auto end = session.on_room_event(*event)) return end;
        }
        return std::nullopt;
    };
    session.start();
    EXPECT_FALSE(drive(30s, [&] { return latest(*screen) != nullptr; }));
    auto frame = latest(*screen);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 640u);
    EXPECT_EQ(frame->height, 360u);
    expect_pattern(*frame);
    EXPECT_EQ(session.video_tasks(), 1u);
    for (const test::SfuParticipant& p : sfu.participants(kRoom)) {
        if (p.identity == "screen.viewer") {
            EXPECT_EQ(p.subscribed, std::vector<std::string>{"TR_screenpattern"});
        }
    }

    sfu.remove_participant(kRoom, "screen.S1");
    std::optional<WatchEnd> end = drive(20s, [] { return false; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text, watch_ended_text);
    session.stop_video();

    std::promise<void> closed;
    connected->room->close([&](auto) { closed.set_value(); });
    EXPECT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace yurn::screen
