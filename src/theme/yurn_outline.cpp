#include "theme/yurn_outline.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "theme/theme.hpp"
#include "toolkit/renderer.hpp"
#include "toolkit/wrapper.hpp"

namespace yurn {
namespace {

// The shortest decimal that reads back as the same float: 4.5, 7.5, 293.
void put_number(std::string& out, float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class PathWriter {
public:
    PathWriter& command(char c) {
        if (!text_.empty()) text_ += ' ';
        text_ += c;
        return *this;
    }
    PathWriter& operator<<(float value) {
        text_ += ' ';
        put_number(text_, value);
        return *this;
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

class OutlineWidget final : public ui::Wrapper {
public:
    OutlineWidget(ui::Element content, AttachmentSlotRef slot, OutlineMode mode)
        : Wrapper(std::move(content)), slot_(std::move(slot)), mode_(mode) {}

protected:
    void draw_after(const ui::Tree&, ui::Renderer& renderer, const ui::InheritedStyle&, ui::Layout layout, ui::Cursor,
                    const ui::Rectangle& viewport) const override {
        if (!slot_) return;
        const ui::Rectangle bounds = layout.bounds();
        if (mode_ == OutlineMode::Recording) {
            slot_->rectangle = visible_part(bounds, viewport);
            slot_->frame = ui::drawing_frame();
            return;
        }
        OutlineDrawing drawing = outline_drawing(bounds, slot_->current());
        if (!cache_ || cache_->text() != drawing.svg) cache_ = ui::SvgHandle::from_text(std::move(drawing.svg));
        renderer.draw_svg(*cache_, drawing.canvas, theme_colour("workspace.edge"), 1, 0);
    }

private:
    AttachmentSlotRef slot_;
    OutlineMode mode_;
    mutable std::optional<ui::SvgHandle> cache_;
};

}  // namespace

std::optional<ui::Rectangle> visible_part(const ui::Rectangle& bounds, const ui::Rectangle& viewport) {
    const float left = std::max(bounds.x, viewport.x);
    const float top = std::max(bounds.y, viewport.y);
    const float right = std::min(bounds.right(), viewport.right());
    const float bottom = std::min(bounds.bottom(), viewport.bottom());
    if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
    return ui::Rectangle{left, top, right - left, bottom - top};
}

OutlineDrawing outline_drawing(const ui::Rectangle& bounds, const std::optional<ui::Rectangle>& attachment) {
    const float x = bounds.x;
    const float y = bounds.y;
    const float w = bounds.width;
    const float h = bounds.height;
    const float r = std::max(0.0F, std::min({7.0F, w / 2, h / 2}));

    const float f = attachment ? std::min(attachment->x, x) : x;
    const float canvas_w = w + (x - f);
    const float left = x - f + 0.5F;
    const float right = canvas_w - 0.5F;
    const float top = 0.5F;
    const float bottom = h - 0.5F;

    PathWriter p;
    p.command('M') << left + r << top;
    p.command('H') << right - r;
    p.command('Q') << right << top << right << r + top;
    p.command('V') << bottom - r;
    p.command('Q') << right << bottom << right - r << bottom;
    p.command('H') << left + r;
    p.command('Q') << left << bottom << left << bottom - r;

    if (attachment) {
        const ui::Rectangle& a = *attachment;
        // The tab only fits along the straight part of the left edge.
        if (a.y >= y + r && a.y + a.height <= y + h - r) {
            const float tab_top = a.y - y + 0.5F;
            const float tab_bottom = a.y + a.height - y - 0.5F;
            const float tab_left = a.x - f + 0.5F;
            p.command('V') << tab_bottom + r;
            p.command('Q') << left << tab_bottom << left - r << tab_bottom;
            p.command('H') << tab_left + r;
            p.command('Q') << tab_left << tab_bottom << tab_left << tab_bottom - r;
            p.command('V') << tab_top + r;
            p.command('Q') << tab_left << tab_top << tab_left + r << tab_top;
            p.command('H') << left - r;
            p.command('Q') << left << tab_top << left << tab_top - r;
        }
    }
    p.command('V') << r + top;
    p.command('Q') << left << top << left + r << top;
    p.command('Z');

    OutlineDrawing drawing;
    drawing.canvas = ui::Rectangle{f, y, canvas_w, h};
    drawing.path = p.take();
    std::string size_w, size_h;
    put_number(size_w, canvas_w);
    put_number(size_h, h);
    drawing.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size_w + "\" height=\"" + size_h +
                  "\" viewBox=\"0 0 " + size_w + " " + size_h + "\"><path d=\"" + drawing.path +
                  "\" fill=\"none\" stroke=\"white\" stroke-width=\"1\" stroke-linejoin=\"round\"/></svg>";
    return drawing;
}

ui::Element yurn_outline(ui::Element content, AttachmentSlotRef slot, OutlineMode mode) {
    return ui::Element(std::make_unique<OutlineWidget>(std::move(content), std::move(slot), mode));
}

}  // namespace yurn
