#pragma once
// Pictures: a shared, immutable handle of RGBA pixels, of opaque 32-bit pixels or of an encoded
// file, and the image widget that fits one into its bounds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/geometry.hpp"
#include "toolkit/style.hpp"
#include "toolkit/widget.hpp"
#include "util/result.hpp"

namespace yurn::ui {

// Checked before any pixel is decoded or copied.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = 64ULL * 1024 * 1024;

class ImageHandle {
public:
    enum class Kind : std::uint8_t { Rgba, Encoded, Xrgb32 };

    // `pixels` holds width x height straight-alpha RGBA pixels, rows top to bottom.
    static Result<ImageHandle> from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);
    // Opaque pixels in the layout the renderer paints with, so that drawing them converts nothing:
    // width x height 32-bit words 0xffRRGGBB in the machine's byte order, rows top to bottom
    // without padding. The pixels are shared, not copied; video frames come this way.
    static Result<ImageHandle> from_xrgb32(std::uint32_t width, std::uint32_t height,
                                           std::shared_ptr<const std::vector<std::uint8_t>> pixels);
    // PNG, JPEG, GIF, WebP or BMP bytes. Only the header is read here, for the size.
    static Result<ImageHandle> from_bytes(std::vector<std::uint8_t> encoded);

    Kind kind() const { return data_->kind; }
    std::uint32_t width() const { return data_->width; }
    std::uint32_t height() const { return data_->height; }
    Size size() const { return {static_cast<float>(data_->width), static_cast<float>(data_->height)}; }
    const std::vector<std::uint8_t>& bytes() const { return *data_->bytes; }
    // The same bytes, for a holder that must keep them alive.
    const std::shared_ptr<const std::vector<std::uint8_t>>& shared_bytes() const { return data_->bytes; }
    // Unique per picture made; copies of a handle share it.
    std::uint64_t id() const { return data_->id; }

    bool operator==(const ImageHandle& other) const { return data_->id == other.data_->id; }

private:
    struct Data {
        std::uint64_t id;
        Kind kind;
        std::uint32_t width;
        std::uint32_t height;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // never null
    };
    explicit ImageHandle(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    static ImageHandle make(Kind kind, std::uint32_t width, std::uint32_t height,
                            std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    std::shared_ptr<const Data> data_;
};

// How a picture fills its bounds; it is always centred.
enum class ContentFit : std::uint8_t {
    Contain,    // as large as fits, keeping the aspect ratio
    Cover,      // covers the bounds, keeping the aspect ratio; the overflow is clipped
    Fill,       // stretched to the bounds
    ScaleDown,  // like Contain, but never enlarged
    None,       // its own size; the overflow is clipped
};

// The drawn size of a picture of `image` size in `bounds`. An empty picture has no size.
Size fit_content(ContentFit fit, Size image, Size bounds);
// A picture's size with its shrinking axes kept within the maximum: pictures are scaled to fit the
// space they are offered, where other content of its own size overflows it.
inline Size shrink_within(Size size, Size max, Length width, Length height) {
    return {width.is_shrink() ? std::min(size.width, max.width) : size.width,
            height.is_shrink() ? std::min(size.height, max.height) : size.height};
}

class Image final : public Widget {
public:
    explicit Image(ImageHandle handle) : handle_(std::move(handle)) {}

    Image&& width(Length v) && { width_ = v; return std::move(*this); }
    Image&& height(Length v) && { height_ = v; return std::move(*this); }
    Image&& fit(ContentFit f) && { fit_ = f; return std::move(*this); }
    Image&& opacity(float v) && { opacity_ = v; return std::move(*this); }
    Image&& radius(Radius r) && { radius_ = r; return std::move(*this); }

    const ImageHandle& handle() const { return handle_; }

    Length width() const override { return width_; }
    Length height() const override { return height_; }
    Node layout(Tree& tree, const Limits& limits, LayoutContext& context) override;
    void draw(const Tree& tree, Renderer& renderer, const InheritedStyle& style, Layout layout, Cursor cursor,
              const Rectangle& viewport) const override;

private:
    ImageHandle handle_;
    Length width_ = Length::shrink();
    Length height_ = Length::shrink();
    ContentFit fit_ = ContentFit::Contain;
    float opacity_ = 1;
    Radius radius_;
};

inline Image image(ImageHandle handle) { return Image(std::move(handle)); }

}  // namespace yurn::ui
