#include "toolkit/progress_bar.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/renderer.hpp"
#include "toolkit/theme.hpp"

namespace yurn::ui {

ProgressBarStyle default_progress_bar_style() {
    const Palette& p = theme().palette;
    ProgressBarStyle s;
    s.background = mix(p.background, p.text, 0.12F);
    s.bar = p.primary;
    s.border.radius = 4;
    return s;
}

float ProgressBar::fraction() const {
    const float span = max_ - min_;
    if (!std::isfinite(span) || !(span > 0) || std::isnan(value_)) return 0;
    return std::clamp((value_ - min_) / span, 0.0F, 1.0F);
}

Node ProgressBar::layout(Tree&, const Limits& limits, LayoutContext&) {
    // A shrinking bar still shows a visible track.
    return Node(limits.width(width_).height(height_).resolve(width_, height_, {100, 8}));
}

void ProgressBar::draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor,
                       const Rectangle& viewport) const {
    const Rectangle b = layout.bounds();
    if (!b.intersects(viewport)) return;
    const ProgressBarStyle s = style_.value_or(default_progress_bar_style());
    renderer.fill_quad(Quad{b, s.border, {}}, s.background);
    const float filled = b.width * fraction();
    if (filled > 0) {
        // The bar shares the track's corners but draws no border line of its own.
        Border inner{Color::transparent(), 0, s.border.radius};
        renderer.fill_quad(Quad{{b.x, b.y, filled, b.height}, inner, {}}, s.bar);
        if (s.border.width > 0) renderer.fill_quad(Quad{b, s.border, {}}, Color::transparent());
    }
}

}  // namespace yurn::ui
