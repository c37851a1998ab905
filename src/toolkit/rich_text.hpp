#pragma once
// Text made of spans, each with its own colour, size, weight and family, some of them links that
// publish a message when clicked. Lines break between words and, for a word longer than the line,
// inside it. The text is shown as it stands: nothing in it is read as markup.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/style.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

// One run of text with its own look; what it leaves unset comes from the rich text around it.
struct Span {
    std::string text;
    std::optional<Color> color;
    std::optional<float> size;
    std::optional<FontWeight> weight;
    std::optional<std::string> family;
    std::optional<Message> link;  // published when the span is clicked
    bool underline = false;

    Span&& color_of(Color c) && { color = c; return std::move(*this); }
    Span&& size_of(float v) && { size = v; return std::move(*this); }
    Span&& weight_of(FontWeight w) && { weight = w; return std::move(*this); }
    Span&& font(std::string f) && { family = std::move(f); return std::move(*this); }
    Span&& underlined(bool v = true) && { underline = v; return std::move(*this); }
    template <class T>
    Span&& link_to(T message) && {
        link = to_message(std::move(message));
        return std::move(*this);
    }
};

inline Span span(std::string text) { return Span{std::move(text), {}, {}, {}, {}, {}, false}; }

class RichText final : public Widget {
public:
    explicit RichText(std::vector<Span> spans) : spans_(std::move(spans)) {}

    RichText&& size(float v) && { size_ = v; return std::move(*this); }
    RichText&& line_height(float factor) && { line_height_ = factor; return std::move(*this); }
    RichText&& font(std::string family) && { family_ = std::move(family); return std::move(*this); }
    RichText&& weight(FontWeight w) && { weight_ = w; return std::move(*this); }
    RichText&& color(Color c) && { color_ = c; return std::move(*this); }
    RichText&& width(Length v) && { width_ = v; return std::move(*this); }
    RichText&& height(Length v) && { height_ = v; return std::move(*this); }

    const std::vector<Span>& spans() const { return spans_; }
    // The span under a window position, if any; `layout` is this widget's.
    std::optional<std::size_t> span_at(const Tree& tree, Layout layout, Point position) const;

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;
    EventStatus on_event(Tree& tree, const Event& event, Layout layout, Cursor cursor, Shell& shell,
                         const Rectangle& viewport) override;
    MouseInteraction mouse_interaction(const Tree& tree, Layout layout, Cursor cursor,
                                       const Rectangle& viewport) const override;
    StateBox initial_state() const override;

    struct Fragment;  // a piece of one span on one line, as laid out
    struct State;

private:
    TextRun run_of(const Span& s, std::string_view content) const;
    std::optional<std::size_t> link_at(const Tree& tree, Layout layout, Cursor cursor) const;
    std::uint64_t content_key() const;

    std::vector<Span> spans_;
    float size_ = 16;
    float line_height_ = 1.3F;
    std::string family_;
    FontWeight weight_ = FontWeight::Normal;
    std::optional<Color> color_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
};

inline RichText rich_text(std::vector<Span> spans) { return RichText(std::move(spans)); }
inline RichText rich_text(std::initializer_list<Span> spans) { return RichText(std::vector<Span>(spans)); }

}  // namespace yurn::ui
