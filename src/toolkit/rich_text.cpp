#include "toolkit/rich_text.hpp"
#include "toolkit/text_engine_impl.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <variant>

#include "toolkit/renderer.hpp"
#include "toolkit/text_engine.hpp"

namespace yurn::ui {

struct RichText::Fragment {
    std::size_t span = 0;
    std::string text;  // UTF-8, drawn as one unwrapped run
    Rectangle rect;    // relative to the widget's top-left corner
};

struct RichText::State {
    std::uint64_t key = 0;
    float width = -1;  // the line width the fragments were laid out for
    bool laid_out = false;
    std::vector<Fragment> fragments;
    Size size;
    std::optional<std::size_t> pressed;  // the link span a press started on
};

namespace {

// The baseline of a line of text sits about this far below the middle of its line box, as a share
// of the text size; lines of mixed sizes line up their baselines with it.
constexpr float kBaselineBelowMiddle = 0.39F;

template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

std::uint64_t hash_mix(std::uint64_t seed, std::uint64_t v) {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::uint64_t float_bits(float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool is_break_char(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator; }

// Part of one word that belongs to one span.
struct Piece {
    std::size_t span;
    QString text;
    float width = 0;
};

struct Placed {
    std::size_t span;
    QString text;
    float x;
    float width;
};

// Greedy line filling over words measured through the text measure.
class LineBuilder {
public:
    LineBuilder(const std::vector<Span>& spans, TextMeasure& measure, float max_width,
                std::function<TextRun(const Span&, std::string_view)> run_of, float base_size, float line_height)
        : spans_(spans), measure_(measure), engine_(dynamic_cast<TextEngine*>(&measure)), max_width_(max_width), run_of_(std::move(run_of)),
          base_size_(base_size), line_height_(line_height) {}

    float width_of(std::size_t span, const QString& text) {
        if (text.isEmpty()) return 0;
        if (engine_) {
            // Words go straight to the font's metrics: a layout object per word would be slow and
            // would crowd the engine's cache out.
            if (metrics_.size() <= span) metrics_.resize(spans_.size());
            if (!metrics_[span]) {
                TextRun run = run_of_(spans_[span], {});
                metrics_[span] = std::make_unique<QFontMetricsF>(engine_font(run));
            }
            return static_cast<float>(metrics_[span]->horizontalAdvance(text));
        }
        const std::string utf8 = text.toStdString();
        TextRun run = run_of_(spans_[span], utf8);
        run.wrapping = Wrapping::NoWrap;
        return measure_.measure(run, kInfinity).width;
    }

    float size_of(std::size_t span) const {
        const float s = spans_[span].size.value_or(base_size_);
        return std::isfinite(s) && s > 0 ? s : 0;
    }

    // A word: its pieces, and whether a forced line break follows it.
    void add_word(std::vector<Piece>& pieces, bool hard_break) {
        float full = 0;
        for (Piece& p : pieces) {
            p.width = width_of(p.span, p.text);
            full += p.width;
        }
        float trimmed = full;
        if (!pieces.empty()) {
            Piece& last = pieces.back();
            qsizetype end = last.text.size();
            while (end > 0 && last.text.at(end - 1).isSpace()) --end;
            if (end < last.text.size()) trimmed = full - last.width + width_of(last.span, last.text.left(end));
        }
        if (x_ > 0 && x_ + trimmed > max_width_) new_line();
        if (trimmed > max_width_) {
            split(pieces);
        } else {
            const float start = x_;
            for (Piece& p : pieces) place(p.span, std::move(p.text), p.width);
            ink_right_ = std::max(ink_right_, start + trimmed);
        }
        if (hard_break) new_line();
    }

    // A word longer than the line: broken between grapheme clusters.
    void split(std::vector<Piece>& pieces) {
        for (Piece& p : pieces) {
            QString pending;
            float pending_width = 0;
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, p.text);
            qsizetype from = 0;
            while (graphemes.toNextBoundary() >= 0) {
                const qsizetype to = graphemes.position();
                const QString g = p.text.mid(from, to - from);
                from = to;
                const float w = width_of(p.span, g);
                const bool space = g.size() == 1 && g.at(0).isSpace();
                if (!space && x_ + pending_width > 0 && x_ + pending_width + w > max_width_) {
                    if (!pending.isEmpty()) place(p.span, std::move(pending), pending_width);
                    pending.clear();
                    pending_width = 0;
                    new_line();
                }
                pending += g;
                pending_width += w;
                if (!space) ink_right_ = std::max(ink_right_, x_ + pending_width);
            }
            if (!pending.isEmpty()) place(p.span, std::move(pending), pending_width);
        }
    }

    void place(std::size_t span, QString text, float width) {
        if (!line_.empty() && line_.back().span == span && line_.back().x + line_.back().width == x_) {
            line_.back().text += text;
            line_.back().width += width;
        } else {
            line_.push_back({span, std::move(text), x_, width});
        }
        x_ += width;
    }

    void new_line() {
        // Baselines line up: each piece's box is placed so that its baseline meets the line's.
        float baseline = 0;
        for (const Placed& p : line_) baseline = std::max(baseline, box_baseline(size_of(p.span)));
        float height = 0;
        for (const Placed& p : line_) {
            const float s = size_of(p.span);
            height = std::max(height, baseline - box_baseline(s) + s * line_height_);
        }
        if (line_.empty()) height = base_size_ * line_height_;
        for (Placed& p : line_) {
            const float s = size_of(p.span);
            RichText::Fragment f;
            f.span = p.span;
            f.text = p.text.toStdString();
            f.rect = {p.x, y_ + baseline - box_baseline(s), p.width, s * line_height_};
            fragments.push_back(std::move(f));
        }
        widest = std::max(widest, ink_right_);
        y_ += height;
        line_.clear();
        x_ = 0;
        ink_right_ = 0;
        ++lines_;
    }

    void finish() {
        if (!line_.empty() || lines_ == 0 || pending_break_line_) new_line();
    }

    std::vector<RichText::Fragment> fragments;
    float widest = 0;
    float height() const { return y_; }
    bool pending_break_line_ = false;  // the text ended with a line break: one more, empty, line

private:
    float box_baseline(float size) const { return size * (line_height_ / 2 + kBaselineBelowMiddle); }

    const std::vector<Span>& spans_;
    TextMeasure& measure_;
    TextEngine* engine_;  // null for other measures, which are asked run by run
    std::vector<std::unique_ptr<QFontMetricsF>> metrics_;
    float max_width_;
    std::function<TextRun(const Span&, std::string_view)> run_of_;
    float base_size_;
    float line_height_;
    std::vector<Placed> line_;
    float x_ = 0;
    float ink_right_ = 0;
    float y_ = 0;
    int lines_ = 0;
};

}  // namespace

TextRun RichText::run_of(const Span& s, std::string_view content) const {
    TextRun r;
    r.content = content;
    r.family = s.family ? std::string_view(*s.family) : std::string_view(family_);
    r.weight = s.weight.value_or(weight_);
    r.size = s.size.value_or(size_);
    r.line_height = line_height_;
    r.wrapping = Wrapping::NoWrap;
    return r;
}

std::uint64_t RichText::content_key() const {
    std::uint64_t h = hash_mix(float_bits(size_), float_bits(line_height_));
    h = hash_mix(h, std::hash<std::string>{}(family_));
    h = hash_mix(h, static_cast<std::uint64_t>(weight_));
    for (const Span& s : spans_) {
        h = hash_mix(h, std::hash<std::string>{}(s.text));
        h = hash_mix(h, s.size ? float_bits(*s.size) : 0xffffffffULL);
        h = hash_mix(h, s.weight ? static_cast<std::uint64_t>(*s.weight) : 1);
        h = hash_mix(h, s.family ? std::hash<std::string>{}(*s.family) : 2);
    }
    return hash_mix(h, spans_.size());
}

StateBox RichText::initial_state() const { return StateBox::make<State>(); }

Node RichText::layout(Tree& tree, const Limits& limits, LayoutContext& context) {
    auto& state = tree.state_as<State>();
    const Limits l = limits.width(width_).height(height_);
    const float max_width = l.max().width;
    const std::uint64_t key = content_key();
    if (!state.laid_out || state.key != key || state.width != max_width) {
        const float base = std::isfinite(size_) && size_ > 0 ? size_ : 0;
        const float factor = std::isfinite(line_height_) && line_height_ > 0 ? line_height_ : 1;
        LineBuilder builder(spans_, context.text, max_width,
                            [this](const Span& s, std::string_view c) { return run_of(s, c); }, base, factor);

        // Break opportunities come from the whole text, so that a word split across spans stays one word.
        QString all;
        std::vector<qsizetype> starts;
        for (const Span& s : spans_) {
            starts.push_back(all.size());
            all += QString::fromStdString(s.text);
        }
        starts.push_back(all.size());
        auto span_at = [&](qsizetype pos) {
            auto it = std::upper_bound(starts.begin(), starts.end(), pos);
            return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - starts.begin()) - 1));
        };

        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, all);
        qsizetype from = 0;
        std::vector<Piece> pieces;
        while (from < all.size()) {
            lines.setPosition(from);
            qsizetype to = lines.toNextBoundary();
            if (to < 0 || to <= from) to = all.size();
            // A line break character ends the word and the line.
            qsizetype end = to;
            bool hard = false;
            for (qsizetype i = from; i < to; ++i)
                if (is_break_char(all.at(i))) {
                    end = i;
                    to = i + 1;
                    if (i + 1 < all.size() && all.at(i) == QLatin1Char('\r') && all.at(i + 1) == QLatin1Char('\n')) ++to;
                    hard = true;
                    break;
                }
            pieces.clear();
            for (qsizetype at = from; at < end;) {
                const std::size_t span = span_at(at);
                const qsizetype stop = std::min(end, starts[span + 1]);
                if (stop > at) pieces.push_back({span, all.mid(at, stop - at), 0});
                at = std::max(stop, at + 1);
            }
            builder.add_word(pieces, hard);
            if (hard && to >= all.size()) builder.pending_break_line_ = true;
            from = to;
        }
        builder.finish();

        state.fragments = std::move(builder.fragments);
        state.size = {builder.widest, builder.height()};
        state.key = key;
        state.width = max_width;
        state.laid_out = true;
    }
    return Node(l.resolve(width_, height_, state.size));
}

void RichText::draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor,
                    const Rectangle& viewport) const {
    const auto& state = tree.state_as<State>();
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const Color base = color_.value_or(style.text_color);
    for (const Fragment& f : state.fragments) {
        if (f.span >= spans_.size()) continue;
        const Rectangle at = f.rect.translated({b.x, b.y});
        if (!at.intersects(viewport)) continue;
        const Span& s = spans_[f.span];
        const Color color = s.color.value_or(base);
        renderer.draw_text(run_of(s, f.text), at, color);
        if (s.underline) {
            const float size = finite_or(s.size.value_or(size_), 0);
            const float thickness = std::max(1.0F, size / 14);
            const float y = at.y + at.height / 2 + size * kBaselineBelowMiddle + thickness;
            renderer.fill_quad(Quad{{at.x, y, at.width, thickness}, {}, {}}, color);
        }
    }
}

std::optional<std::size_t> RichText::span_at(const Tree& tree, Layout layout, Point position) const {
    const auto& state = tree.state_as<State>();
    const Rectangle b = layout.bounds();
    if (!b.contains(position)) return std::nullopt;
    for (const Fragment& f : state.fragments)
        if (f.rect.translated({b.x, b.y}).contains(position)) return f.span;
    return std::nullopt;
}

std::optional<std::size_t> RichText::link_at(const Tree& tree, Layout layout, Cursor cursor) const {
    if (!cursor.is_over(layout.bounds())) return std::nullopt;
    const auto span = span_at(tree, layout, *cursor.position());
    if (!span || *span >= spans_.size() || !spans_[*span].link) return std::nullopt;
    return span;
}

EventStatus RichText::on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                               const Rectangle& viewport) {
    auto& state = tree.state_as<State>();
    if (const auto* press = as<ButtonPressed>(event); press && press->button == MouseButton::Left) {
        state.pressed.reset();
        if (!cursor.position() || !viewport.contains(*cursor.position())) return EventStatus::Ignored;
        state.pressed = link_at(tree, layout, cursor);
        return state.pressed ? EventStatus::Captured : EventStatus::Ignored;
    }
    if (const auto* release = as<ButtonReleased>(event); release && release->button == MouseButton::Left) {
        if (!state.pressed) return EventStatus::Ignored;
        const std::size_t pressed = *state.pressed;
        state.pressed.reset();
        // Letting go over the same link is a click; anywhere else cancels it.
        if (link_at(tree, layout, cursor) == pressed) shell.publish(*spans_[pressed].link);
        return EventStatus::Captured;
    }
    return EventStatus::Ignored;
}

MouseInteraction RichText::mouse_interaction(const Tree& tree, Layout layout, Cursor cursor, const Rectangle& viewport) const {
    if (!cursor.is_over(viewport)) return MouseInteraction::None;
    return link_at(tree, layout, cursor) ? MouseInteraction::Pointer : MouseInteraction::None;
}

}  // namespace yurn::ui
