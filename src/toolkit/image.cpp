#include "toolkit/image.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "toolkit/renderer.hpp"

namespace yurn::ui {
namespace {

std::atomic<std::uint64_t> next_image_id{1};

bool size_allowed(std::uint64_t w, std::uint64_t h) { return w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels; }

}  // namespace

ImageHandle ImageHandle::make(Kind kind, std::uint32_t width, std::uint32_t height,
                              std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    return ImageHandle(std::make_shared<const Data>(Data{next_image_id.fetch_add(1), kind, width, height, std::move(bytes)}));
}

Result<ImageHandle> ImageHandle::from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    if (!size_allowed(width, height)) return fail("The image is too large.");
    if (pixels.size() != static_cast<std::size_t>(width) * height * 4) return fail("The image data does not match its size.");
    return make(Kind::Rgba, width, height, std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)));
}

Result<ImageHandle> ImageHandle::from_xrgb32(std::uint32_t width, std::uint32_t height,
                                             std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    if (!size_allowed(width, height)) return fail("The image is too large.");
    if (!pixels || pixels->size() != static_cast<std::size_t>(width) * height * 4)
        return fail("The image data does not match its size.");
    return make(Kind::Xrgb32, width, height, std::move(pixels));
}

Result<ImageHandle> ImageHandle::from_bytes(std::vector<std::uint8_t> encoded) {
    QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
    QBuffer buffer(&view);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) return fail("The image could not be read.");
    if (size.width() < 0 || size.height() < 0 || !size_allowed(static_cast<std::uint64_t>(size.width()), static_cast<std::uint64_t>(size.height())))
        return fail("The image is too large.");
    return make(Kind::Encoded, static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height()),
                std::make_shared<const std::vector<std::uint8_t>>(std::move(encoded)));
}

Size fit_content(ContentFit fit, Size image, Size bounds) {
    auto good = [](float v) { return std::isfinite(v) && v > 0; };
    if (!good(image.width) || !good(image.height)) return {0, 0};
    const float bw = std::isfinite(bounds.width) ? std::max(0.0F, bounds.width) : image.width;
    const float bh = std::isfinite(bounds.height) ? std::max(0.0F, bounds.height) : image.height;
    const float contain = std::min(bw / image.width, bh / image.height);
    switch (fit) {
        case ContentFit::Contain: return {image.width * contain, image.height * contain};
        case ContentFit::Cover: {
            const float cover = std::max(bw / image.width, bh / image.height);
            return {image.width * cover, image.height * cover};
        }
        case ContentFit::Fill: return {bw, bh};
        case ContentFit::ScaleDown: {
            const float s = std::min(1.0F, contain);
            return {image.width * s, image.height * s};
        }
        case ContentFit::None: return image;
    }
    return image;
}

Node Image::layout(Tree&, const Limits& limits, LayoutContext&) {
    const Limits l = limits.width(width_).height(height_);
    const Size natural = handle_.size();
    // A picture is scaled to fit: unlike other content it never overflows its space.
    const Size raw = shrink_within(l.resolve(width_, height_, natural), l.max(), width_, height_);
    // A shrinking axis takes only what the fitted picture needs.
    const Size fitted = fit_content(fit_, natural, raw);
    return Node(Size{width_.is_shrink() ? std::min(raw.width, fitted.width) : raw.width,
                     height_.is_shrink() ? std::min(raw.height, fitted.height) : raw.height});
}

void Image::draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor, const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    if (!bounds.intersects(viewport)) return;
    const Size drawn = fit_content(fit_, handle_.size(), bounds.size());
    if (drawn.width <= 0 || drawn.height <= 0) return;
    const Rectangle target{bounds.x + (bounds.width - drawn.width) / 2, bounds.y + (bounds.height - drawn.height) / 2,
                           drawn.width, drawn.height};
    const bool overflows = drawn.width > bounds.width || drawn.height > bounds.height;
    if (overflows) renderer.push_clip(bounds);
    renderer.draw_image(handle_, target, opacity_, radius_);
    if (overflows) renderer.pop_clip();
}

}  // namespace yurn::ui
