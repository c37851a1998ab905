// Capture through a real X server: each test starts an Xvfb (with XRandR) of its own, since it
// changes the screen, the monitors and the root's client list, which it keeps itself for want of
// a window manager.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "screen/capture_frames.hpp"
#include "screen/capture_sources.hpp"
#include "screen/capture_thread.hpp"
#include "support/child_process.hpp"
#include "support/moving_pattern.hpp"
#include "support/private_x_server.hpp"
#include "util/unicode.hpp"

namespace yurn::screen {
namespace {

extern "C" char** environ;

using test::PrivateXServer;

using Child = test::ChildProcess;

// The test's own connection: windows of one colour, the client list, monitors.
class TestDisplay {
public:
    TestDisplay() : display_(XOpenDisplay(nullptr)) {}
    ~TestDisplay() {
        if (!display_) return;
        for (::Window window : windows_) XDestroyWindow(display_, window);
        XDeleteProperty(display_, root(), atom("_NET_CLIENT_LIST"));
        for (Atom monitor : monitors_) XRRDeleteMonitor(display_, root(), monitor);
        XCloseDisplay(display_);
    }
    Display* get() const { return display_; }
    ::Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // A mapped window filled with `rgb`, titled through _NET_WM_NAME, listed as a client.
    ::Window add_window(int x, int y, int width, int height, unsigned long rgb, const std::string& title,
                        bool own_pid = false) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        attributes.override_redirect = True;
        const ::Window window = XCreateWindow(display_, root(), x, y, width, height, 0, CopyFromParent, InputOutput,
                                              CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XChangeProperty(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        if (own_pid) {
            const unsigned long pid = static_cast<unsigned long>(getpid());
            XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XMapWindow(display_, window);
        XClearWindow(display_, window);
        windows_.push_back(window);
        publish_client_list();
        return window;
    }
    void resize_window(::Window window, int width, int height) {
        XResizeWindow(display_, window, width, height);
        XClearWindow(display_, window);
        XSync(display_, False);
    }
    void unmap_window(::Window window) {
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }
    void map_window(::Window window) {
        XMapWindow(display_, window);
        XClearWindow(display_, window);
        XSync(display_, False);
    }
    // What a window manager records of a window it minimized (IconicState) or shows (NormalState).
    void set_wm_state(::Window window, long state) {
        const unsigned long data[2] = {static_cast<unsigned long>(state), 0};
        XChangeProperty(display_, window, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data), 2);
        XSync(display_, False);
    }
    void close_window(::Window window) {
        XDestroyWindow(display_, window);
        std::erase(windows_, window);
        XSync(display_, False);
    }
    void publish_client_list() {
        std::vector<unsigned long> ids(windows_.begin(), windows_.end());
        XChangeProperty(display_, root(), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(display_, False);
    }
    // A monitor over part of the screen (XRandR 1.5).
    Atom add_monitor(const char* name, int x, int y, int width, int height) {
        XRRMonitorInfo monitor{};
        monitor.name = atom(name);
        monitor.x = x;
        monitor.y = y;
        monitor.width = width;
        monitor.height = height;
        monitor.mwidth = width / 4;
        monitor.mheight = height / 4;
        RROutput outputs[1] = {0};
        monitor.outputs = outputs;
        monitor.noutput = 0;
        XRRSetMonitor(display_, root(), &monitor);
        XSync(display_, False);
        monitors_.push_back(monitor.name);
        return monitor.name;
    }

    // Switches the one output to a new mode of that size and the screen with it.
    void set_screen_size(int width, int height) {
        XRRScreenResources* resources = XRRGetScreenResources(display_, root());
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, resources->crtcs[0]);
        const std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo info{};
        info.width = static_cast<unsigned>(width);
        info.height = static_cast<unsigned>(height);
        info.dotClock = 60ul * (width + 160) * (height + 30);
        info.hTotal = static_cast<unsigned>(width + 160);
        info.vTotal = static_cast<unsigned>(height + 30);
        info.name = const_cast<char*>(name.c_str());
        info.nameLength = static_cast<unsigned>(name.size());
        const RRMode mode = XRRCreateMode(display_, root(), &info);
        XRRAddOutputMode(display_, resources->outputs[0], mode);
        // The output must fit in the screen at every step: grow the screen first, shrink it last.
        const int wide = std::max(width, static_cast<int>(crtc->width));
        const int high = std::max(height, static_cast<int>(crtc->height));
        XRRSetScreenSize(display_, root(), wide, high, wide / 4, high / 4);
        XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0,
                         crtc->outputs, crtc->noutput);
        XRRSetScreenSize(display_, root(), width, height, width / 4, height / 4);
        XSync(display_, False);
        XRRFreeCrtcInfo(crtc);
        XRRFreeScreenResources(resources);
    }

private:
    Display* display_;
    std::vector<::Window> windows_;
    std::vector<Atom> monitors_;
};

class SizeRecorder final : public rtc::VideoFrameSink {
public:
    void on_video_frame(const rtc::I420Frame& frame) override { sizes.emplace_back(frame.width, frame.height); }
    std::vector<std::pair<int, int>> sizes;
};

struct Captured {
    std::vector<CaptureResult> results;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // B, G, R, X rows without padding
    // The pixel at (x, y) as R, G, B.
    std::array<int, 3> rgb(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        return {pixels[at + 2], pixels[at + 1], pixels[at]};
    }
};

// One capture of the source through the program's X11 capture.
Captured capture_once(DesktopSourceType type, std::optional<std::int64_t> id, int captures = 1) {
    auto capture = x11_desktop_capture();
    auto capturer = capture->create(capture_options_for(type));
    EXPECT_TRUE(capturer);
    Captured out;
    if (!capturer) return out;
    if (id) {
        EXPECT_TRUE(capturer->select_source(*id));
    }
    capturer->start([&](CaptureResult result, const DesktopFrameView* frame) {
        out.results.push_back(result);
        if (!frame) return;
        out.width = frame->width;
        out.height = frame->height;
        out.pixels.resize(static_cast<std::size_t>(frame->width) * frame->height * 4);
        for (int y = 0; y < frame->height; ++y) {
            std::copy_n(frame->data + static_cast<std::size_t>(y) * frame->stride, frame->width * 4,
                        out.pixels.begin() + static_cast<std::size_t>(y) * frame->width * 4);
        }
    });
    for (int i = 0; i < captures; ++i) capturer->capture_frame();
    return out;
}

// A window capturer with `window` chosen; none when it cannot be chosen.
std::unique_ptr<DesktopCapturer> window_capturer(::Window window) {
    auto capturer = x11_desktop_capture()->create(capture_options_for(DesktopSourceType::Window));
    if (capturer && !capturer->select_source(static_cast<std::int64_t>(window))) capturer.reset();
    return capturer;
}

std::vector<CaptureSource> of_kind(const std::vector<CaptureSource>& sources, std::string_view kind) {
    std::vector<CaptureSource> out;
    for (const CaptureSource& source : sources) {
        if (source.kind == kind) out.push_back(source);
    }
    return out;
}

TEST(X11Capture, ScreensAreMonitorsAndCaptureWhatIsShown) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    display.add_window(200, 100, 300, 200, 0xFF0000, "Red");
    display.add_monitor("YURN-RIGHT", 960, 0, 960, 1080);

    const std::vector<CaptureSource> screens = of_kind(list_desktop_sources(*x11_desktop_capture()), "screen");
    ASSERT_GE(screens.size(), 2u);
    const auto right = std::find_if(screens.begin(), screens.end(), [&](const CaptureSource& s) {
        return s.id == static_cast<std::int64_t>(display.atom("YURN-RIGHT"));
    });
    ASSERT_NE(right, screens.end());
    EXPECT_EQ(right->label, "Screen \u00B7 YURN-RIGHT");

    const Captured whole = capture_once(DesktopSourceType::Screen, std::nullopt);
    ASSERT_EQ(whole.results, (std::vector<CaptureResult>{CaptureResult::Frame}));
    EXPECT_EQ(whole.width, 1920);
    EXPECT_EQ(whole.height, 1080);
    EXPECT_EQ(whole.rgb(350, 200), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(whole.rgb(100, 50), (std::array<int, 3>{0, 0, 0}));

    const Captured half = capture_once(DesktopSourceType::Screen, right->id);
    EXPECT_EQ(half.width, 960);
    EXPECT_EQ(half.height, 1080);
}

TEST(X11Capture, WindowsComeFromTheClientListWithTheirUtf8Titles) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    const std::string arabic = "\u0645\u0631\u062D\u0628\u0627";  // five letters, right to left
    std::string long_title;
    while (scalar_count(long_title) < 10'000) long_title += arabic;
    for (int i = 0; i < 200; ++i) display.add_window(i, i, 20, 20, 0x00FF00, i == 1 ? "  " : long_title);

    const std::vector<CaptureSource> windows = of_kind(list_desktop_sources(*x11_desktop_capture()), "window");

    ASSERT_EQ(windows.size(), 100u);
    EXPECT_EQ(windows[0].label, "Window \u00B7 " + truncate_chars(long_title, 180));
    EXPECT_EQ(windows[1].label, "Window \u00B7 2");
    EXPECT_EQ(scalar_count(windows[99].label), 9u + 180u);
}

TEST(X11Capture, AWindowIsCapturedAndItsClosingEndsTheShare) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    const ::Window blue = display.add_window(50, 60, 321, 123, 0x0000FF, "Blue");
    std::vector<CaptureSource> windows = of_kind(list_desktop_sources(*x11_desktop_capture()), "window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, static_cast<std::int64_t>(blue));

    auto video = std::make_shared<rtc::NativeVideoSource>();
    auto shared = std::make_shared<ScreenController::Shared>();
    shared->generation = 1;
    PreparedCapture prepared = capture_request(windows[0], video, shared, 1);
    const CaptureFlags flags = prepared.request.flags;
    auto sizes = std::make_shared<SizeRecorder>();
    video->add_sink(sizes);
    int pauses = 0;
    CaptureDevices devices{x11_desktop_capture(), &system_clock(), [&](std::chrono::nanoseconds) {
                               // After the first frame the window is made smaller, after the second it closes.
                               ++pauses;
                               if (pauses == 1) display.resize_window(blue, 200, 150);
                               if (pauses == 2) display.close_window(blue);
                               if (pauses > 50) flags.stop->store(true);
                           }};

    run_capture_thread(std::move(prepared.request), devices);

    EXPECT_TRUE(flags.finished->load());
    EXPECT_EQ(sizes->sizes, (std::vector<std::pair<int, int>>{{321, 123}, {200, 150}}));
    ASSERT_TRUE(shared->status.latest_frame);
    EXPECT_EQ(shared->status.latest_frame->width, 200u);
    EXPECT_EQ(shared->status.latest_frame->height, 150u);
    const std::array<std::uint8_t, 3> middle = shared->status.latest_frame->rgb_at(100, 75);
    EXPECT_LT(middle[0], 40);
    EXPECT_LT(middle[1], 40);
    EXPECT_GT(middle[2], 215);
    auto sentence = prepared.errors.try_recv();
    ASSERT_TRUE(sentence.value);
    EXPECT_EQ(*sentence.value, capture_source_closed_text);
    EXPECT_EQ(pauses, 3);  // the capture that found it closed is still followed by its pause
}

TEST(X11Capture, AWindowIsReadWholeWhenCoveredOrPartlyOffTheScreen) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    // 120 x 130 of it on the screen, its top left corner under another window.
    const ::Window green = display.add_window(1800, 950, 300, 200, 0x00FF00, "Green");
    display.add_window(1750, 900, 100, 100, 0xFF0000, "Cover");

    const Captured captured = capture_once(DesktopSourceType::Window, green);

    ASSERT_EQ(captured.results, (std::vector<CaptureResult>{CaptureResult::Frame}));
    ASSERT_EQ(captured.width, 300);
    ASSERT_EQ(captured.height, 200);
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{150, 100}, std::pair{299, 199}}) {
        EXPECT_EQ(captured.rgb(x, y), (std::array<int, 3>{0, 255, 0})) << x << "," << y;
    }
}

TEST(X11Capture, AWindowIsReadAtEverySizeItTakes) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    const ::Window blue = display.add_window(0, 0, 321, 123, 0x0000FF, "Blue");
    const auto capturer = window_capturer(blue);
    ASSERT_TRUE(capturer);
    Captured last;
    capturer->start([&](CaptureResult result, const DesktopFrameView* frame) {
        last = Captured{{result}, 0, 0, {}};
        if (!frame) return;
        last.width = frame->width;
        last.height = frame->height;
        // The far corner only: the last row ends the frame's memory.
        const std::uint8_t* corner =
            frame->data + static_cast<std::size_t>(frame->height - 1) * frame->stride + (frame->width - 1) * 4;
        ASSERT_LE(static_cast<std::size_t>(corner + 4 - frame->data), frame->size);
        last.pixels.assign(corner, corner + 4);
    });
    // Larger and smaller in turn, odd sides included, up to the whole screen and beyond it.
    for (const auto& [width, height] : {std::pair{321, 123}, std::pair{640, 480}, std::pair{100, 50},
                                        std::pair{1501, 901}, std::pair{2000, 1200}, std::pair{2, 2}}) {
        display.resize_window(blue, width, height);
        capturer->capture_frame();
        ASSERT_EQ(last.results, (std::vector<CaptureResult>{CaptureResult::Frame})) << width << "x" << height;
        EXPECT_EQ(last.width, width);
        EXPECT_EQ(last.height, height);
        EXPECT_EQ(last.pixels, (std::vector<std::uint8_t>{255, 0, 0, last.pixels.at(3)})) << width << "x" << height;
    }
}

TEST(X11Capture, AHiddenOrMinimizedWindowSkipsItsFramesUntilItIsBack) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    const ::Window blue = display.add_window(30, 40, 200, 100, 0x0000FF, "Blue");
    const auto capturer = window_capturer(blue);
    ASSERT_TRUE(capturer);
    struct Seen {
        CaptureResult result;
        int width;
        int height;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    capturer->start([&](CaptureResult result, const DesktopFrameView* frame) {
        seen.push_back(Seen{result, frame ? frame->width : 0, frame ? frame->height : 0});
    });

    // Minimized by a window manager that keeps it mapped, shown again, hidden, shown again. A
    // minimized window once came as one pixel, which the size check refuses: the share ended.
    capturer->capture_frame();
    display.set_wm_state(blue, IconicState);
    capturer->capture_frame();
    display.set_wm_state(blue, NormalState);
    capturer->capture_frame();
    display.unmap_window(blue);
    capturer->capture_frame();
    display.map_window(blue);
    capturer->capture_frame();

    const Seen frame{CaptureResult::Frame, 200, 100};
    const Seen skipped{CaptureResult::TemporaryError, 0, 0};
    EXPECT_EQ(seen, (std::vector<Seen>{frame, skipped, frame, skipped, frame}));
}

TEST(X11Capture, AWindowBeyondTheSizeLimitEndsTheShareWithItsSentence) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    display.add_window(0, 0, static_cast<int>(capture_max_side) + 1, 4, 0x0000FF, "Wide");
    const std::vector<CaptureSource> windows = of_kind(list_desktop_sources(*x11_desktop_capture()), "window");
    ASSERT_EQ(windows.size(), 1u);

    auto video = std::make_shared<rtc::NativeVideoSource>();
    auto shared = std::make_shared<ScreenController::Shared>();
    PreparedCapture prepared = capture_request(windows[0], video, shared, 0);
    const CaptureFlags flags = prepared.request.flags;
    auto sizes = std::make_shared<SizeRecorder>();
    video->add_sink(sizes);
    int pauses = 0;
    CaptureDevices devices{x11_desktop_capture(), &system_clock(), [&](std::chrono::nanoseconds) {
                               if (++pauses > 50) flags.stop->store(true);
                           }};
    run_capture_thread(std::move(prepared.request), devices);

    EXPECT_TRUE(sizes->sizes.empty());
    auto sentence = prepared.errors.try_recv();
    ASSERT_TRUE(sentence.value);
    EXPECT_EQ(*sentence.value, capture_too_large_text);
    EXPECT_EQ(pauses, 1);
}

TEST(X11Capture, AWindowIsCapturedOnAServerWithoutSharedMemory) {
    const PrivateXServer server({"-extension", "MIT-SHM"});
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    const ::Window red = display.add_window(100, 100, 123, 45, 0xFF0000, "Red");

    const Captured captured = capture_once(DesktopSourceType::Window, red);

    ASSERT_EQ(captured.results, (std::vector<CaptureResult>{CaptureResult::Frame}));
    ASSERT_EQ(captured.width, 123);
    ASSERT_EQ(captured.height, 45);
    EXPECT_EQ(captured.rgb(122, 44), (std::array<int, 3>{255, 0, 0}));
}

TEST(X11Capture, FramesFollowTheScreenWhenItIsResizedOrTurnedUpright) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    display.add_window(0, 0, 100, 100, 0xFFFFFF, "White");

    auto capturer = x11_desktop_capture()->create(capture_options_for(DesktopSourceType::Screen));
    ASSERT_TRUE(capturer);
    std::vector<std::pair<int, int>> sizes;
    capturer->start([&](CaptureResult result, const DesktopFrameView* frame) {
        if (result == CaptureResult::Frame && frame) sizes.emplace_back(frame->width, frame->height);
    });
    capturer->capture_frame();
    // Xvfb cannot rotate its output; an upright mode stands in for a screen turned on its side.
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{600, 1000}}) {
        display.set_screen_size(width, height);
        for (int i = 0; i < 3; ++i) capturer->capture_frame();
    }

    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes.front(), std::make_pair(1920, 1080));
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(1280, 720)), sizes.end());
    EXPECT_EQ(sizes.back(), std::make_pair(600, 1000));
    // The upright frame is sent at its own size: it fits within 1080 x 1920.
    EXPECT_EQ(fit_send_size(600, 1000), std::make_pair(600, 1000));
}

TEST(X11Capture, TheTestPatternWindowOfAnotherProcessIsListedAndCaptured) {
    const PrivateXServer server;
    ASSERT_TRUE(server.running());
    TestDisplay display;
    ASSERT_TRUE(display.get());
    // This program's own windows are not offered: sharing one would show the share inside itself.
    display.add_window(500, 0, 40, 40, 0x808080, "Own", true);
    Child pattern({YURN_PATTERN_WINDOW, "--width", "480", "--height", "300", "--title", "Pattern \u05D0", "--register"});
    const std::string line = pattern.read_line();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line;
    const std::int64_t id = std::stoll(line.substr(7));

    const std::vector<CaptureSource> windows = of_kind(list_desktop_sources(*x11_desktop_capture()), "window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], (CaptureSource{"window", id, "Window \u00B7 Pattern \u05D0"}));

    auto video = std::make_shared<rtc::NativeVideoSource>();
    auto shared = std::make_shared<ScreenController::Shared>();
    PreparedCapture prepared = capture_request(windows[0], video, shared, 0);
    const CaptureFlags flags = prepared.request.flags;
    std::vector<std::shared_ptr<const ScreenFrame>> frames;
    CaptureDevices devices{x11_desktop_capture(), &system_clock(), [&](std::chrono::nanoseconds pause) {
                               std::lock_guard lock(shared->status_mutex);
                               frames.push_back(shared->status.latest_frame);
                               if (frames.size() == 3) flags.stop->store(true);
                               std::this_thread::sleep_for(pause);
                           }};
    run_capture_thread(std::move(prepared.request), devices);

    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames) {
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 480u);
        EXPECT_EQ(frame->height, 300u);
        EXPECT_TRUE(test::shows_moving_pattern(*frame->pixels, 480, 300));
    }
    // The bar moves between captures 100 ms apart.
    EXPECT_NE(*frames.front()->pixels, *frames.back()->pixels);
    EXPECT_TRUE(prepared.errors.try_recv().status != RecvStatus::Value);
}

TEST(X11Capture, NoDisplayMeansNoCapture) {
    const char* saved = std::getenv("DISPLAY");
    const std::string display = saved ? saved : "";
    unsetenv("DISPLAY");
    auto capture = x11_desktop_capture();
    const bool none = !capture->create(capture_options_for(DesktopSourceType::Screen)) &&
                      !capture->create(capture_options_for(DesktopSourceType::Window));
    const std::vector<CaptureSource> sources = list_desktop_sources(*capture);
    if (saved) setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(none);
    EXPECT_TRUE(sources.empty());
}

}  // namespace
}  // namespace yurn::screen
