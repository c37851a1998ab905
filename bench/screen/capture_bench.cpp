#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

#include <cstdint>
#include <vector>

#include "screen/capture_frames.hpp"
#include "screen/desktop_capture.hpp"

namespace {

using namespace yurn::screen;

// A 1920 x 1080 frame with something in every pixel.
std::vector<std::uint8_t> gradient(int width, int height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 0;
        }
    }
    return bytes;
}

void BM_ConvertFullHd(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = gradient(1920, 1080);
    const DesktopFrameView view{1920, 1080, 1920 * 4, bytes.data(), bytes.size()};
    for (auto _ : state) {
        auto frame = desktop_frame_to_i420(view);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ConvertFullHd)->Unit(benchmark::kMillisecond);

// A 3840 x 2160 screen, converted and scaled down to 1920 x 1080.
void BM_ConvertAndScaleUhd(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = gradient(3840, 2160);
    const DesktopFrameView view{3840, 2160, 3840 * 4, bytes.data(), bytes.size()};
    for (auto _ : state) {
        auto frame = desktop_frame_to_i420(view);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_ConvertAndScaleUhd)->Unit(benchmark::kMillisecond);

// One capture of the whole X screen (damage reports off, so every pixel is copied) and its I420.
void BM_CaptureAndConvertScreen(benchmark::State& state) {
    auto capture = x11_desktop_capture();
    DesktopCaptureOptions options = capture_options_for(DesktopSourceType::Screen);
    options.update_notifications = state.range(0) != 0;
    auto capturer = capture->create(options);
    if (!capturer) {
        state.SkipWithError("no X display");
        return;
    }
    int width = 0;
    capturer->start([&](CaptureResult result, const DesktopFrameView* frame) {
        if (result != CaptureResult::Frame || !frame) return;
        width = frame->width;
        auto converted = desktop_frame_to_i420(*frame);
        benchmark::DoNotOptimize(converted);
    });
    for (auto _ : state) capturer->capture_frame();
    state.counters["width"] = width;
}
BENCHMARK(BM_CaptureAndConvertScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One capture of a 1920 x 1080 window and its I420 and picture, made into reused storage as the
// capture thread does.
void BM_CaptureAndConvertWindow(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x3060a0;
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XSync(display, False);
    {
        auto capturer = x11_desktop_capture()->create(capture_options_for(DesktopSourceType::Window));
        if (!capturer || !capturer->select_source(static_cast<std::int64_t>(window))) {
            state.SkipWithError("the window cannot be captured");
        } else {
            yurn::rtc::I420Frame frame;
            std::vector<std::uint8_t> picture;
            int width = 0;
            capturer->start([&](CaptureResult result, const DesktopFrameView* view) {
                if (result != CaptureResult::Frame || !view) return;
                width = view->width;
                auto converted = desktop_frame_to_i420(*view, frame, &picture);
                benchmark::DoNotOptimize(converted);
            });
            for (auto _ : state) capturer->capture_frame();
            state.counters["width"] = width;
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_CaptureAndConvertWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
