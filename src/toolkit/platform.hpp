#pragma once
// What the runtime needs from the world: a clock and timers, a way back onto the interface thread,
// windows, the clipboard, the browser and the end of the event loop. The Qt back end provides it in
// the program; tests provide a fake whose clock and timers they drive.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/image_renderer.hpp"
#include "toolkit/text.hpp"
#include "toolkit/window.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// A running periodic timer; destroying it stops it.
class Timer {
public:
    virtual ~Timer();
};

class Platform {
public:
    virtual ~Platform();

    virtual Instant now() const = 0;
    // Calls `tick` on the interface thread every `period` until the timer is destroyed.
    virtual std::unique_ptr<Timer> start_timer(std::chrono::nanoseconds period, std::function<void()> tick) = 0;
    // Runs `work` on the interface thread soon. Safe to call from any thread.
    virtual void post(std::function<void()> work) = 0;

    virtual TextMeasure& text() = 0;
    virtual Result<std::unique_ptr<NativeWindow>> open_window(WindowId id, const WindowSettings& settings,
                                                              WindowHost& host) = 0;

    virtual void write_clipboard_text(const std::string& text) = 0;
    virtual std::optional<std::string> read_clipboard_text() = 0;
    virtual void write_clipboard_image(const RgbaImage& image) = 0;
    virtual std::optional<RgbaImage> read_clipboard_image() = 0;
    // The clipboard's picture as file bytes (PNG, JPEG, WebP, GIF or BMP, as offered), undecoded.
    virtual std::optional<std::vector<std::uint8_t>> read_clipboard_picture() = 0;
    // The primary selection (X11's middle-click paste); systems without one give nothing.
    virtual void write_selection_text(const std::string& text) { (void)text; }
    virtual std::optional<std::string> read_selection_text() { return std::nullopt; }

    // The address was checked to be http or https.
    virtual Status open_url(const std::string& url) = 0;
    // Ends the event loop with the status once control returns to it.
    virtual void exit(int status) = 0;
};

}  // namespace yurn::ui
