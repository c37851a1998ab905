#pragma once
// Desktop capture behind a small interface of our own, so that the picker and the capture thread
// can be tested on a scripted fake and the WebRTC library's types stay in one .cpp file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yurn::screen {

enum class DesktopSourceType : std::uint8_t { Screen, Window };

// What every capturer of the program is made with. The picker and the capture thread use the
// same record, so that a source listed by one is found by the other.
struct DesktopCaptureOptions {
    DesktopSourceType type = DesktopSourceType::Screen;
    // Follow the X server's damage reports, so that only changed parts of the screen are copied.
    bool update_notifications = true;
    // Also offer this program's own windows (sharing them shows the share inside itself).
    bool own_windows = false;
};

// The options of the picker and of the capture thread for one source type.
inline DesktopCaptureOptions capture_options_for(DesktopSourceType type) {
    return DesktopCaptureOptions{.type = type, .update_notifications = true, .own_windows = false};
}

struct DesktopSource {
    std::int64_t id = 0;
    std::string title;  // UTF-8, as the system gives it

    bool operator==(const DesktopSource&) const = default;
};

enum class CaptureResult : std::uint8_t { Frame, TemporaryError, PermanentError };

// A captured frame, valid only during the callback: rows of 4-byte pixels B, G, R, X in memory
// order, `stride` bytes apart, `size` bytes from `data` in all.
struct DesktopFrameView {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Called on the capturing thread with every result; `frame` is set only with CaptureResult::Frame.
using CaptureCallback = std::function<void(CaptureResult result, const DesktopFrameView* frame)>;

// One capturer of one source type. Used by one thread only.
class DesktopCapturer {
public:
    virtual ~DesktopCapturer() = default;
    // The sources in the system's order; none when they cannot be listed.
    virtual std::optional<std::vector<DesktopSource>> source_list() = 0;
    virtual bool select_source(std::int64_t id) = 0;
    virtual void start(CaptureCallback callback) = 0;
    // Captures one frame and gives the result to the callback before returning.
    virtual void capture_frame() = 0;
};

class DesktopCapture {
public:
    virtual ~DesktopCapture() = default;
    // None when this kind of capture is not available (no display, say).
    virtual std::unique_ptr<DesktopCapturer> create(const DesktopCaptureOptions& options) = 0;
};

// Capture on X11 through the WebRTC library: screens by XRandR monitor, windows by the window
// manager's client list (_NET_CLIENT_LIST) with their UTF-8 titles.
std::shared_ptr<DesktopCapture> x11_desktop_capture();

}  // namespace yurn::screen
