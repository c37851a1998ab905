#pragma once
// A single-line text field with a controlled value: the view passes the text in on every build, and
// edits come back as messages. Caret and selection count extended grapheme clusters, so an emoji
// with a skin-tone modifier or a letter with combining marks is one step of the caret.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/style.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

enum class TextInputStatus : std::uint8_t {
    Active,    // editable, pointer elsewhere
    Hovered,   // pointer over it, not focused
    Focused,   // holds the keyboard focus, with or without the pointer over it
    Disabled,  // read-only: it has no input handler
};

struct TextInputStyle {
    Background background = Color::white();
    Border border;
    Color icon_color = Color::black();  // a leading icon
    Color placeholder_color = Color::black();
    Color value_color = Color::black();
    Color selection_color = Color::black();
    bool operator==(const TextInputStyle&) const = default;
};

using TextInputStyleFn = std::function<TextInputStyle(TextInputStatus)>;

// The look of inputs that were given no style, derived from the toolkit theme.
TextInputStyle default_text_input_style(TextInputStatus status);

// The caret (anchor == position) or a selection from anchor to position, in grapheme clusters. The
// position may lie before the anchor when the user selected backwards.
struct TextCursor {
    std::size_t anchor = 0;
    std::size_t position = 0;

    constexpr bool is_caret() const { return anchor == position; }
    constexpr std::size_t start() const { return anchor < position ? anchor : position; }
    constexpr std::size_t end() const { return anchor < position ? position : anchor; }
    constexpr bool operator==(const TextCursor&) const = default;
};

// How an input would have pasted on its own.
enum class PasteSource : std::uint8_t {
    Clipboard,  // Control+V, Shift+Insert
    Selection,  // middle click: the primary selection
    Drop,       // text dropped on the input
};

// A paste the input hands to its paste hook instead of inserting anything itself. The range is the
// selection (start <= end), or the caret twice, in grapheme clusters of the value.
struct PasteRequest {
    PasteSource source = PasteSource::Clipboard;
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::string> text;  // known for a drop only
    bool operator==(const PasteRequest&) const = default;
};

// A line height as a factor of the text size, or in logical pixels.
struct LineHeight {
    float value = 1.3F;
    bool absolute = false;

    static constexpr LineHeight relative(float factor) { return {factor, false}; }
    static constexpr LineHeight pixels(float px) { return {px, true}; }
    float in_pixels(float text_size) const;
    bool operator==(const LineHeight&) const = default;
};

// What another widget (a wrapper holding the input's node of the tree) may read of the input.
struct TextInputSnapshot {
    bool focused = false;
    TextCursor cursor;
    std::size_t length = 0;  // of the value, in grapheme clusters
};

// The input's state from its node of the tree, or nothing when the node is not a text input's.
std::optional<TextInputSnapshot> text_input_snapshot(const Tree& tree);

class TextInput final : public Widget {
public:
    TextInput(std::string placeholder, std::string value)
        : placeholder_(std::move(placeholder)), value_(std::move(value)) {}

    TextInput&& id(std::string v) && { id_ = std::move(v); return std::move(*this); }
    // Every edit publishes the whole new value. Without it the input is read-only.
    TextInput&& on_input(std::function<Message(std::string)> fn) && { on_input_ = std::move(fn); return std::move(*this); }
    template <class F>
        requires std::invocable<F, std::string>
    TextInput&& on_input(F fn) && {
        on_input_ = [fn = std::move(fn)](std::string v) { return to_message(fn(std::move(v))); };
        return std::move(*this);
    }
    // Enter publishes it.
    template <class T>
    TextInput&& on_submit(T message) && {
        on_submit_ = to_message(std::move(message));
        return std::move(*this);
    }
    // A paste the input makes itself publishes the new value here rather than through on_input.
    TextInput&& on_paste(std::function<Message(std::string)> fn) && { on_paste_ = std::move(fn); return std::move(*this); }
    template <class F>
        requires std::invocable<F, std::string>
    TextInput&& on_paste(F fn) && {
        on_paste_ = [fn = std::move(fn)](std::string v) { return to_message(fn(std::move(v))); };
        return std::move(*this);
    }
    // Takes over every paste: the input publishes this instead of reading any clipboard.
    TextInput&& on_paste_request(std::function<Message(PasteRequest)> fn) && {
        on_paste_request_ = std::move(fn);
        return std::move(*this);
    }
    template <class F>
        requires std::invocable<F, PasteRequest>
    TextInput&& on_paste_request(F fn) && {
        on_paste_request_ = [fn = std::move(fn)](PasteRequest r) { return to_message(fn(std::move(r))); };
        return std::move(*this);
    }
    // Drawn as bullets; never copied or cut.
    TextInput&& secure(bool v = true) && { secure_ = v; return std::move(*this); }
    TextInput&& padding(Padding v) && { padding_ = v; return std::move(*this); }
    TextInput&& font(std::string family, FontWeight weight = FontWeight::Normal) && {
        family_ = std::move(family);
        weight_ = weight;
        return std::move(*this);
    }
    TextInput&& size(float v) && { size_ = v; return std::move(*this); }
    TextInput&& line_height(LineHeight v) && { line_height_ = v; return std::move(*this); }
    TextInput&& line_height(float factor) && { line_height_ = LineHeight::relative(factor); return std::move(*this); }
    TextInput&& width(Length v) && { width_ = v; return std::move(*this); }
    // The least width it takes even when its row leaves it less; what follows it then overflows.
    TextInput&& min_width(float v) && { min_width_ = v > 0 && v < kInfinity ? v : 0; return std::move(*this); }
    TextInput&& style(TextInputStyleFn fn) && { style_ = std::move(fn); return std::move(*this); }

    const std::string& value() const { return value_; }
    const std::string& placeholder() const { return placeholder_; }
    const std::string& id_value() const { return id_; }
    bool is_secure() const { return secure_; }
    bool is_read_only() const { return !on_input_; }
    const std::optional<Message>& submit_message() const { return on_submit_; }
    // The status as drawn with this state and pointer.
    TextInputStatus status(const Tree& tree, Layout layout, Cursor cursor) const;
    // The style function's answer, or the default look.
    TextInputStyle style_for(TextInputStatus status) const;

    Length width() const override { return width_; }
    Length height() const override { return Length::shrink(); }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    void operate(Tree& tree, Layout layout, Operation& operation) override;
    StateBox initial_state() const override;
    void diff(Tree& tree) const override;

    struct State;

private:
    TextRun run_for(const std::string& content) const;

    std::string placeholder_;
    std::string value_;
    std::string id_;
    std::function<Message(std::string)> on_input_;
    std::optional<Message> on_submit_;
    std::function<Message(std::string)> on_paste_;
    std::function<Message(PasteRequest)> on_paste_request_;
    bool secure_ = false;
    Padding padding_{5};
    std::string family_;
    FontWeight weight_ = FontWeight::Normal;
    float size_ = 16;
    LineHeight line_height_;
    Length width_ = Length::fill();
    float min_width_ = 0;
    TextInputStyleFn style_;
};

inline TextInput text_input(std::string placeholder, std::string value) {
    return TextInput(std::move(placeholder), std::move(value));
}

// Selects the grapheme range [start, end) of the text input with the id (clamped to its value) and
// shows the end of it; start after end selects backwards.
class SelectRange final : public Operation {
public:
    SelectRange(std::string id, std::size_t start, std::size_t end) : id_(std::move(id)), start_(start), end_(end) {}
    void text_input(std::string_view id, const Rectangle& bounds, TextEditing& editing) override;

private:
    std::string id_;
    std::size_t start_;
    std::size_t end_;
};

// Finds where the focused, editable text input wants the input method's window.
class FindInputMethodArea final : public Operation {
public:
    void focusable(std::string_view id, const Rectangle& bounds, FocusState& state) override;
    void text_input(std::string_view id, const Rectangle& bounds, TextEditing& editing) override;
    const std::optional<InputMethodArea>& area() const { return area_; }

private:
    bool last_focused_ = false;
    std::optional<InputMethodArea> area_;
};

}  // namespace yurn::ui
