#pragma once
// Input events as the toolkit delivers them to widgets, and the pointer's position.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/geometry.hpp"

namespace yurn::ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct CursorMoved {
    Point position;  // window coordinates
};
struct CursorLeft {};  // the pointer left the window
struct ButtonPressed {
    MouseButton button = MouseButton::Left;
};
struct ButtonReleased {
    MouseButton button = MouseButton::Left;
};
struct WheelScrolled {
    Vector delta;  // logical pixels, positive down and right
};

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool logo = false;
    constexpr bool operator==(const Modifiers&) const = default;
};

enum class NamedKey : std::uint8_t {
    None,  // a character key: see `KeyPressed::text`
    Enter, Escape, Tab, Backspace, Delete, Space,
    Left, Right, Up, Down, Home, End, PageUp, PageDown,
    Insert,
};

struct KeyPressed {
    NamedKey key = NamedKey::None;
    std::string text;  // the characters the key produces (UTF-8), empty for most named keys
    Modifiers modifiers;
};
struct KeyReleased {
    NamedKey key = NamedKey::None;
    std::string text;
    Modifiers modifiers;
};

// Sent to every widget just before a frame is drawn, so that what depends on time (tooltip delays,
// animations) can catch up without other input.
struct RedrawRequested {
    std::chrono::steady_clock::time_point now;
};

// The input method's text being composed, shown at the caret until it is committed or cleared
// (an empty text ends the composition). `cursor` is a byte offset into the text.
struct InputMethodPreedit {
    std::string text;
    std::optional<std::size_t> cursor;
};
// Text the input method finished composing, to insert at the caret.
struct InputMethodCommit {
    std::string text;
};
// Plain text dropped on the window at the pointer's position (files arrive as window events).
struct TextDropped {
    std::string text;
};

using Event = std::variant<CursorMoved, CursorLeft, ButtonPressed, ButtonReleased, WheelScrolled, KeyPressed, KeyReleased,
                           RedrawRequested, InputMethodPreedit, InputMethodCommit, TextDropped>;

// What a frame's drawing asked of the pointer: the answer to every `is_over`, and whether the
// exact position was read. A pointer that gives every question the same answer draws the same
// frame, so a move to it needs no repaint.
class CursorProbe {
public:
    void start(const std::optional<Point>& at) {
        questions_.clear();
        exact_ = false;
        available_ = at.has_value();
    }
    void note(const Rectangle& bounds, bool over) { questions_.push_back({bounds, over}); }
    void note_position() { exact_ = true; }
    // Whether a frame drawn with the pointer at `at` may differ from the one probed.
    bool differs(const std::optional<Point>& at) const {
        if (exact_ || at.has_value() != available_) return true;
        for (const Question& q : questions_)
            if ((at && q.bounds.contains(*at)) != q.over) return true;
        return false;
    }

private:
    struct Question {
        Rectangle bounds;
        bool over;
    };
    std::vector<Question> questions_;
    bool exact_ = false;
    bool available_ = false;
};

// The pointer as widgets see it: at a position, or unavailable (outside the window, or hidden by
// a layer above). While a frame is drawn it reports what widgets ask of it to a probe; widgets
// that only need to know whether it is there ask `available`, which the probe need not record.
class Cursor {
public:
    constexpr Cursor() = default;
    static constexpr Cursor at(Point p) { return Cursor(p); }
    static constexpr Cursor unavailable() { return Cursor(); }

    const std::optional<Point>& position() const {
        if (probe_) probe_->note_position();
        return position_;
    }
    bool is_over(const Rectangle& bounds) const {
        const bool over = position_ && bounds.contains(*position_);
        if (probe_) probe_->note(bounds, over);
        return over;
    }
    constexpr bool available() const { return position_.has_value(); }
    // The same pointer, telling the probe what it is asked (nullptr: nobody).
    Cursor probed(CursorProbe* probe) const {
        Cursor c = *this;
        c.probe_ = probe;
        return c;
    }

private:
    constexpr explicit Cursor(Point p) : position_(p) {}
    std::optional<Point> position_;
    CursorProbe* probe_ = nullptr;
};

enum class EventStatus : std::uint8_t { Ignored, Captured };

// The pointer shape a widget asks for. None means no opinion, so the widget below decides.
enum class MouseInteraction : std::uint8_t {
    None, Idle, Pointer, Grab, Grabbing, Text, Crosshair, NotAllowed, ResizingHorizontally, ResizingVertically,
};

}  // namespace yurn::ui
