#include "toolkit/image_renderer.hpp"
#include "toolkit/image_renderer_qt.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImageReader>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "toolkit/display_list.hpp"
#include "toolkit/image.hpp"
#include "toolkit/lru_cache.hpp"
#include "toolkit/svg.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/text_engine_impl.hpp"

namespace yurn::ui {
namespace {

// What each cache may hold. Rasters of documents larger than `kLargeRaster` (a pane's outline at
// the window's size) are kept only while frames still draw them, so that resizing a window leaves
// no trail of full-size rasters behind.
constexpr std::size_t kSvgBudget = 16u << 20;
constexpr std::size_t kPictureBudget = 64u << 20;
constexpr std::size_t kShadowBudget = 8u << 20;
constexpr std::size_t kLargeRaster = 256u << 10;

std::size_t image_bytes(const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()) + sizeof(QImage); }

QColor qcolor(Color c) {
    auto unit = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0F, 1.0F) : 0.0F; };
    return QColor::fromRgbF(unit(c.r), unit(c.g), unit(c.b), unit(c.a));
}

QRectF qrect(const Rectangle& r) { return QRectF(r.x, r.y, r.width, r.height); }

bool usable(const Rectangle& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
           r.height > 0;
}

// Radii that fit the box: none larger than half the shorter side.
Radius fitted(Radius r, float w, float h) {
    const float limit = std::max(0.0F, std::min(w, h) / 2);
    auto fit = [&](float v) { return std::isfinite(v) ? std::clamp(v, 0.0F, limit) : 0.0F; };
    return {fit(r.top_left), fit(r.top_right), fit(r.bottom_right), fit(r.bottom_left)};
}

QPainterPath rounded_path(const Rectangle& b, Radius radius) {
    QPainterPath p;
    const Radius r = fitted(radius, b.width, b.height);
    if (r.is_zero()) {
        p.addRect(qrect(b));
        return p;
    }
    const float x = b.x, y = b.y, w = b.width, h = b.height;
    p.moveTo(x + r.top_left, y);
    p.lineTo(x + w - r.top_right, y);
    p.arcTo(QRectF(x + w - 2 * r.top_right, y, 2 * r.top_right, 2 * r.top_right), 90, -90);
    p.lineTo(x + w, y + h - r.bottom_right);
    p.arcTo(QRectF(x + w - 2 * r.bottom_right, y + h - 2 * r.bottom_right, 2 * r.bottom_right, 2 * r.bottom_right), 0, -90);
    p.lineTo(x + r.bottom_left, y + h);
    p.arcTo(QRectF(x, y + h - 2 * r.bottom_left, 2 * r.bottom_left, 2 * r.bottom_left), 270, -90);
    p.lineTo(x, y + r.top_left);
    p.arcTo(QRectF(x, y, 2 * r.top_left, 2 * r.top_left), 180, -90);
    p.closeSubpath();
    return p;
}

QBrush brush_for(const Background& background, const Rectangle& b) {
    if (const Color* c = std::get_if<Color>(&background)) return QBrush(qcolor(*c));
    const auto& g = std::get<LinearGradient>(background);
    // The gradient line passes through the centre; its length makes stops 0 and 1 touch the box's
    // corners along the direction, as CSS does, so the edge angles run exactly edge to edge.
    const float a = std::isfinite(g.angle()) ? g.angle() : 0;
    const float dx = std::sin(a);
    const float dy = -std::cos(a);
    const float half = (std::abs(b.width * dx) + std::abs(b.height * dy)) / 2;
    const Point c = b.center();
    QLinearGradient lg(QPointF(c.x - dx * half, c.y - dy * half), QPointF(c.x + dx * half, c.y + dy * half));
    for (std::size_t i = 0; i < g.stop_count(); ++i) lg.setColorAt(g.stop(i).offset, qcolor(g.stop(i).color));
    return QBrush(lg);
}

// Qt hands a blended fill of many rows to its thread pool and waits for it, which costs the painting
// thread more than the fill itself. An opaque colour blended over is the same as copied with its
// coverage, which Qt does in place, so opaque fills are drawn that way.
void fill_shape(QPainter& p, const QPainterPath& path, const QBrush& brush) {
    const bool opaque = brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 && p.opacity() >= 1.0 &&
                        p.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!opaque) {
        p.fillPath(path, brush);
        return;
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillPath(path, brush);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The box with its edges moved to the nearest device pixel. An opaque frame drawn so has no edge
// to blend with what lies beneath: sharper, and scaled at about half the cost.
QRectF on_device_pixels(const Rectangle& b, float scale) {
    const double l = std::round(b.x * scale) / scale;
    const double t = std::round(b.y * scale) / scale;
    const double r = std::round((b.x + b.width) * scale) / scale;
    const double d = std::round((b.y + b.height) * scale) / scale;
    return QRectF(l, t, r - l, d - t);
}

// The handle's pixels as Qt's opaque 32-bit picture, without a copy: the picture keeps the shared
// bytes alive for as long as it, or a copy of it, lives.
QImage shared_xrgb32(const ImageHandle& handle) {
    // Qt runs the clean-up only for a picture it made; an empty one is not made.
    if (handle.width() == 0 || handle.height() == 0) return QImage();
    auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(handle.shared_bytes());
    return QImage(
        (*keep)->data(), static_cast<int>(handle.width()), static_cast<int>(handle.height()),
        static_cast<qsizetype>(handle.width()) * 4, QImage::Format_RGB32,
        [](void* held) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(held); }, keep);
}

// Box blur of one channel of a 32-bit image, in place, along rows or columns.
void box_blur(std::vector<std::uint8_t>& a, int w, int h, int radius, bool horizontal) {
    if (radius <= 0) return;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(horizontal ? w : h));
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> std::uint8_t& {
            return horizontal ? a[static_cast<std::size_t>(l) * static_cast<std::size_t>(w) + static_cast<std::size_t>(i)]
                              : a[static_cast<std::size_t>(i) * static_cast<std::size_t>(w) + static_cast<std::size_t>(l)];
        };
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? at(i) : 0;
        for (int i = 0; i < n; ++i) {
            line[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum / window);
            const int out = i - radius;
            const int in = i + radius + 1;
            if (out >= 0) sum -= at(out);
            if (in < n) sum += at(in);
        }
        for (int i = 0; i < n; ++i) at(i) = line[static_cast<std::size_t>(i)];
    }
}

}  // namespace

struct ImageRenderer::Impl {
    Impl(Size size, float scale, TextEngine& text, Color clear)
        : scale(std::isfinite(scale) && scale > 0 ? scale : 1),
          image(std::max(1, static_cast<int>(std::ceil(std::max(0.0F, size.width) * this->scale))),
                std::max(1, static_cast<int>(std::ceil(std::max(0.0F, size.height) * this->scale))),
                QImage::Format_ARGB32_Premultiplied),
          text(text) {
        image.fill(qcolor(clear));
        image.setDevicePixelRatio(this->scale);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
    }

    void end() {
        if (!painter.isActive()) return;
        painter.end();
        // Large rasters the frame did not draw belong to sizes the window no longer has.
        svgs.erase_if([&](const auto&, const SvgRaster& r, std::size_t bytes) { return bytes > kLargeRaster && r.frame != frame; });
    }

    void begin(Size size, float new_scale, Color clear) {
        end();
        previous.reset();
        base_clip.reset();
        const float s = std::isfinite(new_scale) && new_scale > 0 ? new_scale : 1;
        if (s != scale) {
            // Rasters and shadows were made for the old pixel density.
            svgs.clear();
            shadows.clear();
            scale = s;
        }
        ++frame;
        const int w = std::max(1, static_cast<int>(std::ceil(std::max(0.0F, size.width) * scale)));
        const int h = std::max(1, static_cast<int>(std::ceil(std::max(0.0F, size.height) * scale)));
        if (image.width() != w || image.height() != h) image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1);
        image.fill(qcolor(clear));
        image.setDevicePixelRatio(scale);
        start(image);
    }

    void start(QPaintDevice& device) {
        clips.clear();
        opacities.clear();
        painter.begin(&device);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::NoPen);
    }

    // A blurred shape as an image `pad` device pixels larger on every side, cached by shape and colour.
    const QImage& shadow_image(const Rectangle& b, Radius radius, float blur, Color color, int& pad) {
        const int w = std::max(1, static_cast<int>(std::ceil(b.width * scale)));
        const int h = std::max(1, static_cast<int>(std::ceil(b.height * scale)));
        const float sigma = blur * scale / 2;
        pad = static_cast<int>(std::ceil(blur * scale)) + 1;
        const QRgb rgba = qcolor(color).rgba();
        auto key = std::make_tuple(w, h, radius.top_left, radius.top_right, radius.bottom_right, radius.bottom_left, blur, rgba);
        if (const QImage* found = shadows.find(key)) return *found;

        const int iw = w + 2 * pad;
        const int ih = h + 2 * pad;
        QImage mask(iw, ih, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.scale(scale, scale);
            const Rectangle shape{pad / scale, pad / scale, b.width, b.height};
            p.fillPath(rounded_path(shape, radius), Qt::black);
        }
        std::vector<std::uint8_t> alpha(static_cast<std::size_t>(iw) * static_cast<std::size_t>(ih));
        for (int y = 0; y < ih; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            for (int x = 0; x < iw; ++x) alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(iw) + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(qAlpha(row[x]));
        }
        // Three box passes approximate a Gaussian of the blur's deviation.
        const int box = std::max(0, static_cast<int>(std::lround((std::sqrt(4.0F * sigma * sigma + 1.0F) - 1.0F) / 2.0F)));
        for (int pass = 0; pass < 3; ++pass) {
            box_blur(alpha, iw, ih, box, true);
            box_blur(alpha, iw, ih, box, false);
        }
        QImage out(iw, ih, QImage::Format_ARGB32_Premultiplied);
        const QColor c = qcolor(color);
        for (int y = 0; y < ih; ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < iw; ++x) {
                const float a = alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(iw) + static_cast<std::size_t>(x)] / 255.0F * static_cast<float>(c.alphaF());
                row[x] = qRgba(static_cast<int>(std::lround(c.redF() * a * 255)), static_cast<int>(std::lround(c.greenF() * a * 255)),
                               static_cast<int>(std::lround(c.blueF() * a * 255)), static_cast<int>(std::lround(a * 255)));
            }
        }
        const std::size_t bytes = image_bytes(out);
        return shadows.insert(key, std::move(out), bytes);
    }

    // Decoded once per handle; nullptr when the picture cannot be decoded.
    const QImage* decoded(const ImageHandle& handle) {
        if (const QImage* found = pictures.find(handle.id())) return found->isNull() ? nullptr : found;
        QImage picture;
        if (handle.kind() == ImageHandle::Kind::Xrgb32) {
            picture = shared_xrgb32(handle);
        } else if (handle.kind() == ImageHandle::Kind::Rgba) {
            const QImage view(handle.bytes().data(), static_cast<int>(handle.width()), static_cast<int>(handle.height()),
                              static_cast<qsizetype>(handle.width()) * 4, QImage::Format_RGBA8888);
            picture = view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        } else {
            QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(handle.bytes().data()),
                                                       static_cast<qsizetype>(handle.bytes().size()));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // The handle's size was checked against the limits; a file that claims another one is refused.
            if (reader.size() == QSize(static_cast<int>(handle.width()), static_cast<int>(handle.height()))) {
                picture = reader.read();
                if (!picture.isNull()) picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            }
        }
        const std::size_t bytes = image_bytes(picture);
        const QImage& kept = pictures.insert(handle.id(), std::move(picture), bytes);
        return kept.isNull() ? nullptr : &kept;
    }

    // A raster of the document at this many device pixels, tinted; nullptr when it cannot be drawn.
    const QImage* svg_raster(const SvgHandle& svg, int w, int h, const std::optional<Color>& tint) {
        const QRgb tint_key = tint ? qcolor(*tint).rgba() : 0;
        auto key = std::make_tuple(svg.content_hash(), w, h, tint.has_value(), tint_key);
        if (SvgRaster* found = svgs.find(key)) {
            found->frame = frame;
            return found->image.isNull() ? nullptr : &found->image;
        }
        std::vector<std::uint32_t> pixels = rasterize_svg(svg.text(), w, h);
        QImage raster;
        if (!pixels.empty()) {
            raster = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
            const QColor t = tint ? qcolor(*tint) : QColor();
            for (int y = 0; y < h; ++y) {
                QRgb* row = reinterpret_cast<QRgb*>(raster.scanLine(y));
                const std::uint32_t* src = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
                for (int x = 0; x < w; ++x) {
                    if (!tint) {
                        row[x] = src[x];
                        continue;
                    }
                    const float a = static_cast<float>(qAlpha(src[x])) / 255.0F * static_cast<float>(t.alphaF());
                    row[x] = qRgba(static_cast<int>(std::lround(t.redF() * a * 255)), static_cast<int>(std::lround(t.greenF() * a * 255)),
                                   static_cast<int>(std::lround(t.blueF() * a * 255)), static_cast<int>(std::lround(a * 255)));
                }
            }
        }
        const std::size_t bytes = image_bytes(raster);
        SvgRaster& kept = svgs.insert(key, SvgRaster{std::move(raster), frame}, bytes);
        return kept.image.isNull() ? nullptr : &kept.image;
    }

    struct SvgRaster {
        QImage image;
        std::uint64_t frame = 0;  // the last frame that drew it
    };

    float scale;
    QImage image;
    LruCache<std::uint64_t, QImage> pictures{kPictureBudget};
    LruCache<std::tuple<std::uint64_t, int, int, bool, QRgb>, SvgRaster> svgs{kSvgBudget};
    std::uint64_t frame = 0;
    QPainter painter;
    TextEngine& text;
    std::vector<QRectF> clips;
    std::vector<float> opacities;
    LruCache<std::tuple<int, int, float, float, float, float, float, QRgb>, QImage> shadows{kShadowBudget};

    // The frame last painted by `paint_frame`, and what it was painted at.
    std::unique_ptr<DisplayList> previous;
    Size previous_size;
    Color previous_clear;
    // While a frame is painted in part: the area, which every clip stays inside.
    std::optional<QRegion> base_clip;

    std::optional<QRegion> changed_area(const DisplayList& frame, Size size, float s, Color clear);
    // Makes `frame` the recorded one; `frame` gets the older list.
    void keep(DisplayList& frame, Size size, Color clear);
    void repaint(ImageRenderer& renderer, QPaintDevice& device, const QRegion& area);

    void apply_clip() {
        if (clips.empty()) {
            if (base_clip) {
                painter.setClipRegion(*base_clip);
            } else {
                painter.setClipping(false);
            }
            return;
        }
        if (base_clip) {
            painter.setClipRegion(*base_clip);
            painter.setClipRect(clips.back(), Qt::IntersectClip);
        } else {
            painter.setClipRect(clips.back());
        }
    }

    // Where a call may change pixels, generously; nullopt when that cannot be told.
    std::optional<Rectangle> reach(const DisplayCommand& c) {
        std::optional<Rectangle> r = std::visit(
            [&](const auto& call) -> std::optional<Rectangle> {
                using T = std::decay_t<decltype(call)>;
                if constexpr (std::is_same_v<T, QuadCommand>) {
                    Rectangle out = call.quad.bounds;
                    const Shadow& s = call.quad.shadow;
                    if (s.visible()) {
                        const float blur = std::isfinite(s.blur_radius) ? std::max(0.0F, s.blur_radius) : 0;
                        out = unite(out, call.quad.bounds.translated(s.offset).expanded(blur + 2 + 1 / scale));
                    }
                    return out.expanded(1);
                } else if constexpr (std::is_same_v<T, TextCommand>) {
                    if (call.content.empty()) return Rectangle{};
                    const TextRun run = call.run();
                    const auto& entry = text.impl().get(run, call.bounds.width);
                    const QTextLayout& layout = *entry.layout;
                    const bool align = std::isfinite(call.bounds.width) && run.align_x != Alignment::Start;
                    Rectangle out{call.bounds.x, call.bounds.y, 0, 0};
                    for (int i = 0; i < layout.lineCount(); ++i) {
                        const QTextLine line = layout.lineAt(i);
                        const float w = static_cast<float>(line.naturalTextWidth());
                        const float dx = align ? align_offset(run.align_x, call.bounds.width, w) : 0;
                        const Rectangle l{call.bounds.x + dx + static_cast<float>(line.x()), call.bounds.y + static_cast<float>(line.y()),
                                          w, static_cast<float>(line.height())};
                        out = i == 0 ? l : unite(out, l);
                    }
                    // Glyphs reach past their advance (italics, accents, antialiasing).
                    const float size = std::isfinite(run.size) ? std::max(0.0F, run.size) : 0;
                    return out.expanded(size + 2);
                } else if constexpr (std::is_same_v<T, ImageCommand>) {
                    return call.bounds.expanded(1);
                } else if constexpr (std::is_same_v<T, SvgCommand>) {
                    const float half = std::hypot(call.bounds.width, call.bounds.height) / 2 + 1;
                    const Point m = call.bounds.center();
                    return Rectangle{m.x - half, m.y - half, 2 * half, 2 * half};
                } else {
                    return Rectangle{};
                }
            },
            c.call);
        if (!r) return r;
        if (!std::isfinite(r->x) || !std::isfinite(r->y) || !std::isfinite(r->width) || !std::isfinite(r->height)) {
            if (r->width == 0 && r->height == 0) return Rectangle{};
            if (!c.clip) return std::nullopt;
            return c.clip->expanded(1);
        }
        if (c.clip) r = r->intersection(c.clip->expanded(1));
        return r;
    }

    static Rectangle unite(const Rectangle& a, const Rectangle& b) {
        const float l = std::min(a.x, b.x);
        const float t = std::min(a.y, b.y);
        return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
    }
};

ImageRenderer::ImageRenderer(Size size, float scale, TextEngine& text, Color clear)
    : impl_(std::make_unique<Impl>(size, scale, text, clear)) {}

ImageRenderer::~ImageRenderer() { impl_->end(); }

void ImageRenderer::fill_quad(const Quad& quad, const Background& background) {
    QPainter& p = impl_->painter;
    if (!p.isActive() || !usable(quad.bounds)) return;
    const Rectangle& b = quad.bounds;
    const Radius radius = fitted(quad.border.radius, b.width, b.height);

    const Shadow& s = quad.shadow;
    if (s.visible() && std::isfinite(s.offset.x) && std::isfinite(s.offset.y)) {
        const Rectangle moved = b.translated(s.offset);
        if (!(s.blur_radius > 0) || !std::isfinite(s.blur_radius)) {
            fill_shape(p, rounded_path(moved, radius), qcolor(s.color));
        } else {
            int pad = 0;
            const QImage& img = impl_->shadow_image(b, radius, s.blur_radius, s.color, pad);
            const float scale = impl_->scale;
            p.drawImage(QRectF(moved.x - pad / scale, moved.y - pad / scale, img.width() / scale, img.height() / scale), img);
        }
    }

    const QPainterPath outer = rounded_path(b, radius);
    const bool clear_fill = std::holds_alternative<Color>(background) && !(std::get<Color>(background).a > 0);
    if (!clear_fill) fill_shape(p, outer, brush_for(background, b));

    const float bw = quad.border.width;
    if (bw > 0 && std::isfinite(bw) && quad.border.color.a > 0) {
        const float inset = std::min(bw, std::min(b.width, b.height) / 2);
        const Rectangle inner{b.x + inset, b.y + inset, b.width - 2 * inset, b.height - 2 * inset};
        QPainterPath ring = outer;
        if (inner.width > 0 && inner.height > 0) {
            const Radius ir{std::max(0.0F, radius.top_left - inset), std::max(0.0F, radius.top_right - inset),
                            std::max(0.0F, radius.bottom_right - inset), std::max(0.0F, radius.bottom_left - inset)};
            ring.addPath(rounded_path(inner, ir));
            ring.setFillRule(Qt::OddEvenFill);
        }
        fill_shape(p, ring, qcolor(quad.border.color));
    }
}

void ImageRenderer::draw_text(const TextRun& text, const Rectangle& bounds, Color color) {
    QPainter& p = impl_->painter;
    if (!p.isActive() || text.content.empty()) return;
    const auto& entry = impl_->text.impl().get(text, bounds.width);
    p.setPen(qcolor(color));
    const QTextLayout& layout = *entry.layout;
    const bool align = std::isfinite(bounds.width) && text.align_x != Alignment::Start;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const float dx = align ? align_offset(text.align_x, bounds.width, static_cast<float>(line.naturalTextWidth())) : 0;
        line.draw(&p, QPointF(bounds.x + dx, bounds.y));
    }
    p.setPen(Qt::NoPen);
}

void ImageRenderer::draw_image(const ImageHandle& handle, const Rectangle& bounds, float opacity, const Radius& radius) {
    QPainter& p = impl_->painter;
    if (!p.isActive() || !usable(bounds)) return;
    const QImage* picture = impl_->decoded(handle);
    if (!picture) return;
    p.save();
    p.setOpacity(p.opacity() * (std::isfinite(opacity) ? std::clamp(opacity, 0.0F, 1.0F) : 1.0F));
    const Radius r = fitted(radius, bounds.width, bounds.height);
    if (!r.is_zero()) p.setClipPath(rounded_path(bounds, r), Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(handle.kind() == ImageHandle::Kind::Xrgb32 && r.is_zero() ? on_device_pixels(bounds, impl_->scale) : qrect(bounds),
                *picture);
    p.restore();
}

void ImageRenderer::load_image(const ImageHandle& handle, std::function<void(bool loaded)> done) {
    const bool loaded = impl_->decoded(handle) != nullptr;
    if (done) done(loaded);
}

void ImageRenderer::draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                             float rotation) {
    QPainter& p = impl_->painter;
    if (!p.isActive() || !usable(bounds)) return;
    const int w = static_cast<int>(std::ceil(bounds.width * impl_->scale));
    const int h = static_cast<int>(std::ceil(bounds.height * impl_->scale));
    const QImage* raster = impl_->svg_raster(svg, w, h, tint);
    if (!raster) return;
    p.save();
    p.setOpacity(p.opacity() * (std::isfinite(opacity) ? std::clamp(opacity, 0.0F, 1.0F) : 1.0F));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Point c = bounds.center();
    p.translate(c.x, c.y);
    if (std::isfinite(rotation) && rotation != 0) p.rotate(rotation * 180.0 / 3.14159265358979323846);
    p.drawImage(QRectF(-bounds.width / 2, -bounds.height / 2, bounds.width, bounds.height), *raster);
    p.restore();
}

void ImageRenderer::push_clip(const Rectangle& bounds) {
    QRectF r = qrect(bounds);
    if (!impl_->clips.empty()) r = r.intersected(impl_->clips.back());
    impl_->clips.push_back(r);
    impl_->apply_clip();
}

void ImageRenderer::pop_clip() {
    if (impl_->clips.empty()) return;
    impl_->clips.pop_back();
    impl_->apply_clip();
}

void ImageRenderer::push_opacity(float opacity) {
    const float base = impl_->opacities.empty() ? 1.0F : impl_->opacities.back();
    const float o = base * (std::isfinite(opacity) ? std::clamp(opacity, 0.0F, 1.0F) : 1.0F);
    impl_->opacities.push_back(o);
    impl_->painter.setOpacity(o);
}

void ImageRenderer::pop_opacity() {
    if (impl_->opacities.empty()) return;
    impl_->opacities.pop_back();
    impl_->painter.setOpacity(impl_->opacities.empty() ? 1.0 : impl_->opacities.back());
}

std::size_t ImageRenderer::cached_bytes() const {
    return impl_->pictures.bytes() + impl_->svgs.bytes() + impl_->shadows.bytes();
}

void ImageRenderer::begin_frame(Size size, float scale, Color clear) { impl_->begin(size, scale, clear); }

void ImageRenderer::end_frame() { impl_->end(); }

// What changed from the recorded frame to `frame`: nothing (an empty area), some areas, or
// everything (nullopt: the first frame, another size, scale or clear colour, a change whose reach
// cannot be told, or most of the window).
std::optional<QRegion> ImageRenderer::Impl::changed_area(const DisplayList& frame, Size size, float s, Color clear) {
    if (!previous || !(previous_size == size) || s != scale || !(previous_clear == clear)) return std::nullopt;
    const ListChanges changes = compare(*previous, frame);
    QRegion area;
    auto add = [&](const DisplayList& list, const std::vector<std::size_t>& which) {
        for (std::size_t i : which) {
            const std::optional<Rectangle> r = reach(list.commands()[i]);
            if (!r) return false;
            if (!(r->width > 0) || !(r->height > 0)) continue;
            const Rectangle c = r->intersection(Rectangle{0, 0, size.width, size.height});
            if (!(c.width > 0) || !(c.height > 0)) continue;
            const int l = static_cast<int>(std::floor(c.x));
            const int t = static_cast<int>(std::floor(c.y));
            area += QRect(l, t, static_cast<int>(std::ceil(c.right())) - l, static_cast<int>(std::ceil(c.bottom())) - t);
        }
        return true;
    };
    if (!add(*previous, changes.before) || !add(frame, changes.after)) return std::nullopt;
    // Most of the window changed: one pass over everything is cheaper than many clipped ones.
    const QRect box = area.boundingRect();
    if (static_cast<double>(box.width()) * box.height() > 0.6 * static_cast<double>(size.width) * size.height)
        return std::nullopt;
    return area;
}

void ImageRenderer::Impl::keep(DisplayList& frame, Size size, Color clear) {
    if (!previous) previous = std::make_unique<DisplayList>();
    std::swap(*previous, frame);
    previous_size = size;
    previous_clear = clear;
}

// Paints the recorded frame inside `area` over what the device holds.
void ImageRenderer::Impl::repaint(ImageRenderer& renderer, QPaintDevice& device, const QRegion& area) {
    end();
    ++frame;
    start(device);
    base_clip = area;
    painter.setClipRegion(area);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRectF(0, 0, previous_size.width, previous_size.height), qcolor(previous_clear));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    previous->replay(renderer);
    end();
    base_clip.reset();
}

static FrameDamage damage_of(const QRegion& area) {
    FrameDamage damage;
    for (const QRect& r : area)
        damage.areas.push_back(Rectangle{static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.width()),
                                         static_cast<float>(r.height())});
    return damage;
}

FrameDamage ImageRenderer::paint_frame(DisplayList& frame, Size size, float scale, Color clear) {
    Impl& m = *impl_;
    const float s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const std::optional<QRegion> area = m.changed_area(frame, size, s, clear);
    if (!area) {
        m.begin(size, scale, clear);
        frame.replay(*this);
        m.end();
        m.keep(frame, size, clear);
        return FrameDamage{true, {}};
    }
    m.keep(frame, size, clear);
    if (area->isEmpty()) return FrameDamage{false, {}};
    m.repaint(*this, m.image, *area);
    return damage_of(*area);
}

FrameDamage ImageRenderer::record_frame(DisplayList& frame, Size size, float scale, Color clear) {
    Impl& m = *impl_;
    const float s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const std::optional<QRegion> area = m.changed_area(frame, size, s, clear);
    if (!area && s != m.scale) {
        // Rasters and shadows were made for the old pixel density.
        m.svgs.clear();
        m.shadows.clear();
        m.scale = s;
    }
    m.keep(frame, size, clear);
    if (!area) return FrameDamage{true, {}};
    if (area->isEmpty()) return FrameDamage{false, {}};
    return damage_of(*area);
}

std::optional<RgbaImage> decode_rgba(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() <= 0 || claimed.height() <= 0 ||
        static_cast<std::uint64_t>(claimed.width()) > kMaxImageSide || static_cast<std::uint64_t>(claimed.height()) > kMaxImageSide ||
        static_cast<std::uint64_t>(claimed.width()) * static_cast<std::uint64_t>(claimed.height()) > kMaxImagePixels)
        return std::nullopt;
    const QImage picture = reader.read();
    if (picture.isNull() || picture.size() != claimed) return std::nullopt;
    const QImage straight = picture.convertToFormat(QImage::Format_RGBA8888);
    RgbaImage out;
    out.width = straight.width();
    out.height = straight.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) * 4,
                    straight.constScanLine(y), static_cast<std::size_t>(out.width) * 4);
    return out;
}

RgbaImage ImageRenderer::finish() {
    impl_->end();
    const QImage straight = impl_->image.convertToFormat(QImage::Format_RGBA8888);
    RgbaImage out;
    out.width = straight.width();
    out.height = straight.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) * 4,
                    straight.constScanLine(y), static_cast<std::size_t>(out.width) * 4);
    return out;
}

Status ImageRenderer::save_png(const std::string& path) {
    impl_->end();
    if (!impl_->image.save(QString::fromStdString(path), "PNG")) return fail("could not write the image " + path);
    return {};
}

}  // namespace yurn::ui

namespace yurn::ui {

const QImage& frame_image(ImageRenderer& renderer) { return renderer.impl().image; }

void paint_recorded_frame(ImageRenderer& renderer, QPaintDevice& device, const QRegion& area) {
    ImageRenderer::Impl& m = renderer.impl();
    if (!m.previous || area.isEmpty()) return;
    m.repaint(renderer, device, area);
}

}  // namespace yurn::ui
