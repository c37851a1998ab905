#pragma once
// Windows as the runtime sees them: ids, the settings a window opens with, the events a window
// reports, and the two interfaces between the runtime and a window back end.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "toolkit/event.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

class Renderer;

class WindowId {
public:
    constexpr WindowId() = default;
    constexpr explicit WindowId(std::uint64_t value) : value_(value) {}
    // A fresh id, never handed out before in this process (thread-safe).
    static WindowId unique();

    constexpr std::uint64_t value() const { return value_; }
    constexpr auto operator<=>(const WindowId&) const = default;

private:
    std::uint64_t value_ = 0;
};

struct WindowSettings {
    std::string title;
    Size size{1024, 768};
    std::optional<Size> min_size;
    std::optional<Point> position;  // the system places the window when absent
    bool resizable = true;
    std::optional<RgbaImage> icon;
};

// What the window system says about a window when asked.
struct WindowInfo {
    Size size;
    bool minimized = false;
    bool operator==(const WindowInfo&) const = default;
};

struct WindowResized {
    Size size;
};
struct WindowMoved {
    Point position;
};
struct WindowFocused {};
struct WindowUnfocused {};
// The user asked to close the window; it stays open until a task closes it.
struct WindowCloseRequested {};
struct WindowClosed {};
struct FileDropped {
    std::string path;
};

using WindowEvent =
    std::variant<WindowResized, WindowMoved, WindowFocused, WindowUnfocused, WindowCloseRequested, WindowClosed, FileDropped>;

// One event as event subscriptions see it: input (pointer moves included) or a window event, the
// window it concerns, and whether a widget captured it.
struct RuntimeEvent {
    WindowId window;
    std::variant<Event, WindowEvent> event;
    EventStatus status = EventStatus::Ignored;
};

// Implemented by the runtime; a window back end calls it on the interface thread.
class WindowHost {
public:
    virtual ~WindowHost();
    virtual void window_event(WindowId window, const WindowEvent& event) = 0;
    virtual void input(WindowId window, const Event& event) = 0;
    // Draws the window's interface; the back end has begun the frame at the window's size.
    virtual void paint(WindowId window, Renderer& renderer) = 0;
    // The colour the frame is cleared to before painting.
    virtual Color background(WindowId window) = 0;
    // Where the window's focused text input wants the input method; nothing when no input takes text.
    virtual std::optional<InputMethodArea> input_method_area(WindowId window) {
        (void)window;
        return std::nullopt;
    }
};

// One open window, as the runtime drives it. Destroying it closes the window.
class NativeWindow {
public:
    virtual ~NativeWindow();
    virtual void resize(Size size) = 0;
    virtual void set_min_size(std::optional<Size> size) = 0;
    virtual WindowInfo info() const = 0;
    virtual void set_title(const std::string& title) = 0;
    // Paints at that instant (at once when it has passed); the earliest pending request wins.
    virtual void request_redraw_at(Instant when) = 0;
    virtual void set_mouse_interaction(MouseInteraction interaction) = 0;
};

}  // namespace yurn::ui
