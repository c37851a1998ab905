#include "toolkit/text_input.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/renderer.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/text_engine_impl.hpp"
#include "toolkit/theme.hpp"
#include "util/unicode.hpp"

namespace yurn::ui {
namespace {

using namespace std::chrono_literals;

constexpr auto kMultiClick = 500ms;
constexpr float kMultiClickSlop = 4;
constexpr auto kBlink = 530ms;
constexpr float kCaretWidth = 1;
constexpr std::size_t kUndoDepth = 100;
// Undo keeps whole values; a huge text must not turn it into a memory hog.
constexpr std::size_t kUndoBytes = 4u << 20;
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022, one UTF-16 unit

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Single-line display: control characters take the room of a space, so offsets stay the same.
std::string plain_of(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (is_control_byte(static_cast<unsigned char>(c))) c = ' ';
    return out;
}

// What a paste or an input method may put into a single line: line breaks and tabs become
// spaces, other control characters go.
std::string single_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back(' ');
        } else if (!is_control_byte(c)) {
            out.push_back(static_cast<char>(c));
        }
    }
    return is_valid_utf8(out) ? out : truncate_chars(out, out.size());
}

QString qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Offsets of the extended grapheme cluster boundaries of valid UTF-8 text, in bytes and in UTF-16
// units, from 0 to the end.
struct Boundaries {
    std::vector<std::uint32_t> bytes{0};
    std::vector<std::uint32_t> utf16{0};
    std::size_t count() const { return bytes.size() - 1; }
};

Boundaries boundaries_of(std::string_view text) {
    Boundaries b;
    if (text.empty()) return b;
    const QString q = qstring(text);
    // UTF-16 offset -> byte offset, for every scalar start.
    std::vector<std::uint32_t> byte_at(static_cast<std::size_t>(q.size()) + 1, 0);
    std::uint32_t byte = 0;
    for (qsizetype i = 0; i < q.size(); ++i) {
        byte_at[static_cast<std::size_t>(i)] = byte;
        const char16_t u = q[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < q.size() && QChar::isLowSurrogate(q[i + 1].unicode())) {
            byte_at[static_cast<std::size_t>(i + 1)] = byte;
            byte += 4;
            ++i;
        } else {
            byte += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }
    byte_at[static_cast<std::size_t>(q.size())] = byte;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    b.bytes.reserve(static_cast<std::size_t>(q.size()) + 1);
    b.utf16.reserve(static_cast<std::size_t>(q.size()) + 1);
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
        b.utf16.push_back(static_cast<std::uint32_t>(at));
        b.bytes.push_back(byte_at[static_cast<std::size_t>(at)]);
    }
    if (b.utf16.back() != static_cast<std::uint32_t>(q.size())) {
        b.utf16.push_back(static_cast<std::uint32_t>(q.size()));
        b.bytes.push_back(byte_at[static_cast<std::size_t>(q.size())]);
    }
    return b;
}

// The index of the boundary at or before `offset` in a sorted table.
std::size_t boundary_at_or_before(const std::vector<std::uint32_t>& table, std::uint32_t offset) {
    auto it = std::upper_bound(table.begin(), table.end(), offset);
    return it == table.begin() ? 0 : static_cast<std::size_t>(it - table.begin()) - 1;
}

// The boundary nearest to `offset`.
std::size_t boundary_nearest(const std::vector<std::uint32_t>& table, std::uint32_t offset) {
    auto it = std::lower_bound(table.begin(), table.end(), offset);
    if (it == table.end()) return table.size() - 1;
    if (*it == offset || it == table.begin()) return static_cast<std::size_t>(it - table.begin());
    const auto after = static_cast<std::size_t>(it - table.begin());
    return offset - table[after - 1] <= table[after] - offset ? after - 1 : after;
}

struct Snapshot {
    std::string text;
    TextCursor cursor;
};

enum class EditKind : std::uint8_t { Typing, Other };
enum class Drag : std::uint8_t { None, Graphemes, Words };

}  // namespace

// Horizontal positions in the displayed line, measured either through the text engine's own
// layout (so the caret sits exactly between the glyphs that are drawn) or, with another measure,
// by adding up the clusters' widths.
class DisplayMetrics {
public:
    void reset(std::string display, TextRun run_template, TextMeasure* measure) {
        display_ = std::move(display);
        run_ = run_template;
        run_.content = display_;
        run_.wrapping = Wrapping::NoWrap;
        measure_ = measure;
        engine_ = dynamic_cast<TextEngine*>(measure);
        bounds_ = boundaries_of(display_);
        prefix_.clear();
        width_.reset();
    }

    const std::string& display() const { return display_; }
    const Boundaries& bounds() const { return bounds_; }

    // The caret's x at a UTF-16 offset of the display, from the line's start.
    float x_at(std::uint32_t utf16) const {
        if (display_.empty() || !measure_) return 0;
        if (engine_) {
            const QTextLine line = qt_line();
            if (!line.isValid()) return 0;
            return finite(static_cast<float>(line.cursorToX(static_cast<int>(utf16))) - origin(line));
        }
        fill_prefix();
        return prefix_[boundary_at_or_before(bounds_.utf16, utf16)];
    }

    // The display boundary (UTF-16 offset) nearest to x.
    std::uint32_t offset_at(float x) const {
        if (display_.empty() || !measure_ || !std::isfinite(x)) return 0;
        if (engine_) {
            const QTextLine line = qt_line();
            if (!line.isValid()) return 0;
            const int at = line.xToCursor(static_cast<qreal>(x + origin(line)), QTextLine::CursorBetweenCharacters);
            return bounds_.utf16[boundary_nearest(bounds_.utf16, static_cast<std::uint32_t>(std::max(0, at)))];
        }
        fill_prefix();
        auto it = std::lower_bound(prefix_.begin(), prefix_.end(), x);
        std::size_t i = it == prefix_.end() ? prefix_.size() - 1 : static_cast<std::size_t>(it - prefix_.begin());
        if (i > 0 && x - prefix_[i - 1] < prefix_[i] - x) --i;
        return bounds_.utf16[i];
    }

    float width() const {
        if (!width_) {
            if (display_.empty() || !measure_) {
                width_ = 0.0F;
            } else if (engine_) {
                const QTextLine line = qt_line();
                width_ = line.isValid() ? finite(static_cast<float>(line.naturalTextWidth())) : 0.0F;
            } else {
                fill_prefix();
                width_ = prefix_.back();
            }
        }
        return *width_;
    }

    const TextRun& run() const { return run_; }
    // How far left of the layout's own origin the line must be drawn so that it starts at 0.
    float draw_offset() const {
        if (display_.empty() || !engine_) return 0;
        const QTextLine line = qt_line();
        return line.isValid() ? finite(origin(line)) : 0.0F;
    }

private:
    static float finite(float v) { return std::isfinite(v) ? v : 0.0F; }

    QTextLine qt_line() const {
        const auto& entry = engine_->impl().get(run_, kInfinity);
        return entry.layout && entry.layout->lineCount() > 0 ? entry.layout->lineAt(0) : QTextLine();
    }
    // Right-to-left lines are placed at the far end of the layout's wide line; positions count from
    // where the glyphs begin.
    static float origin(const QTextLine& line) { return static_cast<float>(line.naturalTextRect().left()); }

    void fill_prefix() const {
        if (!prefix_.empty()) return;
        prefix_.reserve(bounds_.bytes.size());
        prefix_.push_back(0);
        TextRun piece = run_;
        float x = 0;
        for (std::size_t i = 0; i + 1 < bounds_.bytes.size(); ++i) {
            piece.content = std::string_view(display_).substr(bounds_.bytes[i], bounds_.bytes[i + 1] - bounds_.bytes[i]);
            x += finite(measure_->measure(piece, kInfinity).width);
            prefix_.push_back(x);
        }
    }

    std::string display_;
    TextRun run_;
    TextMeasure* measure_ = nullptr;
    TextEngine* engine_ = nullptr;
    Boundaries bounds_;
    mutable std::vector<float> prefix_;
    mutable std::optional<float> width_;
};

struct TextInput::State {
    FocusState focus;
    std::string text;   // the value being edited (valid UTF-8)
    std::string plain;  // the same, control characters shown as spaces
    Boundaries bounds;  // of `plain`
    TextCursor cursor;
    float scroll = 0;  // how far the line is scrolled left, in pixels
    // A caret move by operation past the end of the value: the view usually hands the longer value in
    // only at the rebuild after the operation ran (a paste the program inserts, then moves the caret
    // behind). Kept until that rebuild, together with where the caret was clamped to meanwhile.
    struct WantedCaret {
        std::size_t index = 0;
        TextCursor clamped;
    };
    std::optional<WantedCaret> wanted;

    std::string preedit;
    std::size_t preedit_cursor = 0;  // bytes into the preedit

    Drag drag = Drag::None;
    std::size_t drag_origin_start = 0;  // the word or cluster the drag began on
    std::size_t drag_origin_end = 0;
    std::optional<Instant> last_click;
    Point last_click_at;
    int clicks = 0;
    Modifiers modifiers;
    Instant blink_start{};
    Instant now{};

    std::deque<Snapshot> undo;
    std::size_t undo_bytes = 0;
    std::deque<Snapshot> redo;
    bool typing_run = false;  // the last edit was typing that the next character may join

    // Set by layout: the measure and the look the metrics were built for.
    TextMeasure* measure = nullptr;
    std::string family;
    TextRun run_template;
    bool secure = false;
    mutable DisplayMetrics metrics;
    mutable bool metrics_valid = false;

    std::size_t length() const { return bounds.count(); }

    void adopt(const std::string& value) {
        if (value == text) return;
        text = is_valid_utf8(value) ? value : truncate_chars(value, value.size());
        plain = plain_of(text);
        bounds = boundaries_of(plain);
        const std::size_t n = length();
        if (wanted && cursor == wanted->clamped) {
            const std::size_t at = std::min(wanted->index, n);
            cursor = {at, at};
        }
        cursor = {std::min(cursor.anchor, n), std::min(cursor.position, n)};
        metrics_valid = false;
    }

    void set_text(std::string value) {
        text = std::move(value);
        plain = plain_of(text);
        bounds = boundaries_of(plain);
        metrics_valid = false;
    }

    std::string display() const {
        const std::size_t caret = cursor.position;
        if (secure) {
            std::string out;
            const std::size_t pre = preedit.empty() ? 0 : boundaries_of(preedit).count();
            out.reserve((length() + pre) * kBullet.size());
            for (std::size_t i = 0; i < length() + pre; ++i) out += kBullet;
            return out;
        }
        if (preedit.empty()) return plain;
        std::string out = plain;
        out.insert(bounds.bytes[caret], single_line(preedit));
        return out;
    }

    const DisplayMetrics& display_metrics() const {
        if (!metrics_valid) {
            metrics.reset(display(), run_template, measure);
            metrics_valid = true;
        }
        return metrics;
    }

    std::uint32_t preedit_units() const {
        if (preedit.empty()) return 0;
        return secure ? static_cast<std::uint32_t>(boundaries_of(preedit).count())
                      : static_cast<std::uint32_t>(qstring(single_line(preedit)).size());
    }

    // A value position as a UTF-16 offset of the display.
    std::uint32_t display_offset(std::size_t index) const {
        index = std::min(index, length());
        const std::uint32_t base = secure ? static_cast<std::uint32_t>(index) : bounds.utf16[index];
        return index > cursor.position ? base + preedit_units() : base;
    }

    // The value position shown at a UTF-16 offset of the display.
    std::size_t index_of(std::uint32_t offset) const {
        const std::uint32_t caret = secure ? static_cast<std::uint32_t>(cursor.position) : bounds.utf16[cursor.position];
        const std::uint32_t pre = preedit_units();
        if (pre > 0 && offset > caret) offset = offset < caret + pre ? caret : offset - pre;
        if (secure) return std::min<std::size_t>(offset, length());
        return boundary_nearest(bounds.utf16, offset);
    }

    float x_of(std::size_t index) const { return display_metrics().x_at(display_offset(index)); }

    void remember(EditKind kind) {
        const bool join = kind == EditKind::Typing && typing_run;
        typing_run = kind == EditKind::Typing;
        redo.clear();
        if (join) return;
        undo.push_back({text, cursor});
        undo_bytes += text.size();
        while (!undo.empty() && (undo.size() > kUndoDepth || undo_bytes > kUndoBytes)) {
            undo_bytes -= undo.front().text.size();
            undo.pop_front();
        }
    }
};

namespace {

using State = TextInput::State;

// The grapheme index at (or just after) a byte offset of the text.
std::size_t index_at_byte(const Boundaries& b, std::size_t byte) {
    auto it = std::lower_bound(b.bytes.begin(), b.bytes.end(), static_cast<std::uint32_t>(byte));
    return it == b.bytes.end() ? b.count() : static_cast<std::size_t>(it - b.bytes.begin());
}

// Word boundaries of the plain text, as grapheme indices.
std::size_t previous_word_start(const State& s, std::size_t from) {
    if (s.secure || from == 0) return 0;
    const QString q = qstring(s.plain);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, q);
    finder.setPosition(static_cast<qsizetype>(s.bounds.utf16[from]));
    for (qsizetype at = finder.toPreviousBoundary(); at >= 0; at = finder.toPreviousBoundary()) {
        if (at == 0 || finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem))
            return boundary_at_or_before(s.bounds.utf16, static_cast<std::uint32_t>(at));
    }
    return 0;
}

std::size_t next_word_end(const State& s, std::size_t from) {
    const std::size_t n = s.length();
    if (s.secure || from >= n) return n;
    const QString q = qstring(s.plain);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, q);
    finder.setPosition(static_cast<qsizetype>(s.bounds.utf16[from]));
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (at == q.size() || finder.boundaryReasons().testFlag(QTextBoundaryFinder::EndOfItem)) {
            const std::size_t i = boundary_at_or_before(s.bounds.utf16, static_cast<std::uint32_t>(at));
            return i > from ? i : std::min(n, from + 1);
        }
    }
    return n;
}

// The word (or run of spaces or punctuation) around a position.
std::pair<std::size_t, std::size_t> word_around(const State& s, std::size_t at) {
    const std::size_t n = s.length();
    if (s.secure || n == 0) return {0, n};
    const QString q = qstring(s.plain);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, q);
    const std::uint32_t u = s.bounds.utf16[std::min(at, n)];
    finder.setPosition(static_cast<qsizetype>(u));
    qsizetype end = at >= n ? q.size() : finder.toNextBoundary();
    if (end < 0) end = q.size();
    finder.setPosition(end);
    qsizetype start = finder.toPreviousBoundary();
    if (start < 0) start = 0;
    return {boundary_at_or_before(s.bounds.utf16, static_cast<std::uint32_t>(start)),
            boundary_at_or_before(s.bounds.utf16, static_cast<std::uint32_t>(end))};
}

bool near(Point a, Point b) { return std::abs(a.x - b.x) <= kMultiClickSlop && std::abs(a.y - b.y) <= kMultiClickSlop; }

// The letter a key with Control stands for: "v" as the platform reports it, or the control
// character some systems send instead ("\x16" for Control+V under X11).
char control_letter(const KeyPressed& key) {
    if (key.text.size() != 1) return 0;
    const auto c = static_cast<unsigned char>(key.text[0]);
    if (c >= 1 && c <= 26) return static_cast<char>('a' + c - 1);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<char>(c);
    return 0;
}

bool insertable(const std::string& text) {
    return !text.empty() &&
           std::none_of(text.begin(), text.end(), [](char c) { return is_control_byte(static_cast<unsigned char>(c)); });
}

}  // namespace

float LineHeight::in_pixels(float text_size) const {
    const float size = std::isfinite(text_size) && text_size > 0 ? text_size : 0;
    if (!std::isfinite(value) || value <= 0) return size * 1.3F;
    return absolute ? value : size * value;
}

TextInputStyle default_text_input_style(TextInputStatus status) {
    const Palette& p = theme().palette;
    TextInputStyle s;
    s.background = p.background;
    s.border.width = 1;
    s.border.radius = 3;
    s.border.color = status == TextInputStatus::Focused ? p.primary
                     : status == TextInputStatus::Hovered ? mix(p.background, p.text, 0.5F)
                                                          : mix(p.background, p.text, 0.3F);
    s.icon_color = mix(p.text, p.background, 0.4F);
    s.placeholder_color = mix(p.text, p.background, 0.4F);
    s.value_color = p.text;
    s.selection_color = p.primary.with_alpha(0.35F);
    if (status == TextInputStatus::Disabled) {
        s.background = weaker(p.background, 0.05F);
        s.value_color = mix(p.text, p.background, 0.3F);
    }
    return s;
}

std::optional<TextInputSnapshot> text_input_snapshot(const Tree& tree) {
    const State* s = tree.state.get<State>();
    if (!s) return std::nullopt;
    return TextInputSnapshot{s->focus.focused, s->cursor, s->length()};
}

StateBox TextInput::initial_state() const {
    StateBox box = StateBox::make<State>();
    State& s = *box.get<State>();
    s.set_text(is_valid_utf8(value_) ? value_ : truncate_chars(value_, value_.size()));
    s.secure = secure_;
    return box;
}

void TextInput::diff(Tree& tree) const {
    State& s = tree.state_as<State>();
    s.adopt(value_);
    s.wanted.reset();
    if (s.secure != secure_) {
        s.secure = secure_;
        s.metrics_valid = false;
    }
}

TextRun TextInput::run_for(const std::string& content) const {
    TextRun run;
    run.content = content;
    run.family = family_;
    run.weight = weight_;
    run.size = std::isfinite(size_) && size_ > 0 ? size_ : 16;
    const float px = line_height_.in_pixels(run.size);
    run.line_height = px / run.size;
    run.wrapping = Wrapping::NoWrap;
    return run;
}

TextInputStatus TextInput::status(const Tree& tree, Layout layout, Cursor cursor) const {
    if (!on_input_) return TextInputStatus::Disabled;
    if (tree.state_as<State>().focus.focused) return TextInputStatus::Focused;
    return cursor.is_over(layout.bounds()) ? TextInputStatus::Hovered : TextInputStatus::Active;
}

TextInputStyle TextInput::style_for(TextInputStatus status) const {
    return style_ ? style_(status) : default_text_input_style(status);
}

namespace {

float line_px(const TextRun& run) { return run.size * run.line_height; }

Rectangle text_area(const Rectangle& bounds, const Padding& padding) {
    return {bounds.x + padding.left, bounds.y + padding.top, std::max(0.0F, bounds.width - padding.horizontal()),
            std::max(0.0F, bounds.height - padding.vertical())};
}

// Scrolls so that the caret stays inside the visible part of the line.
void keep_caret_visible(State& s, float visible_width) {
    const DisplayMetrics& m = s.display_metrics();
    const float room = std::max(0.0F, visible_width - kCaretWidth);
    std::uint32_t caret = s.display_offset(s.cursor.position);
    if (!s.preedit.empty()) {
        const std::string shown = single_line(s.preedit);
        caret += s.secure ? 0 : static_cast<std::uint32_t>(qstring(std::string_view(shown).substr(0, std::min(s.preedit_cursor, shown.size()))).size());
    }
    const float x = m.x_at(caret);
    if (x - s.scroll > room) s.scroll = x - room;
    if (x < s.scroll) s.scroll = x;
    const float widest = std::max(0.0F, m.width() - room);
    s.scroll = std::clamp(s.scroll, 0.0F, widest);
}

}  // namespace

Node TextInput::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    State& s = tree.state_as<State>();
    const TextRun run = run_for(s.text);
    if (s.measure != &context.text || s.run_template.size != run.size || s.run_template.line_height != run.line_height ||
        s.run_template.family != run.family || s.run_template.weight != run.weight) {
        s.metrics_valid = false;
    }
    s.measure = &context.text;
    // The state outlives this widget, so it keeps its own copy of the family name.
    if (s.family != family_) s.family = family_;
    s.run_template = run;
    s.run_template.family = s.family;
    s.run_template.content = {};
    const float h = line_px(run) + padding_.vertical();
    float intrinsic = padding_.horizontal() + kCaretWidth;
    if (width_.is_shrink()) {
        const std::string& shown = s.text.empty() ? placeholder_ : s.text;
        intrinsic += context.text.measure(run_for(shown), kInfinity).width;
    }
    const Limits l = limits.width(width_);
    Size size = l.resolve(width_, Length::shrink(), {intrinsic, h});
    size.width = std::max(size.width, min_width_);
    keep_caret_visible(s, std::max(0.0F, size.width - padding_.horizontal()));
    return Node(size);
}

void TextInput::draw(const Tree& tree, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor cursor,
                     const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    if (!bounds.intersects(viewport)) return;
    const State& s = tree.state_as<State>();
    const TextInputStatus st = status(tree, layout, cursor);
    const TextInputStyle look = style_for(st);
    renderer.fill_quad(Quad{bounds, look.border, {}}, look.background);

    const Rectangle area = text_area(bounds, padding_);
    const TextRun base = run_for(s.text);
    const float lh = line_px(base);
    const float top = area.y + (area.height - lh) / 2;
    // One pixel more than the text area, so that a caret at the very end stays visible.
    renderer.push_clip({area.x, bounds.y, area.width + kCaretWidth, bounds.height});
    const float x0 = area.x - s.scroll;

    if (s.text.empty() && s.preedit.empty()) {
        if (!placeholder_.empty())
            renderer.draw_text(run_for(placeholder_), {area.x, top, kInfinity, lh}, look.placeholder_color);
    } else {
        const DisplayMetrics& m = s.display_metrics();
        if (!s.cursor.is_caret() && s.focus.focused) {
            const float a = s.x_of(s.cursor.start());
            const float b = s.x_of(s.cursor.end());
            const float left = std::min(a, b);
            renderer.fill_quad(Quad{{x0 + left, top, std::abs(b - a), lh}, {}, {}}, look.selection_color);
        }
        TextRun shown = m.run();
        renderer.draw_text(shown, {x0 - m.draw_offset(), top, kInfinity, lh}, look.value_color);
        if (!s.preedit.empty()) {
            const std::uint32_t from = s.display_offset(s.cursor.position);
            const float a = m.x_at(from);
            const float b = m.x_at(from + s.preedit_units());
            const float thickness = std::max(1.0F, base.size / 14);
            renderer.fill_quad(Quad{{x0 + std::min(a, b), top + lh - thickness - 1, std::abs(b - a), thickness}, {}, {}},
                               look.value_color);
        }
    }

    if (s.focus.focused && on_input_) {
        const bool visible = ((s.now - s.blink_start) / kBlink) % 2 == 0 || s.now < s.blink_start;
        if (visible) {
            float x = s.x_of(s.cursor.position);
            if (!s.preedit.empty() && !s.secure) {
                const std::string shown = single_line(s.preedit);
                const std::uint32_t units = static_cast<std::uint32_t>(
                    qstring(std::string_view(shown).substr(0, std::min(s.preedit_cursor, shown.size()))).size());
                x = s.display_metrics().x_at(s.display_offset(s.cursor.position) + units);
            }
            renderer.fill_quad(Quad{{x0 + x, top, kCaretWidth, lh}, {}, {}}, look.value_color);
        }
    }
    renderer.pop_clip();
}

MouseInteraction TextInput::mouse_interaction(const Tree&, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    const Rectangle visible = layout.bounds().intersection(viewport);
    return cursor.is_over(visible) ? MouseInteraction::Text : MouseInteraction::None;
}

namespace {

class Editor {
public:
    Editor(const TextInput& input, State& s, Layout layout, Shell& shell, const Padding& padding,
           const std::function<Message(std::string)>& on_input, const std::function<Message(std::string)>& on_paste,
           const std::function<Message(PasteRequest)>& on_paste_request)
        : input_(input), s_(s), layout_(layout), shell_(shell), padding_(padding), on_input_(on_input),
          on_paste_(on_paste), on_paste_request_(on_paste_request) {}

    bool editable() const { return static_cast<bool>(on_input_); }
    Rectangle area() const { return text_area(layout_.bounds(), padding_); }

    void moved() {
        s_.metrics_valid = s_.metrics_valid && s_.preedit.empty();
        s_.blink_start = shell_.now();
        s_.now = shell_.now();
        keep_caret_visible(s_, area().width);
        shell_.request_redraw();
    }

    void move_to(std::size_t index, bool extend) {
        index = std::min(index, s_.length());
        s_.cursor.position = index;
        if (!extend) s_.cursor.anchor = index;
        s_.typing_run = false;
        moved();
    }

    std::size_t hit(Point p) const {
        const float x = p.x - area().x + s_.scroll;
        return s_.index_of(s_.display_metrics().offset_at(x));
    }

    // Replaces the clusters [start, end) with `insert` and publishes the new value.
    void replace(std::size_t start, std::size_t end, std::string_view insert, EditKind kind, bool pasted) {
        if (!editable()) return;
        const std::size_t n = s_.length();
        start = std::min(start, n);
        end = std::clamp(end, start, n);
        if (start == end && insert.empty()) return;
        s_.remember(kind);
        const std::size_t from = s_.bounds.bytes[start];
        const std::size_t to = s_.bounds.bytes[end];
        std::string next;
        next.reserve(s_.text.size() - (to - from) + insert.size());
        next.append(s_.text, 0, from);
        next.append(insert);
        next.append(s_.text, to, std::string::npos);
        const std::size_t caret_byte = from + insert.size();
        s_.set_text(std::move(next));
        const std::size_t caret = index_at_byte(s_.bounds, caret_byte);
        s_.cursor = {caret, caret};
        moved();
        const auto& publish = pasted && on_paste_ ? on_paste_ : on_input_;
        shell_.publish(publish(s_.text));
    }

    void insert_text(std::string_view text, EditKind kind, bool pasted) {
        const std::string clean = single_line(text);
        if (clean.empty() && s_.cursor.is_caret()) return;
        replace(s_.cursor.start(), s_.cursor.end(), clean, kind, pasted);
    }

    void erase(bool forward, bool word) {
        if (!s_.cursor.is_caret()) {
            replace(s_.cursor.start(), s_.cursor.end(), {}, EditKind::Other, false);
            return;
        }
        const std::size_t at = s_.cursor.position;
        if (forward) {
            const std::size_t to = word ? next_word_end(s_, at) : std::min(at + 1, s_.length());
            replace(at, to, {}, EditKind::Other, false);
        } else {
            const std::size_t from = word ? previous_word_start(s_, at) : (at == 0 ? 0 : at - 1);
            replace(from, at, {}, EditKind::Other, false);
        }
    }

    std::string selected_text() const {
        return s_.text.substr(s_.bounds.bytes[s_.cursor.start()], s_.bounds.bytes[s_.cursor.end()] - s_.bounds.bytes[s_.cursor.start()]);
    }

    void copy(ClipboardKind kind) {
        // A password never leaves the field.
        if (s_.secure || s_.cursor.is_caret() || !shell_.clipboard()) return;
        shell_.clipboard()->write_text(kind, selected_text());
    }

    void cut() {
        if (s_.secure || s_.cursor.is_caret() || !editable() || !shell_.clipboard()) return;
        copy(ClipboardKind::Standard);
        replace(s_.cursor.start(), s_.cursor.end(), {}, EditKind::Other, false);
    }

    // The one way in for every paste the input would make on its own.
    void paste(PasteSource source, std::optional<std::string> known) {
        if (!editable()) return;
        if (on_paste_request_) {
            shell_.publish(on_paste_request_(PasteRequest{source, s_.cursor.start(), s_.cursor.end(), std::move(known)}));
            return;
        }
        std::optional<std::string> text = std::move(known);
        if (!text && shell_.clipboard())
            text = shell_.clipboard()->read_text(source == PasteSource::Selection ? ClipboardKind::Selection
                                                                                 : ClipboardKind::Standard);
        if (!text) return;
        insert_text(*text, EditKind::Other, true);
    }

    void undo(bool redo) {
        if (!editable()) return;
        auto& from = redo ? s_.redo : s_.undo;
        if (from.empty()) return;
        Snapshot back = std::move(from.back());
        from.pop_back();
        if (!redo) s_.undo_bytes -= back.text.size();
        Snapshot now{s_.text, s_.cursor};
        if (redo) {
            s_.undo_bytes += now.text.size();
            s_.undo.push_back(std::move(now));
        } else {
            s_.redo.push_back(std::move(now));
        }
        s_.typing_run = false;
        s_.set_text(std::move(back.text));
        const std::size_t n = s_.length();
        s_.cursor = {std::min(back.cursor.anchor, n), std::min(back.cursor.position, n)};
        moved();
        shell_.publish(on_input_(s_.text));
    }

    void select_all() {
        s_.cursor = {0, s_.length()};
        s_.typing_run = false;
        moved();
    }

    EventStatus key(const KeyPressed& key);
    EventStatus press(Point p);

private:
    const TextInput& input_;
    State& s_;
    Layout layout_;
    Shell& shell_;
    const Padding& padding_;
    const std::function<Message(std::string)>& on_input_;
    const std::function<Message(std::string)>& on_paste_;
    const std::function<Message(PasteRequest)>& on_paste_request_;
};

EventStatus Editor::key(const KeyPressed& key) {
    const Modifiers& m = key.modifiers;
    const bool extend = m.shift;
    const std::size_t n = s_.length();
    const std::size_t pos = s_.cursor.position;

    if (m.control && key.key == NamedKey::None) {
        switch (control_letter(key)) {
            case 'a': select_all(); return EventStatus::Captured;
            case 'c': copy(ClipboardKind::Standard); return EventStatus::Captured;
            case 'x': cut(); return EventStatus::Captured;
            case 'v': paste(PasteSource::Clipboard, std::nullopt); return EventStatus::Captured;
            case 'z': undo(m.shift); return EventStatus::Captured;
            case 'y': undo(true); return EventStatus::Captured;
            default: return EventStatus::Ignored;
        }
    }

    switch (key.key) {
        case NamedKey::Left:
        case NamedKey::Right: {
            const bool right = key.key == NamedKey::Right;
            if (!extend && !m.control && !s_.cursor.is_caret()) {
                move_to(right ? s_.cursor.end() : s_.cursor.start(), false);
            } else if (m.control) {
                move_to(right ? next_word_end(s_, pos) : previous_word_start(s_, pos), extend);
            } else {
                move_to(right ? std::min(pos + 1, n) : (pos == 0 ? 0 : pos - 1), extend);
            }
            return EventStatus::Captured;
        }
        case NamedKey::Home:
        case NamedKey::Up:
        case NamedKey::PageUp: move_to(0, extend); return EventStatus::Captured;
        case NamedKey::End:
        case NamedKey::Down:
        case NamedKey::PageDown: move_to(n, extend); return EventStatus::Captured;
        case NamedKey::Backspace: erase(false, m.control); return EventStatus::Captured;
        case NamedKey::Delete:
            if (m.shift && !m.control) {
                cut();
            } else {
                erase(true, m.control);
            }
            return EventStatus::Captured;
        case NamedKey::Insert:
            if (m.shift && !m.control) paste(PasteSource::Clipboard, std::nullopt);
            if (m.control && !m.shift) copy(ClipboardKind::Standard);
            return EventStatus::Captured;
        case NamedKey::Enter:
            if (const auto& submit = input_.submit_message()) shell_.publish(*submit);
            return EventStatus::Captured;
        case NamedKey::Escape:
            s_.focus.focused = false;
            s_.drag = Drag::None;
            shell_.request_redraw();
            // Escape also means something to the view (closing an overlay): let it through.
            return EventStatus::Ignored;
        case NamedKey::Tab: return EventStatus::Ignored;
        case NamedKey::None:
        case NamedKey::Space:
            if (m.control || m.logo || !insertable(key.text)) return EventStatus::Ignored;
            if (!editable()) return EventStatus::Captured;
            insert_text(key.text, key.text == " " ? EditKind::Other : EditKind::Typing, false);
            return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

EventStatus Editor::press(Point p) {
    const Instant now = shell_.now();
    const bool again = s_.last_click && now - *s_.last_click <= kMultiClick && near(p, s_.last_click_at);
    s_.clicks = again ? s_.clicks % 3 + 1 : 1;
    s_.last_click = now;
    s_.last_click_at = p;
    s_.focus.focused = true;
    s_.typing_run = false;
    const std::size_t at = hit(p);
    if (s_.clicks == 1) {
        if (s_.modifiers.shift) {
            move_to(at, true);
        } else {
            move_to(at, false);
        }
        s_.drag = Drag::Graphemes;
        s_.drag_origin_start = s_.drag_origin_end = s_.cursor.anchor;
    } else if (s_.clicks == 2) {
        const auto [a, b] = word_around(s_, at);
        s_.cursor = {a, b};
        s_.drag = Drag::Words;
        s_.drag_origin_start = a;
        s_.drag_origin_end = b;
        moved();
    } else {
        select_all();
        s_.drag = Drag::None;
    }
    return EventStatus::Captured;
}

class Editing final : public TextEditing {
public:
    Editing(Editor& editor, State& s) : editor_(editor), s_(s) {}
    void move_cursor_to(std::size_t index) override { move(index); }
    void move_cursor_to_end() override { move(std::numeric_limits<std::size_t>::max()); }
    void select_range(std::size_t anchor, std::size_t position) override {
        const std::size_t n = s_.length();
        s_.cursor = {std::min(anchor, n), std::min(position, n)};
        editor_.moved();
    }
    std::optional<InputMethodArea> input_method_area() const override {
        if (!s_.focus.focused || !editor_.editable()) return std::nullopt;
        const Rectangle area = editor_.area();
        const float lh = line_px(s_.run_template);
        const float x = area.x - s_.scroll + s_.x_of(s_.cursor.position);
        return InputMethodArea{{x, area.y + (area.height - lh) / 2, kCaretWidth, lh}, s_.secure};
    }

private:
    void move(std::size_t index) {
        editor_.move_to(index, false);
        s_.wanted.reset();
        if (index > s_.length()) s_.wanted = State::WantedCaret{index, s_.cursor};
    }

    Editor& editor_;
    State& s_;
};

}  // namespace

EventStatus TextInput::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                                const Rectangle& viewport) {
    State& s = tree.state_as<State>();
    Editor editor(*this, s, layout, shell, padding_, on_input_, on_paste_, on_paste_request_);
    const Rectangle visible = layout.bounds().intersection(viewport);
    const bool over = cursor.is_over(visible);

    if (const auto* redraw = as<RedrawRequested>(event)) {
        s.now = redraw->now;
        if (s.focus.focused && on_input_) {
            const auto phase = (redraw->now - s.blink_start) % kBlink;
            shell.request_redraw_at(redraw->now + (kBlink - phase));
        }
        return EventStatus::Ignored;
    }
    if (const auto* key = as<KeyPressed>(event)) {
        s.modifiers = key->modifiers;
        if (!s.focus.focused) return EventStatus::Ignored;
        return editor.key(*key);
    }
    if (const auto* key = as<KeyReleased>(event)) {
        s.modifiers = key->modifiers;
        return EventStatus::Ignored;
    }
    if (const auto* press = as<ButtonPressed>(event)) {
        if (!over) {
            // A press anywhere else takes the focus away, as another input takes it.
            if (s.focus.focused) {
                s.focus.focused = false;
                s.drag = Drag::None;
                shell.request_redraw();
            }
            return EventStatus::Ignored;
        }
        if (press->button == MouseButton::Left) return editor.press(*cursor.position());
        if (press->button == MouseButton::Middle) {
            if (!on_input_) return EventStatus::Ignored;
            s.focus.focused = true;
            editor.move_to(editor.hit(*cursor.position()), false);
            editor.paste(PasteSource::Selection, std::nullopt);
            return EventStatus::Captured;
        }
        return EventStatus::Ignored;
    }
    if (const auto* release = as<ButtonReleased>(event)) {
        if (release->button != MouseButton::Left || s.drag == Drag::None) return EventStatus::Ignored;
        s.drag = Drag::None;
        // What a mouse selection holds is what middle click pastes elsewhere.
        if (!s.cursor.is_caret()) editor.copy(ClipboardKind::Selection);
        return EventStatus::Captured;
    }
    if (const auto* moved = as<CursorMoved>(event)) {
        if (s.drag == Drag::None) return EventStatus::Ignored;
        const std::size_t at = editor.hit(moved->position);
        if (s.drag == Drag::Graphemes) {
            s.cursor.position = at;
        } else {
            const auto [a, b] = word_around(s, at);
            if (at < s.drag_origin_start) {
                s.cursor = {s.drag_origin_end, a};
            } else {
                s.cursor = {s.drag_origin_start, std::max(b, s.drag_origin_end)};
            }
        }
        editor.moved();
        return EventStatus::Captured;
    }
    if (const auto* pre = as<InputMethodPreedit>(event)) {
        if (!s.focus.focused || !on_input_) return EventStatus::Ignored;
        if (!pre->text.empty() && !s.cursor.is_caret())
            editor.replace(s.cursor.start(), s.cursor.end(), {}, EditKind::Other, false);
        s.preedit = pre->text;
        s.preedit_cursor = pre->cursor.value_or(pre->text.size());
        s.metrics_valid = false;
        editor.moved();
        return EventStatus::Captured;
    }
    if (const auto* commit = as<InputMethodCommit>(event)) {
        if (!s.focus.focused || !on_input_) return EventStatus::Ignored;
        s.preedit.clear();
        s.metrics_valid = false;
        editor.insert_text(commit->text, EditKind::Other, false);
        editor.moved();
        return EventStatus::Captured;
    }
    if (const auto* drop = as<TextDropped>(event)) {
        if (!over || !on_input_) return EventStatus::Ignored;
        s.focus.focused = true;
        editor.move_to(editor.hit(*cursor.position()), false);
        editor.paste(PasteSource::Drop, drop->text);
        return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

void TextInput::operate(Tree& tree, Layout layout, Operation& operation) {
    State& s = tree.state_as<State>();
    const bool was_focused = s.focus.focused;
    operation.focusable(id_, layout.bounds(), s.focus);
    if (s.focus.focused != was_focused) {
        s.drag = Drag::None;
        if (!s.focus.focused) s.preedit.clear();
        s.metrics_valid = false;
    }
    Shell quiet(s.now);
    Editor editor(*this, s, layout, quiet, padding_, on_input_, on_paste_, on_paste_request_);
    Editing editing(editor, s);
    operation.text_input(id_, layout.bounds(), editing);
}

void SelectRange::text_input(std::string_view id, const Rectangle&, TextEditing& editing) {
    if (!id.empty() && id == id_) editing.select_range(start_, end_);
}

void FindInputMethodArea::focusable(std::string_view, const Rectangle&, FocusState& state) {
    last_focused_ = state.focused;
}

void FindInputMethodArea::text_input(std::string_view, const Rectangle&, TextEditing& editing) {
    if (!area_ && last_focused_) area_ = editing.input_method_area();
    last_focused_ = false;
}

}  // namespace yurn::ui
