#pragma once
// A bar that fills from the left in proportion to a value within a range.

#include <utility>

#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

struct ProgressBarStyle {
    Background background = Color::white();  // the empty part (the whole track)
    Background bar = Color::black();         // the filled part
    Border border;
    bool operator==(const ProgressBarStyle&) const = default;
};

// The look of bars that were given no style, derived from the toolkit theme.
ProgressBarStyle default_progress_bar_style();

class ProgressBar final : public Widget {
public:
    ProgressBar(float min, float max, float value) : min_(min), max_(max), value_(value) {}

    ProgressBar&& width(Length v) && { width_ = v; return std::move(*this); }
    ProgressBar&& height(Length v) && { height_ = v; return std::move(*this); }
    ProgressBar&& style(ProgressBarStyle s) && { style_ = std::move(s); return std::move(*this); }
    ProgressBar&& style(ProgressBarStyle (*fn)()) && { style_ = fn(); return std::move(*this); }

    // The filled share, 0..1: 0 for an empty or broken range or a value that is not a number.
    float fraction() const;

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

private:
    float min_;
    float max_;
    float value_;
    Length width_ = Length::fill();
    Length height_ = Length(30);
    std::optional<ProgressBarStyle> style_;
};

inline ProgressBar progress_bar(float min, float max, float value) { return ProgressBar(min, max, value); }

}  // namespace yurn::ui
