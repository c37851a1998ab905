#include "toolkit/testing.hpp"

#include <QFont>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/image.hpp"
#include "toolkit/text_engine.hpp"
#include "util/fatal.hpp"

namespace yurn::ui::testing {
namespace {

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

Size FixedTextMeasure::measure(const TextRun& text, float max_width) {
    ++calls;
    const float advance = text.size / 2;
    const float line = text.size * text.line_height;
    const auto count = static_cast<float>(scalar_count(text.content));
    const float natural = count * advance;
    if (text.wrapping == Wrapping::NoWrap || !std::isfinite(max_width) || natural <= max_width || advance <= 0)
        return {natural, line};
    const float per_line = std::max(1.0F, std::floor(max_width / advance));
    const float lines = std::ceil(count / per_line);
    return {std::min(natural, per_line * advance), lines * line};
}

void RecordingRenderer::fill_quad(const Quad& quad, const Background& background) {
    quads.push_back({quad, background, opacities_.empty() ? 1.0F : opacities_.back()});
}

void RecordingRenderer::draw_text(const TextRun& text, const Rectangle& bounds, Color color) {
    texts.push_back({std::string(text.content), bounds, color});
}

void RecordingRenderer::draw_image(const ImageHandle& image, const Rectangle& bounds, float opacity, const Radius& radius) {
    images.push_back({image.id(), bounds, opacity, radius});
}

void RecordingRenderer::load_image(const ImageHandle&, std::function<void(bool loaded)> done) {
    ++loads;
    if (done) done(true);
}

void RecordingRenderer::draw_svg(const SvgHandle& svg, const Rectangle& bounds, const std::optional<Color>& tint,
                                 float opacity, float rotation) {
    svgs.push_back({svg.content_hash(), bounds, tint, opacity, rotation});
}

void RecordingRenderer::push_clip(const Rectangle& bounds) {
    clips.push_back(clips.empty() ? bounds : clips.back().intersection(bounds));
    max_clip_depth = std::max(max_clip_depth, static_cast<int>(clips.size()));
}

void RecordingRenderer::pop_clip() {
    if (clips.empty()) fatal("a clip was popped that was never pushed");
    clips.pop_back();
}

void RecordingRenderer::push_opacity(float opacity) {
    opacities_.push_back((opacities_.empty() ? 1.0F : opacities_.back()) * opacity);
}

void RecordingRenderer::pop_opacity() {
    if (opacities_.empty()) fatal("an opacity was popped that was never pushed");
    opacities_.pop_back();
}

struct OffscreenApp::Impl {
    int argc = 1;
    char name[16] = "yurn-tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
};

OffscreenApp::OffscreenApp() : impl_(std::make_unique<Impl>()) {
    if (QGuiApplication::instance()) fatal("only one event loop object may exist");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    impl_->app = std::make_unique<QGuiApplication>(impl_->argc, impl_->argv);
}

OffscreenApp::~OffscreenApp() = default;

Status OffscreenApp::load_noto_sans() {
    for (const char* face : {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSans-Medium.ttf"}) {
        if (auto loaded = TextEngine::load_font_file(face); !loaded) return loaded;
    }
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(16);
    QGuiApplication::setFont(font);
    return {};
}

std::vector<std::string> texts_in(const Element& root) {
    std::vector<std::string> out;
    walk(root, [&](const Element& e) {
        if (const Text* t = widget_as<Text>(e)) out.push_back(t->content());
    });
    return out;
}

Harness::Harness(Size size, TextMeasure* text)
    : own_text_(text ? nullptr : std::make_unique<FixedTextMeasure>()), ui_(text ? *text : *own_text_, size) {}

Rectangle Harness::bounds(std::initializer_list<std::size_t> path) const {
    Layout layout = ui_.layout();
    for (std::size_t i : path) {
        if (i >= layout.child_count()) fatal("the layout path leads past the last child");
        layout = layout.child(i);
    }
    return layout.bounds();
}

EventStatus Harness::send(const Event& event) {
    Shell shell(now_, &clipboard_);
    const EventStatus status = ui_.dispatch(event, shell);
    for (Message& m : shell.messages()) messages_.push_back(std::move(m));
    if (shell.redraw_at() && (!redraw_at_ || *shell.redraw_at() < *redraw_at_)) redraw_at_ = shell.redraw_at();
    return status;
}

EventStatus Harness::click(Point p, MouseButton b) {
    move_to(p);
    press(b);
    return release(b);
}

EventStatus Harness::key(NamedKey key, std::string text, Modifiers modifiers) {
    send(KeyPressed{key, text, modifiers});
    return send(KeyReleased{key, std::move(text), modifiers});
}

void Harness::type(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
        key(NamedKey::None, std::string(text.substr(i, len)));
        i += len;
    }
}

std::vector<Message> Harness::take_messages() { return std::exchange(messages_, {}); }

RgbaImage Harness::render(TextEngine& text, float scale, Color clear, InheritedStyle style) {
    ImageRenderer renderer(ui_.size(), scale, text, clear);
    ui_.draw(renderer, style);
    return renderer.finish();
}

}  // namespace yurn::ui::testing
