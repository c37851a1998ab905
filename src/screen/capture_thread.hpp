#pragma once
// Native capture of a share on a thread of its own: one capture about 30 times a second of the
// chosen screen or window through the desktop capturer, each frame checked, converted to I420,
// scaled to fit 1920 x 1080, pushed into the share's video source and kept as the status's latest
// frame. What ends the capture goes to the session as one of the fixed sentences.

#include <chrono>
#include <functional>
#include <memory>

#include "screen/desktop_capture.hpp"
#include "screen/screen_capturer.hpp"
#include "util/clock.hpp"

namespace yurn::screen {

inline constexpr std::chrono::nanoseconds kCapturePeriod{33'333'333};

// The time left of the capture period after a capture that took `elapsed`; a full period when no
// time could be measured (a negative `elapsed`).
std::chrono::nanoseconds capture_pause(std::chrono::nanoseconds elapsed);

// What the thread captures with, and its time.
struct CaptureDevices {
    std::shared_ptr<DesktopCapture> capture;
    const Clock* clock = &system_clock();
    std::function<void(std::chrono::nanoseconds)> sleep;  // the real sleep when empty
};

// The thread body.
void run_capture_thread(CaptureRequest request, const CaptureDevices& devices);

// The capturer of the program: each start runs run_capture_thread on a new thread.
class NativeScreenCapturer final : public ScreenCapturer {
public:
    explicit NativeScreenCapturer(CaptureDevices devices) : devices_(std::move(devices)) {}
    void start(CaptureRequest request) override;

private:
    CaptureDevices devices_;
};

// NativeScreenCapturer on X11.
std::unique_ptr<ScreenCapturer> x11_screen_capturer();

}  // namespace yurn::screen
