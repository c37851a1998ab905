#pragma once
// Helpers for tests of widgets and views: a deterministic text measure, a Qt application on the
// offscreen platform, and a harness that lays a tree out, feeds it events and renders it.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/image.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/text.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widgets.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// Readable values in test failures.
inline void PrintTo(const Rectangle& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

}  // namespace yurn::ui

namespace yurn::ui::testing {

// Every character (Unicode scalar value) is half the size wide; lines are size x line height high.
// Wrapping breaks anywhere, at whole characters.
class FixedTextMeasure final : public TextMeasure {
public:
    Size measure(const TextRun& text, float max_width) override;
    int calls = 0;
};

// Keeps what was drawn, in order, for tests that check what a widget paints.
class RecordingRenderer final : public Renderer {
public:
    struct QuadCall {
        Quad quad;
        Background background;
        float opacity;
    };
    struct TextCall {
        std::string content;
        Rectangle bounds;
        Color color;
    };

    void fill_quad(const Quad& quad, const Background& background) override;
    void draw_text(const TextRun& text, const Rectangle& bounds, Color color) override;
    struct ImageCall {
        std::uint64_t id;
        Rectangle bounds;
        float opacity;
        Radius radius;
    };

    void draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) override;
    // Every picture counts as loaded at once.
    void load_image(const ImageHandle& image, std::function<void(bool loaded)> done) override;
    struct SvgCall {
        std::uint64_t content_hash;
        Rectangle bounds;
        std::optional<Color> tint;
        float opacity;
        float rotation;
    };
    void draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                  float rotation) override;
    void push_clip(const Rectangle& bounds) override;
    void pop_clip() override;
    void push_opacity(float opacity) override;
    void pop_opacity() override;

    std::vector<QuadCall> quads;
    std::vector<SvgCall> svgs;
    std::vector<ImageCall> images;
    int loads = 0;
    std::vector<TextCall> texts;
    std::vector<Rectangle> clips;  // the clips open now, innermost last
    int max_clip_depth = 0;

private:
    std::vector<float> opacities_;
};

// The event loop object on the offscreen platform, so that fonts and painting work without a display.
// Sets QT_QPA_PLATFORM to "offscreen" whatever it was. One per process.
class OffscreenApp {
public:
    OffscreenApp();
    ~OffscreenApp();
    OffscreenApp(const OffscreenApp&) = delete;
    OffscreenApp& operator=(const OffscreenApp&) = delete;

    // Loads the regular and medium Noto Sans faces from the system font folder and makes the regular
    // one the default font.
    static Status load_noto_sans();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Every text under the element, in tree order.
std::vector<std::string> texts_in(const Element& root);

// The first widget of kind W under the element (the element itself included) that `match` accepts.
template <class W, class Match>
const W* find_widget(const Element& root, Match match) {
    const W* found = nullptr;
    walk(root, [&](const Element& e) {
        if (found) return;
        if (const W* w = widget_as<W>(e); w && match(*w)) found = w;
    });
    return found;
}

// Both clipboards in memory, for tests of copying and pasting.
class MemoryClipboard final : public Clipboard {
public:
    std::optional<std::string> read_text(ClipboardKind kind) override {
        return kind == ClipboardKind::Standard ? standard : selection;
    }
    void write_text(ClipboardKind kind, const std::string& text) override {
        (kind == ClipboardKind::Standard ? standard : selection) = text;
    }
    std::optional<std::string> standard;
    std::optional<std::string> selection;
};

class Harness {
public:
    // Without a measure the harness uses its own FixedTextMeasure.
    explicit Harness(Size size, TextMeasure* text = nullptr);

    void view(Element root) { ui_.rebuild(std::move(root)); }
    void resize(Size size) { ui_.resize(size); }

    // The bounds of the node reached from the root by child indices, in window coordinates.
    Rectangle bounds(std::initializer_list<std::size_t> path = {}) const;

    EventStatus send(const Event& event);
    EventStatus move_to(Point p) { return send(CursorMoved{p}); }
    EventStatus leave() { return send(CursorLeft{}); }
    EventStatus press(MouseButton b = MouseButton::Left) { return send(ButtonPressed{b}); }
    EventStatus release(MouseButton b = MouseButton::Left) { return send(ButtonReleased{b}); }
    // Moves there, presses and releases; the status of the release.
    EventStatus click(Point p, MouseButton b = MouseButton::Left);
    EventStatus key(NamedKey key, std::string text = {}, Modifiers modifiers = {});
    // Presses and releases one character key per Unicode scalar value of the text.
    void type(std::string_view text);
    // The clipboard widgets see through the shell.
    MemoryClipboard& clipboard() { return clipboard_; }

    // Messages published since the last call, oldest first.
    std::vector<Message> take_messages();
    template <class T>
    std::vector<T> take_messages_of() {
        std::vector<T> out;
        for (const Message& m : take_messages())
            if (const T* v = m.get<T>()) out.push_back(*v);
        return out;
    }

    Instant now() const { return now_; }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }
    const std::optional<Instant>& redraw_at() const { return redraw_at_; }

    MouseInteraction mouse_interaction() { return ui_.mouse_interaction(); }
    // What the runtime does before each frame: tells the widgets the time.
    EventStatus redraw() { return send(RedrawRequested{now_}); }
    UserInterface& ui() { return ui_; }
    Tree& tree() { return ui_.tree(); }

    // Draws the current tree at the harness's size.
    RgbaImage render(TextEngine& text, float scale = 1, Color clear = Color::transparent(),
                     InheritedStyle style = {});
    void draw(Renderer& renderer, InheritedStyle style = {}) { ui_.draw(renderer, style); }

private:
    std::unique_ptr<FixedTextMeasure> own_text_;
    UserInterface ui_;
    Instant now_{};
    std::optional<Instant> redraw_at_;
    std::vector<Message> messages_;
    MemoryClipboard clipboard_;
};

}  // namespace yurn::ui::testing
