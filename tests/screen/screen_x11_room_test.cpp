// The whole share under a private Xvfb: a window of the test draws bars that move, the X11
// capturer captures that window, the share goes through the real room client and the test SFU, and
// a viewer of our own receives VP8 frames of the window's size whose pixels show the bars. Stopping
// ends the track on both sides and deletes the intent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "screen/capture_thread.hpp"
#include "screen/screen_room_fixtures.hpp"
#include "support/private_x_server.hpp"

namespace yurn::screen {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kBar = kWidth / 4;
// Red, green, blue, white, left to right, all moved right by the offset (wrapping around).
constexpr unsigned long kColours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

using test::PrivateXServer;

// A listed window that redraws its bars 30 times a second, each time a little further right.
class MovingBars {
public:
    MovingBars() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const ::Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, root, 100, 100, kWidth, kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        const std::string title = "Moving bars";
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XMapWindow(display_, window_);
        unsigned long ids[1] = {window_};
        XChangeProperty(display_, root, XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(ids), 1);
        XSync(display_, False);
        painter_ = std::thread([this] { paint(); });
    }
    ~MovingBars() {
        running_ = false;
        if (painter_.joinable()) painter_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }
    ::Window window() const { return window_; }
    int offset() const { return offset_.load(); }

private:
    void paint() {
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        while (running_) {
            const int offset = offset_.load();
            for (int bar = 0; bar < 4; ++bar) {
                XSetForeground(display_, gc, kColours[bar]);
                const int x = (bar * kBar + offset) % kWidth;
                XFillRectangle(display_, window_, gc, x, 0, kBar, kHeight);
                if (x + kBar > kWidth) XFillRectangle(display_, window_, gc, x - kWidth, 0, kBar, kHeight);
            }
            XSync(display_, False);
            offset_.store((offset + 4) % kWidth);
            std::this_thread::sleep_for(33ms);
        }
        XFreeGC(display_, gc);
    }

    Display* display_;
    ::Window window_ = 0;
    std::thread painter_;
    std::atomic<bool> running_{true};
    std::atomic<int> offset_{0};
};

// Which bar colour a pixel is closest to, or -1 when it is near none of them.
int bar_of(const std::uint8_t* rgba) {
    int best = -1;
    int best_distance = 3 * 70;
    for (int bar = 0; bar < 4; ++bar) {
        const int r = (kColours[bar] >> 16) & 0xff, g = (kColours[bar] >> 8) & 0xff, b = kColours[bar] & 0xff;
        const int distance = std::abs(rgba[0] - r) + std::abs(rgba[1] - g) + std::abs(rgba[2] - b);
        if (distance < best_distance) {
            best = bar;
            best_distance = distance;
        }
    }
    return best;
}

// The shift of the bars in a frame, to the nearest 40 pixels, or none when the frame does not
// show them in their order.
std::optional<int> bars_shift(const rtc::I420Frame& frame) {
    const rtc::RgbaImage rgba = rtc::to_rgba(frame);
    const int row = frame.height / 2;
    // Find where red begins after white, then check the order along the row.
    std::optional<int> red_start;
    int previous = bar_of(&rgba.pixels[(row * frame.width + frame.width - 1) * 4]);
    for (int x = 0; x < frame.width; x += 4) {
        const int here = bar_of(&rgba.pixels[(row * frame.width + x) * 4]);
        if (here == 0 && previous == 3) red_start = x;
        if (here >= 0) previous = here;
    }
    if (!red_start) return std::nullopt;
    for (int bar = 0; bar < 4; ++bar) {
        const int middle = (*red_start + bar * kBar + kBar / 2) % frame.width;
        if (bar_of(&rgba.pixels[(row * frame.width + middle) * 4]) != bar) return std::nullopt;
    }
    return *red_start;
}

TEST(ScreenX11Room, AWindowSharedThroughTheSfuArrivesWithItsMovingBarsAndStopsOnBothSides) {
    PrivateXServer x;
    ASSERT_TRUE(x.running()) << "Xvfb could not be started";
    MovingBars bars;
    ASSERT_TRUE(bars.ready());
    RoomWorld world;
    world.capturer = x11_screen_capturer();

    const auto started = std::chrono::steady_clock::now();
    world.start(CaptureSource{"window", static_cast<std::int64_t>(bars.window()), "Window · Moving bars"});
    const std::string room_name = world.confirm_sharer();
    ASSERT_TRUE(world.sfu_track_live(room_name));
    const auto first_frame = std::chrono::steady_clock::now() - started;
    std::cout << "Start to the first frame at the test SFU: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(first_frame).count() << " ms\n";
    ASSERT_TRUE(eventually([&] { return world.status().status == "Sharing your screen"; })) << world.status().status;

    Viewer viewer(world);
    ASSERT_TRUE(viewer.joined());
    std::vector<int> shifts;
    ASSERT_TRUE(eventually([&] {
        std::optional<rtc::I420Frame> frame = viewer.next_frame();
        if (!frame) return false;
        EXPECT_EQ(frame->width, kWidth);
        EXPECT_EQ(frame->height, kHeight);
        if (auto shift = bars_shift(*frame); shift && (shifts.empty() || shifts.back() != *shift)) {
            shifts.push_back(*shift);
        }
        return shifts.size() >= 3;
    }, 30s)) << "frames showing the bars in their order, at three different places";

    world.stop();
    ASSERT_TRUE(eventually([&] { return world.status().status == "Screen sharing stopped."; })) << world.status().status;
    EXPECT_TRUE(viewer.track_ended());
    EXPECT_TRUE(world.sfu_participant_gone(room_name));
    EXPECT_FALSE(world.intent("sharer"));
}

}  // namespace
}  // namespace yurn::screen
