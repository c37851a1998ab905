#include "toolkit/svg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "toolkit/lru_cache.hpp"
#include "toolkit/renderer.hpp"

namespace yurn::ui {
namespace {

// The documents' own sizes kept for layout, by the bytes of their texts.
constexpr std::size_t kNaturalSizeBudget = 1u << 20;

// Parses the text; the caller unrefs. nullptr when it is not a readable SVG document.
RsvgHandle* parse(const std::string& svg) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (error) g_error_free(error);
    return handle;
}

}  // namespace

SvgHandle SvgHandle::from_text(std::string svg) {
    const std::uint64_t hash = std::hash<std::string_view>{}(svg);
    return SvgHandle(std::make_shared<const Data>(Data{std::move(svg), hash}));
}

Size SvgHandle::natural_size() const {
    // Views rebuild the same documents over and over; parse each once. Interface thread only.
    static LruCache<std::uint64_t, std::pair<std::string, Size>> sizes(kNaturalSizeBudget);
    if (const auto* found = sizes.find(data_->hash); found && found->first == data_->text) return found->second;
    Size size;
    if (RsvgHandle* handle = parse(data_->text)) {
        gdouble w = 0;
        gdouble h = 0;
        if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && std::isfinite(w) && std::isfinite(h))
            size = {static_cast<float>(std::max(0.0, w)), static_cast<float>(std::max(0.0, h))};
        g_object_unref(handle);
    }
    sizes.insert(data_->hash, std::make_pair(data_->text, size), data_->text.size() + 64);
    return size;
}

std::vector<std::uint32_t> rasterize_svg(const std::string& svg, int width, int height) {
    if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) > kMaxImageSide ||
        static_cast<std::uint64_t>(height) > kMaxImageSide ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
        return {};
    RsvgHandle* handle = parse(svg);
    if (!handle) return {};
    std::vector<std::uint32_t> pixels;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(surface);
        const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
        GError* error = nullptr;
        const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
        if (error) g_error_free(error);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        if (drawn) {
            // Cairo's ARGB32 is premultiplied native-endian words, the layout promised above.
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y)
                std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                            data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
        }
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return pixels;
}

Node Svg::layout(Tree&, const Limits& limits, LayoutContext&) {
    const Limits l = limits.width(width_).height(height_);
    // Only a shrinking axis needs the document's own size.
    const bool needs_natural = width_.is_shrink() || height_.is_shrink();
    const Size natural = needs_natural ? handle_.natural_size() : Size{};
    // A picture is scaled to fit: unlike other content it never overflows its space.
    const Size raw = shrink_within(l.resolve(width_, height_, natural), l.max(), width_, height_);
    if (!needs_natural) return Node(raw);
    const Size fitted = fit_content(ContentFit::Contain, natural, raw);
    return Node(Size{width_.is_shrink() ? std::min(raw.width, fitted.width) : raw.width,
                     height_.is_shrink() ? std::min(raw.height, fitted.height) : raw.height});
}

void Svg::draw(const Tree&, Renderer& renderer, const InheritedStyle&, Layout layout, Cursor, const Rectangle& viewport) const {
    const Rectangle bounds = layout.bounds();
    if (bounds.width <= 0 || bounds.height <= 0 || !bounds.intersects(viewport)) return;
    renderer.draw_svg(handle_, bounds, tint_, opacity_, rotation_);
}

}  // namespace yurn::ui
