// A watched share's frame on its way to the screen. On the interface thread: a new 1920 x 1080
// frame in the status, the rebuilt view of the detached screen window (1920 x 1080 at full view)
// and its paint, which loads the picture. On the session's runtime: one decoded I420 frame checked,
// converted to the interface's 32-bit pixels and put into the status, in the preview and at full
// view.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "application/app_state.hpp"
#include "bench/support/toolkit.hpp"
#include "screen/watch_frames.hpp"
#include "theme/theme.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "views/screen_stage.hpp"

namespace {

using namespace yurn;

constexpr ui::Size kWindow{1920, 1080};

bench::Toolkit& toolkit() { return bench::themed_toolkit(); }

// Two frames' pixels, alternated so that every iteration shows a new frame.
std::shared_ptr<const std::vector<std::uint8_t>> pixels(std::uint8_t shade) {
    const std::vector<std::uint32_t> words(std::size_t{1920} * 1080, screen_pixel(shade, shade, shade));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, bytes + words.size() * 4);
}

// The detached screen window watching a share, a new frame each time.
struct Watching {
    Watching() : ui(toolkit().engine, kWindow), renderer(kWindow, 1, toolkit().engine), list(&renderer) {
        app.user = User{"u-0", "Ada"};
        app.screen_status.active = true;
        app.screen_status.share_id = "s-1";
        app.detached_screen_window = ui::WindowId(2);
    }
    // A new frame in the status, the view rebuilt and drawn into its display list.
    void next_view() {
        auto frame = std::make_shared<ScreenFrame>();
        frame->sequence = ++sequence;
        frame->pixels = frames[sequence % 2];
        frame->width = 1920;
        frame->height = 1080;
        app.screen_status.latest_frame = std::move(frame);
        ui.rebuild(detached_screen_view(app));
        list.clear();
        ui.draw(list, {});
    }
    ui::FrameDamage paint() { return renderer.paint_frame(list, kWindow, 1, ui::Color::black()); }

    AppState app;
    const std::shared_ptr<const std::vector<std::uint8_t>> frames[2] = {pixels(40), pixels(200)};
    ui::UserInterface ui;
    ui::ImageRenderer renderer;
    ui::DisplayList list;
    std::uint64_t sequence = 0;
};

void BM_DecodedFrameToPixelsOnTheInterfaceThread(benchmark::State& state) {
    Watching w;
    for (auto _ : state) {
        w.next_view();
        benchmark::DoNotOptimize(w.paint());
    }
}
BENCHMARK(BM_DecodedFrameToPixelsOnTheInterfaceThread)->Unit(benchmark::kMillisecond);

// The same in two parts, each timed alone: the view and its display list, and the paint (the
// picture's load and its smoothly scaled draw among the rest of the window).
void BM_DecodedFrameToPixelsByPart(benchmark::State& state) {
    const bool paint = state.range(0) != 0;
    Watching w;
    for (auto _ : state) {
        if (paint) state.PauseTiming();
        w.next_view();
        if (paint) state.ResumeTiming();
        else state.PauseTiming();
        benchmark::DoNotOptimize(w.paint());
        if (!paint) state.ResumeTiming();
    }
}
BENCHMARK(BM_DecodedFrameToPixelsByPart)->Arg(0)->Arg(1)->ArgNames({"paint"})->Unit(benchmark::kMillisecond);

void BM_WatchedFrameConversion(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    screen::WatchedFrameTarget target;
    target.screen = std::make_shared<ScreenController::Shared>();
    target.screen->generation.store(1);
    target.generation = 1;
    target.full_view = std::make_shared<std::atomic<bool>>(full);
    const rtc::I420Frame frame = rtc::I420Frame::black(1920, 1080);
    for (auto _ : state) benchmark::DoNotOptimize(screen::accept_watched_frame(target, frame));
}
BENCHMARK(BM_WatchedFrameConversion)->Arg(0)->Arg(1)->ArgNames({"full"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
