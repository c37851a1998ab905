#pragma once
// Vector pictures: a shared handle of SVG text and the widget that draws one, optionally tinted
// (the tint replaces every drawn colour and keeps the shape's coverage).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/image.hpp"
#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"

namespace yurn::ui {

class SvgHandle {
public:
    static SvgHandle from_text(std::string svg);

    const std::string& text() const { return data_->text; }
    std::uint64_t content_hash() const { return data_->hash; }
    // The size the document gives itself; nothing when it gives none or cannot be read.
    Size natural_size() const;

    // Equal when the text is the same, whether or not the handles were made from one copy.
    bool operator==(const SvgHandle& other) const {
        return data_ == other.data_ || (data_->hash == other.data_->hash && data_->text == other.data_->text);
    }

private:
    struct Data {
        std::string text;
        std::uint64_t hash;
    };
    explicit SvgHandle(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::shared_ptr<const Data> data_;
};

// Turns SVG text into premultiplied 32-bit pixels (0xAARRGGBB words, rows top to bottom) of the
// given size. Empty when the text cannot be read or the size is empty or beyond the image limits.
std::vector<std::uint32_t> rasterize_svg(const std::string& svg, int width, int height);

class Svg final : public Widget {
public:
    explicit Svg(SvgHandle handle) : handle_(std::move(handle)) {}

    Svg&& width(Length v) && { width_ = v; return std::move(*this); }
    Svg&& height(Length v) && { height_ = v; return std::move(*this); }
    Svg&& tint(Color c) && { tint_ = c; return std::move(*this); }
    Svg&& opacity(float v) && { opacity_ = v; return std::move(*this); }
    // Clockwise, in radians, about the centre of the bounds.
    Svg&& rotation(float radians) && { rotation_ = radians; return std::move(*this); }

    const SvgHandle& handle() const { return handle_; }
    float rotation() const { return rotation_; }

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

private:
    SvgHandle handle_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    std::optional<Color> tint_;
    float opacity_ = 1;
    float rotation_ = 0;
};

inline Svg svg(SvgHandle handle) { return Svg(std::move(handle)); }

}  // namespace yurn::ui
