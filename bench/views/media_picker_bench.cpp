// The picker's tick while its previews animate: 120 results listed, the visible ones decoded and
// animated, one 50 ms poll tick (the media steps with the rest of the tick), the view rebuilt and
// laid out, and the frame painted, which is the interface thread's work per tick.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "application/router.hpp"
#include "bench/support/toolkit.hpp"
#include "media/media_preview.hpp"
#include "support/fake_service/klipy_routes.hpp"
#include "theme/theme.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "util/clock.hpp"
#include "views/main_view.hpp"

namespace {

using namespace yurn;
using namespace std::chrono_literals;

constexpr ui::Size kWindow{1120, 780};

bench::Toolkit& toolkit() { return bench::themed_toolkit(); }

void BM_PickerTickWith120ResultsAnimating(benchmark::State& state) {
    auto app = std::make_unique<AppState>();
    ManualClock clock(1'700'000'000'000);
    UpdateContext context{&clock, [](std::string_view) {}};
    auto events = make_channel<MediaWorkerEvent>();
    auto requests = make_channel<MediaWorkerRequest>(8);
    app->media_events = std::move(events.receiver);
    app->media_requests = std::move(requests.sender);
    app->user = User{"u-0", "Ada"};
    app->yurns = {Yurn{"y-1", "Busy room", true}};
    app->selected_yurn = "y-1";
    app->main_window_size = kWindow;
    (void)app_update(*app, msg::WindowFocusChanged{true}, context);
    app->klipy_key = "key";
    (void)app_update(*app, msg::OpenMediaPicker{}, context);
    for (int i = 0; i < 120; ++i) {
        const std::string slug = "gif-" + std::to_string(i);
        app->media_results.push_back(MediaItem{slug, "Title " + std::to_string(i), MediaKind::Gifs,
                                               "https://static.klipy.com/" + slug + "-sm.gif",
                                               "https://static.klipy.com/" + slug + "-md.gif"});
    }
    app->media_search_due.reset();
    // The previews the first screenful wants, decoded as the worker would send them.
    for (int i = 0; i < 12; ++i) {
        Result<MediaPreview> preview = decode_media_preview(test::fake_animated_gif(154, 110, 8, i));
        const std::string& url = app->media_results[static_cast<std::size_t>(i)].preview_url;
        app->media_preview_urls["picker-" + std::to_string(i)] = url;
        (void)events.sender.send(media_worker_event::PreviewResult{url, std::move(*preview), app->media_preview_generation});
    }

    ui::UserInterface ui(toolkit().engine, kWindow);
    ui::ImageRenderer renderer(kWindow, 1, toolkit().engine);
    ui::DisplayList frame(&renderer);
    auto tick = [&] {
        clock.advance(50ms);
        (void)app_update(*app, msg::PollTick{}, context);
        while (requests.receiver.try_recv()) {
        }
        ui.rebuild(main_view_at(*app, app->main_window, clock));
        frame.clear();
        ui.draw(frame, {});
        return renderer.paint_frame(frame, kWindow, 1, ui::Color::black());
    };
    for (int i = 0; i < 5; ++i) tick();
    if (app->media_previews.size() < 12) state.SkipWithError("the previews did not arrive");
    for (auto _ : state) benchmark::DoNotOptimize(tick());
}
BENCHMARK(BM_PickerTickWith120ResultsAnimating)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
