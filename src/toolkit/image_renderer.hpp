#pragma once
// The renderer on QPainter, painting into an image in memory: for tests, for rendering views to
// files, and as the drawing half of the window back end.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/renderer.hpp"
#include "util/result.hpp"

namespace yurn::ui {

class DisplayList;
class TextEngine;

// What `paint_frame` painted again, in logical pixels.
struct FrameDamage {
    bool everything = false;
    std::vector<Rectangle> areas;  // when not everything; empty: nothing changed
};

// Straight-alpha RGBA, 8 bits a channel, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::array<std::uint8_t, 4> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

// Decodes PNG (or another format the image readers know) into straight-alpha RGBA, refusing a
// picture beyond the image limits before any pixel is decoded; nothing when it cannot be read.
std::optional<RgbaImage> decode_rgba(const std::uint8_t* data, std::size_t size);

class ImageRenderer final : public Renderer {
public:
    // `size` in logical pixels; the image is `scale` times larger in each direction.
    ImageRenderer(Size size, float scale, TextEngine& text, Color clear = Color::transparent());
    ~ImageRenderer() override;
    ImageRenderer(const ImageRenderer&) = delete;
    ImageRenderer& operator=(const ImageRenderer&) = delete;

    void fill_quad(const Quad& quad, const Background& background) override;
    void draw_text(const TextRun& text, const Rectangle& bounds, Color color) override;
    void draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) override;
    // Decodes at once, so `done` runs before this returns.
    void load_image(const ImageHandle& image, std::function<void(bool loaded)> done) override;
    // Rasters are kept by (content, pixel size, tint) within a byte budget, least recently used
    // first out; large ones only while the frames drawn still use them.
    void draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                  float rotation) override;
    void push_clip(const Rectangle& bounds) override;
    void pop_clip() override;
    void push_opacity(float opacity) override;
    void pop_opacity() override;

    // Starts a new frame at this size and scale, keeping the caches; for a renderer that paints a
    // window again and again. The image is reused while the pixel size stays the same.
    void begin_frame(Size size, float scale, Color clear);
    // Ends painting of the frame; the image stays until the next frame begins.
    void end_frame();

    // Paints a recorded frame, drawing again only where it differs from the frame painted last this
    // way; the first frame, another size, scale or clear colour, or a frame begun directly in between
    // paint everything. Afterwards `frame` holds the older list, to be cleared and recorded into.
    FrameDamage paint_frame(DisplayList& frame, Size size, float scale, Color clear);
    // The same comparison without painting: `frame` becomes the recorded frame, which a window
    // paints straight into its own buffer (paint_recorded_frame), so that its pixels are held
    // once. Afterwards `frame` holds the older list.
    FrameDamage record_frame(DisplayList& frame, Size size, float scale, Color clear);

    // Ends painting; no drawing afterwards.
    RgbaImage finish();
    Status save_png(const std::string& path);

    // What the picture, raster and shadow caches hold now, in bytes.
    std::size_t cached_bytes() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace yurn::ui
