#include "screen/watch_frames.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <boost/asio/io_context.hpp>

namespace yurn::screen {
namespace {

struct FitCase {
    std::uint32_t width, height;
    bool full;
    std::optional<FrameSize> expected;
};

TEST(WatchFrames, FitsIntoTheViewBoxWithoutEnlargingAndKeepsSidesEven) {
    const FitCase cases[] = {
        {3840, 2160, true, std::nullopt},           // more than 1920 x 1080 pixels
        {1920, 1080, false, FrameSize{1280, 720}},  // preview
        {1920, 1080, true, FrameSize{1920, 1080}},  // full view keeps it
        {1080, 1920, false, FrameSize{720, 1280}},  // portrait turns the box
        {720, 1280, false, FrameSize{720, 1280}},
        {1001, 601, true, FrameSize{1000, 600}},    // never enlarged, rounded down to even
        {640, 360, true, FrameSize{640, 360}},
        {3, 3, false, FrameSize{2, 2}},
        {1, 500, false, std::nullopt},
        {2, 8193, false, std::nullopt},
        {8192, 2, false, FrameSize{1280, 2}},       // a sliver: the width ratio decides
        {1000, 800, false, FrameSize{900, 720}},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_watched_frame(c.width, c.height, c.full), c.expected)
            << c.width << "x" << c.height << (c.full ? " full" : " preview");
    }
}

rtc::I420Frame solid(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    rtc::I420Frame frame = rtc::I420Frame::black(width, height);
    std::fill(frame.y.begin(), frame.y.end(), y);
    std::fill(frame.u.begin(), frame.u.end(), u);
    std::fill(frame.v.begin(), frame.v.end(), v);
    return frame;
}

struct Target {
    std::shared_ptr<ScreenController::Shared> screen = std::make_shared<ScreenController::Shared>();
    std::shared_ptr<std::atomic<bool>> full = std::make_shared<std::atomic<bool>>(false);
    ManualClock clock;
    int rings = 0;

    Target() {
        screen->generation.store(4);
        screen->frame_changed = [this] { ++rings; };
    }
    WatchedFrameTarget target() {
        WatchedFrameTarget t;
        t.screen = screen;
        t.generation = 4;
        t.full_view = full;
        t.clock = &clock;
        return t;
    }
    std::shared_ptr<const ScreenFrame> latest() {
        std::lock_guard lock(screen->status_mutex);
        return screen->status.latest_frame;
    }
};

TEST(WatchFrames, AFrameBecomesTheLatestFrameAndRingsOncePerNewFrame) {
    Target t;
    // A red picture: the converted pixels say so, not only their count.
    ASSERT_TRUE(accept_watched_frame(t.target(), solid(1920, 1080, 81, 90, 240)));
    auto first = t.latest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1280u);
    EXPECT_EQ(first->height, 720u);
    ASSERT_TRUE(first->has_pixels());
    const std::array<std::uint8_t, 3> red = first->rgb_at(0, 0);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
    EXPECT_LT(red[2], 60);
    std::uint32_t word = 0;
    std::memcpy(&word, first->pixels->data(), 4);
    EXPECT_EQ(word >> 24, 0xffu) << "opaque";
    EXPECT_EQ(t.rings, 1);

    t.clock.advance(std::chrono::milliseconds(33));
    t.full->store(true);
    ASSERT_TRUE(accept_watched_frame(t.target(), solid(1920, 1080, 16, 128, 128)));
    auto second = t.latest();
    EXPECT_EQ(second->width, 1920u);
    EXPECT_GT(second->sequence, first->sequence);
    EXPECT_EQ(t.rings, 2);
}

// Every pixel as the straight RGBA conversion of the same (scaled) frame gives it: odd sides,
// rounded down to even and scaled, and a frame kept at its size.
TEST(WatchFrames, PixelsMatchTheRgbaConversionOfTheFittedFrame) {
    rtc::I420Frame frame = rtc::I420Frame::black(7, 5);
    for (std::size_t i = 0; i < frame.y.size(); ++i) frame.y[i] = static_cast<std::uint8_t>(20 + 37 * i % 216);
    for (std::size_t i = 0; i < frame.u.size(); ++i) {
        frame.u[i] = static_cast<std::uint8_t>(30 + 53 * i % 200);
        frame.v[i] = static_cast<std::uint8_t>(220 - 41 * i % 200);
    }
    struct Case {
        rtc::I420Frame frame;
        int width, height;
    };
    const Case cases[] = {{frame, 6, 4}, {rtc::scale_i420(frame, 6, 4), 6, 4}};
    for (const Case& c : cases) {
        Target t;
        ASSERT_TRUE(accept_watched_frame(t.target(), c.frame));
        const auto made = t.latest();
        ASSERT_TRUE(made && made->has_pixels());
        ASSERT_EQ(made->width, 6u);
        ASSERT_EQ(made->height, 4u);
        const rtc::RgbaImage want = rtc::to_rgba(rtc::scale_i420(frame, c.width, c.height));
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 6; ++x) {
                const std::uint8_t* p = &want.pixels[(y * 6 + x) * 4];
                EXPECT_EQ(made->rgb_at(x, y), (std::array<std::uint8_t, 3>{p[0], p[1], p[2]})) << x << "," << y;
            }
    }
}

TEST(WatchFrames, OversizedFramesAreDroppedAndAMovedGenerationEndsWithoutTouchingTheStatus) {
    Target t;
    EXPECT_TRUE(accept_watched_frame(t.target(), rtc::I420Frame::black(3840, 2160)));
    EXPECT_FALSE(t.latest());
    EXPECT_EQ(t.rings, 0);

    t.screen->generation.store(5);
    EXPECT_FALSE(accept_watched_frame(t.target(), rtc::I420Frame::black(640, 360)));
    EXPECT_FALSE(t.latest());
    EXPECT_EQ(t.rings, 0);
}

TEST(WatchFrames, TheTaskKeepsOnlyTheNewestFrameAndEndsWithTheTrack) {
    Target t;
    boost::asio::io_context context;
    auto track = std::make_shared<rtc::RemoteTrack>("TR_S", rtc::TrackKind::Video);
    auto task = WatchedVideo::start(context.get_executor(), track, t.target());
    ASSERT_TRUE(task);
    // Three frames before the session's runtime gets to them: the queue of one keeps the last.
    track->deliver_video(rtc::I420Frame::black(640, 360));
    track->deliver_video(rtc::I420Frame::black(800, 600));
    track->deliver_video(rtc::I420Frame::black(720, 1280));
    context.poll();
    context.restart();
    ASSERT_TRUE(t.latest());
    EXPECT_EQ(t.latest()->width, 720u);
    EXPECT_EQ(t.latest()->height, 1280u);
    EXPECT_EQ(t.rings, 1);
    EXPECT_FALSE((*task)->finished());

    track->end();
    context.poll();
    EXPECT_TRUE((*task)->finished());
}

}  // namespace
}  // namespace yurn::screen
