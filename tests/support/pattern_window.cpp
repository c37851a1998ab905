// A test window that draws the moving pattern (moving_pattern.hpp) about 30 times a second until
// it is ended, for tests that share a window and check what arrives.
//
//   yurn_pattern_window [--width W] [--height H] [--title TEXT] [--register]
//
// It writes "window <id>" on standard output once the window is mapped. --register appends the
// window to the root's _NET_CLIENT_LIST, as a window manager would: the test servers run none.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/moving_pattern.hpp"

namespace {

unsigned long pixel(const yurn::test::PatternColour& c) {
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

void register_client(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    // Read, append and write under a server grab, so that two windows starting together both stay.
    XGrabServer(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> windows;
    if (XGetWindowProperty(display, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &remaining, &data) ==
            Success &&
        data != nullptr && type == XA_WINDOW && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        windows.assign(ids, ids + count);
    }
    if (data != nullptr) XFree(data);
    windows.push_back(window);
    XChangeProperty(display, root, list, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    XUngrabServer(display);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640;
    int height = 360;
    std::string title = "Yurn test pattern";
    bool register_window = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--width" && has_value) {
            width = std::atoi(argv[++i]);
        } else if (arg == "--height" && has_value) {
            height = std::atoi(argv[++i]);
        } else if (arg == "--title" && has_value) {
            title = argv[++i];
        } else if (arg == "--register") {
            register_window = true;
        } else {
            std::fprintf(stderr, "usage: %s [--width W] [--height H] [--title TEXT] [--register]\n", argv[0]);
            return 2;
        }
    }
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "pattern window: size out of range\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "pattern window: no X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    attributes.override_redirect = True;  // placed where asked, with or without a window manager
    const Window window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSync(display, False);
    if (register_window) register_client(display, window);
    std::printf("window %lu\n", window);
    std::fflush(stdout);

    const int half_w = width / 2;
    const int strip = yurn::test::pattern_strip_top(height);
    const int half_h = strip / 2;
    const auto period = std::chrono::nanoseconds(33'333'333);
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t frame = 0;; ++frame) {
        for (int q = 0; q < 4; ++q) {
            XSetForeground(display, gc, pixel(yurn::test::kPatternQuadrants[q]));
            XFillRectangle(display, window, gc, (q % 2) * half_w, (q / 2) * half_h,
                           static_cast<unsigned>(q % 2 ? width - half_w : half_w),
                           static_cast<unsigned>(q / 2 ? strip - half_h : half_h));
        }
        XSetForeground(display, gc, 0);
        XFillRectangle(display, window, gc, 0, strip, static_cast<unsigned>(width), static_cast<unsigned>(height - strip));
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, window, gc, yurn::test::pattern_bar_left(width, frame), strip,
                       static_cast<unsigned>(width / 10), static_cast<unsigned>(height - strip));
        XSync(display, False);
        next += period;
        std::this_thread::sleep_until(next);
    }
}
