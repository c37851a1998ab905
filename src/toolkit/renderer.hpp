#pragma once
// What widgets draw with. Positions are logical pixels in window coordinates; the implementation
// scales by the device pixel ratio.

#include <functional>
#include <optional>

#include "toolkit/geometry.hpp"
#include "toolkit/style.hpp"
#include "toolkit/text.hpp"

namespace yurn::ui {

class ImageHandle;
class SvgHandle;

struct Quad {
    Rectangle bounds;
    Border border;
    Shadow shadow;
};

class Renderer {
public:
    virtual ~Renderer();

    // The background fills the rounded shape, the border is drawn inside it, the shadow under it.
    virtual void fill_quad(const Quad& quad, const Background& background) = 0;
    // Lines laid out as `measure` would at the bounds' width, placed at the bounds' top-left corner.
    virtual void draw_text(const TextRun& text, const Rectangle& bounds, Color color) = 0;

    // The picture stretched over `bounds`, at the opacity, its corners rounded by the radii.
    virtual void draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) = 0;
    // Makes the picture ready to draw and then calls `done` with whether that worked. A renderer that
    // prepares pictures at once calls it before returning; others call it later on the interface thread.
    virtual void load_image(const ImageHandle& image, std::function<void(bool loaded)> done) = 0;

    // The document drawn into `bounds`, turned clockwise about their centre; a tint replaces every
    // drawn colour (its alpha multiplies the coverage).
    virtual void draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                          float rotation) = 0;

    // Clips nest: each clip is intersected with the one around it.
    virtual void push_clip(const Rectangle& bounds) = 0;
    virtual void pop_clip() = 0;
    // Opacities nest by multiplication.
    virtual void push_opacity(float opacity) = 0;
    virtual void pop_opacity() = 0;
};

}  // namespace yurn::ui
