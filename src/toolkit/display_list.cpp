#include "toolkit/display_list.hpp"

#include <algorithm>
#include <cmath>

namespace yurn::ui {

bool QuadCommand::operator==(const QuadCommand& o) const {
    return quad.bounds == o.quad.bounds && quad.border == o.quad.border && quad.shadow == o.quad.shadow &&
           background == o.background;
}

TextRun TextCommand::run() const {
    TextRun r = style;
    r.content = content;
    r.family = family;
    return r;
}

bool TextCommand::operator==(const TextCommand& o) const {
    return content == o.content && family == o.family && style.weight == o.style.weight && style.size == o.style.size &&
           style.line_height == o.style.line_height && style.wrapping == o.style.wrapping &&
           style.align_x == o.style.align_x && bounds == o.bounds && color == o.color;
}

namespace {

template <class T>
DisplayCommand with_state(T call, const std::vector<Rectangle>& clips, const std::vector<float>& opacities) {
    DisplayCommand c{std::move(call), std::nullopt, 1};
    if (!clips.empty()) c.clip = clips.back();
    if (!opacities.empty()) c.opacity = opacities.back();
    return c;
}

}  // namespace

void DisplayList::fill_quad(const Quad& quad, const Background& background) {
    commands_.push_back(with_state(QuadCommand{quad, background}, clips_, opacities_));
}

void DisplayList::draw_text(const TextRun& text, const Rectangle& bounds, Color color) {
    TextRun style = text;
    style.content = {};
    style.family = {};
    commands_.push_back(
        with_state(TextCommand{std::string(text.content), std::string(text.family), style, bounds, color}, clips_, opacities_));
}

void DisplayList::draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) {
    commands_.push_back(with_state(ImageCommand{image, bounds, opacity, radius}, clips_, opacities_));
}

void DisplayList::load_image(const ImageHandle& image, std::function<void(bool loaded)> done) {
    if (loader_) {
        loader_->load_image(image, std::move(done));
    } else if (done) {
        done(false);
    }
}

void DisplayList::draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                           float rotation) {
    commands_.push_back(with_state(SvgCommand{svg, bounds, tint, opacity, rotation}, clips_, opacities_));
}

void DisplayList::push_clip(const Rectangle& bounds) {
    commands_.push_back(with_state(PushClip{bounds}, clips_, opacities_));
    clips_.push_back(clips_.empty() ? bounds : bounds.intersection(clips_.back()));
}

void DisplayList::pop_clip() {
    if (clips_.empty()) return;
    clips_.pop_back();
    commands_.push_back(with_state(PopClip{}, clips_, opacities_));
}

void DisplayList::push_opacity(float opacity) {
    commands_.push_back(with_state(PushOpacity{opacity}, clips_, opacities_));
    const float base = opacities_.empty() ? 1.0F : opacities_.back();
    opacities_.push_back(base * (std::isfinite(opacity) ? std::clamp(opacity, 0.0F, 1.0F) : 1.0F));
}

void DisplayList::pop_opacity() {
    if (opacities_.empty()) return;
    opacities_.pop_back();
    commands_.push_back(with_state(PopOpacity{}, clips_, opacities_));
}

void DisplayList::clear() {
    commands_.clear();
    clips_.clear();
    opacities_.clear();
}

void DisplayList::replay(Renderer& target) const {
    for (const DisplayCommand& c : commands_) {
        std::visit(
            [&](const auto& call) {
                using T = std::decay_t<decltype(call)>;
                if constexpr (std::is_same_v<T, QuadCommand>) {
                    target.fill_quad(call.quad, call.background);
                } else if constexpr (std::is_same_v<T, TextCommand>) {
                    target.draw_text(call.run(), call.bounds, call.color);
                } else if constexpr (std::is_same_v<T, ImageCommand>) {
                    target.draw_image(call.image, call.bounds, call.opacity, call.radius);
                } else if constexpr (std::is_same_v<T, SvgCommand>) {
                    target.draw_svg(call.svg, call.bounds, call.tint, call.opacity, call.rotation);
                } else if constexpr (std::is_same_v<T, PushClip>) {
                    target.push_clip(call.bounds);
                } else if constexpr (std::is_same_v<T, PopClip>) {
                    target.pop_clip();
                } else if constexpr (std::is_same_v<T, PushOpacity>) {
                    target.push_opacity(call.opacity);
                } else {
                    target.pop_opacity();
                }
            },
            c.call);
    }
}

ListChanges compare(const DisplayList& before, const DisplayList& after) {
    const auto& a = before.commands();
    const auto& b = after.commands();
    // The same calls at both ends paint the same pixels in the same order; between them, lists of
    // equal length are compared call by call, others change as a whole.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    ListChanges changes;
    const std::size_t a_end = a.size() - tail;
    const std::size_t b_end = b.size() - tail;
    if (a_end - head == b_end - head) {
        for (std::size_t i = head; i < a_end; ++i) {
            if (a[i] == b[i]) continue;
            if (a[i].draws()) changes.before.push_back(i);
            if (b[i].draws()) changes.after.push_back(i);
        }
        return changes;
    }
    for (std::size_t i = head; i < a_end; ++i)
        if (a[i].draws()) changes.before.push_back(i);
    for (std::size_t i = head; i < b_end; ++i)
        if (b[i].draws()) changes.after.push_back(i);
    return changes;
}

}  // namespace yurn::ui
