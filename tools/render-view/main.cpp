// render-view: draws an element tree into a PNG file on the offscreen platform.
//
//   render-view [--sample NAME] [--width N] [--height N] [--scale F] OUTPUT.png
//   render-view --list-samples

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "samples.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/theme.hpp"
#include "toolkit/user_interface.hpp"
#include "util/output.hpp"
#include "util/result.hpp"

// Fontconfig keeps its configuration until the process ends; that is not a leak of ours, and
// without this the leak check of the test build would make every run fail.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct Options {
    std::optional<float> width;
    std::optional<float> height;
    float scale = 1;
    std::string sample{yurn::ui::render_view::kDefaultSample};
    bool list = false;
    std::string output;
};

yurn::Result<Options> parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto number = [&](std::optional<float>& into) -> yurn::Status {
            if (i + 1 >= args.size()) return yurn::fail(a + " needs a value");
            char* end = nullptr;
            const float v = std::strtof(args[++i].c_str(), &end);
            if (end == args[i].c_str() || *end != '\0' || !(v > 0) || v > 16384) return yurn::fail("bad value for " + a);
            into = v;
            return {};
        };
        yurn::Status parsed;
        if (a == "--width") {
            parsed = number(o.width);
        } else if (a == "--height") {
            parsed = number(o.height);
        } else if (a == "--scale") {
            std::optional<float> scale;
            parsed = number(scale);
            if (scale) o.scale = *scale;
        } else if (a == "--sample") {
            if (i + 1 >= args.size()) return yurn::fail(a + " needs a value");
            o.sample = args[++i];
            if (!yurn::ui::render_view::find_sample(o.sample)) return yurn::fail("no sample named " + o.sample);
        } else if (a == "--list-samples") {
            o.list = true;
        } else if (a.starts_with("--") || !o.output.empty()) {
            return yurn::fail("unexpected argument " + a);
        } else {
            o.output = a;
        }
        if (!parsed) return yurn::fail(parsed.error());
    }
    if (o.list) return o;
    if (o.output.empty())
        return yurn::fail("usage: render-view [--sample NAME] [--width N] [--height N] [--scale F] OUTPUT.png");
    return o;
}

yurn::Status render(const Options& o) {
    using namespace yurn::ui;
    testing::OffscreenApp app;
    if (auto fonts = testing::OffscreenApp::load_noto_sans(); !fonts) return fonts;
    TextEngine engine;
    const render_view::Sample* sample = render_view::find_sample(o.sample);
    if (!sample) return yurn::fail("no sample named " + o.sample);
    const Size preset = sample->canvas.size.value_or(Size{1120, 780});
    Size canvas{o.width.value_or(preset.width), o.height.value_or(preset.height)};
    UserInterface ui(engine, canvas);
    ui.rebuild(sample->view());
    if (sample->canvas.fit_height && !o.height) {
        // Laid out without a bottom, filling lengths shrink to their content: that is the height it needs.
        ui.resize({canvas.width, kInfinity});
        canvas.height = std::max(canvas.height, std::ceil(ui.layout().bounds().height));
        ui.resize(canvas);
    }
    if (sample->drive) {
        render_view::SampleDriver driver(ui);
        sample->drive(driver);
    }
    // After the view, which may have set the theme it shows.
    ImageRenderer renderer(canvas, o.scale, engine, theme().palette.background);
    ui.draw(renderer, InheritedStyle{});
    return renderer.save_png(o.output);
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(std::vector<std::string>(argv, argv + argc));
    if (!options) {
        yurn::write_stderr("Error: " + options.error() + "\n");
        return 2;
    }
    if (options->list) {
        for (const auto* sample : yurn::ui::render_view::samples())
            yurn::write_stdout(sample->name + ": " + sample->summary + "\n");
        return 0;
    }
    if (auto done = render(*options); !done) {
        yurn::write_stderr("Error: " + done.error() + "\n");
        return 1;
    }
    return 0;
}
