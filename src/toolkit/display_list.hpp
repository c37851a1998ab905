#pragma once
// A frame's drawing kept as a list of renderer calls, so that two frames can be compared and only
// what changed painted again.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/image.hpp"
#include "toolkit/renderer.hpp"
#include "toolkit/svg.hpp"

namespace yurn::ui {

struct QuadCommand {
    Quad quad;
    Background background;
    bool operator==(const QuadCommand& o) const;
};

struct TextCommand {
    std::string content;
    std::string family;
    TextRun style;  // its views are left empty; `content` and `family` own the text
    Rectangle bounds;
    Color color;
    TextRun run() const;
    bool operator==(const TextCommand& o) const;
};

struct ImageCommand {
    ImageHandle image;
    Rectangle bounds;
    float opacity = 1;
    Radius radius;
    bool operator==(const ImageCommand&) const = default;
};

struct SvgCommand {
    SvgHandle svg;
    Rectangle bounds;
    std::optional<Color> tint;
    float opacity = 1;
    float rotation = 0;
    bool operator==(const SvgCommand&) const = default;
};

struct PushClip {
    Rectangle bounds;
    bool operator==(const PushClip&) const = default;
};
struct PopClip {
    bool operator==(const PopClip&) const = default;
};
struct PushOpacity {
    float opacity = 1;
    bool operator==(const PushOpacity&) const = default;
};
struct PopOpacity {
    bool operator==(const PopOpacity&) const = default;
};

using DrawCall = std::variant<QuadCommand, TextCommand, ImageCommand, SvgCommand, PushClip, PopClip, PushOpacity, PopOpacity>;

struct DisplayCommand {
    DrawCall call;
    // The clips around the call, intersected, and the opacities around it, multiplied: two calls
    // with the same arguments but another clip or opacity paint different pixels.
    std::optional<Rectangle> clip;
    float opacity = 1;
    bool operator==(const DisplayCommand&) const = default;

    bool draws() const { return call.index() < 4; }
};

class DisplayList final : public Renderer {
public:
    // `loader` prepares pictures for `load_image`; without one, loading reports failure.
    explicit DisplayList(Renderer* loader = nullptr) : loader_(loader) {}

    void fill_quad(const Quad& quad, const Background& background) override;
    void draw_text(const TextRun& text, const Rectangle& bounds, Color color) override;
    void draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) override;
    void load_image(const ImageHandle& image, std::function<void(bool loaded)> done) override;
    void draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint, float opacity,
                  float rotation) override;
    void push_clip(const Rectangle& bounds) override;
    void pop_clip() override;
    void push_opacity(float opacity) override;
    void pop_opacity() override;

    void set_loader(Renderer* loader) { loader_ = loader; }
    void clear();
    void replay(Renderer& target) const;

    const std::vector<DisplayCommand>& commands() const { return commands_; }

private:
    Renderer* loader_;
    std::vector<DisplayCommand> commands_;
    std::vector<Rectangle> clips_;
    std::vector<float> opacities_;
};

// The calls whose pixels may differ between two lists: indices of drawing calls in each. Outside
// the area these paint, both lists produce the same pixels.
struct ListChanges {
    std::vector<std::size_t> before;
    std::vector<std::size_t> after;
};
ListChanges compare(const DisplayList& before, const DisplayList& after);

}  // namespace yurn::ui
