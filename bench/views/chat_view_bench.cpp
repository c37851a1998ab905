// The chat as the program draws it: typing one character in the composer of a Yurn with 1,000
// messages shown (the key, its update, the rebuilt view and the paint); switching to a Yurn with
// 10,000 stored messages until its history is laid out; one wheel step through that history with
// its paint, and one through 200 picture messages whose thumbnails are cached.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "application/router.hpp"
#include "bench/support/toolkit.hpp"
#include "theme/theme.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/operations.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "util/clock.hpp"
#include "views/main_view.hpp"

namespace {

using namespace yurn;

constexpr ui::Size kWindow{1120, 780};

const char* const kBodies[] = {
    "Morning! Did anyone get the build working on the new machines?",
    "Yes, after clearing the cache it went through: https://ci.example.com/builds/4412 took four minutes.",
    "ok",
    "I pushed the fix for the scrolling glitch. Let me know if you still see it.",
};

bench::Toolkit& toolkit() { return bench::themed_toolkit(); }

std::unique_ptr<AppState> chat_state(int messages) {
    auto state = std::make_unique<AppState>();
    state->user = User{"u-0", "Ada"};
    state->yurns = {Yurn{"y-1", "Busy room", true}, Yurn{"y-2", "Quiet room", false}};
    state->selected_yurn = "y-1";
    state->chat_room.yurn_id = "y-1";
    state->chat_room.status = "Live chat connected";
    for (int i = 0; i < 4; ++i) state->chat_room.members.push_back(Member{"u-" + std::to_string(i), "Person " + std::to_string(i), i == 0});
    const std::int64_t start = 1'700'000'000'000;
    for (int i = 0; i < messages; ++i) {
        state->chat_room.messages.push_back(Message{static_cast<std::uint64_t>(i + 1), "u-" + std::to_string(i / 3 % 4),
                                                    kBodies[i % 4], start + i * 25'000, std::nullopt});
    }
    return state;
}

struct Window {
    explicit Window(std::unique_ptr<AppState> s) : state(std::move(s)), clock(1'700'000'000'000) {
        ui = std::make_unique<ui::UserInterface>(toolkit().engine, kWindow);
        rebuild();
        ui::FocusById focus("composer");
        ui->operate(focus);
    }
    void rebuild() { ui->rebuild(main_view_at(*state, state->main_window, clock)); }
    void handle(std::vector<ui::Message> messages) {
        for (const ui::Message& m : messages)
            if (const auto* app = m.get<AppMessage>()) (void)app_update(*state, *app, context);
    }
    void type(const char* letter) {
        ui::Shell shell;
        ui->dispatch(ui::KeyPressed{ui::NamedKey::None, letter, {}}, shell);
        handle(std::move(shell.messages()));
        if (state->composer.size() > 200) state->composer.clear();
        rebuild();
    }
    std::unique_ptr<AppState> state;
    ManualClock clock;
    UpdateContext context{&clock, [](std::string_view) {}};
    std::unique_ptr<ui::UserInterface> ui;
};

void BM_TypeACharacterWith1000MessagesAndPaint(benchmark::State& state) {
    static Window* w = new Window(chat_state(1000));
    ui::ImageRenderer renderer(kWindow, 1, toolkit().engine);
    ui::DisplayList frame(&renderer);
    for (int i = 0; i < 5; ++i) {
        w->type("b");
        frame.clear();
        w->ui->draw(frame, {});
        renderer.paint_frame(frame, kWindow, 1, ui::Color::black());
    }
    for (auto _ : state) {
        w->type("b");
        frame.clear();
        w->ui->draw(frame, {});
        benchmark::DoNotOptimize(renderer.paint_frame(frame, kWindow, 1, ui::Color::black()));
    }
}
BENCHMARK(BM_TypeACharacterWith1000MessagesAndPaint)->Unit(benchmark::kMillisecond);

void BM_SwitchToAYurnWith10000Messages(benchmark::State& state) {
    static Window* w = new Window(chat_state(0));
    const std::unique_ptr<AppState> full = chat_state(10'000);
    for (auto _ : state) {
        state.PauseTiming();
        w->state->chat_room = ChatSnapshot{};
        w->rebuild();
        state.ResumeTiming();
        w->state->chat_room = full->chat_room;
        w->rebuild();
        benchmark::DoNotOptimize(w->ui->layout().bounds());
    }
}
BENCHMARK(BM_SwitchToAYurnWith10000Messages)->Unit(benchmark::kMillisecond);

void BM_WheelStepThrough10000MessagesAndPaint(benchmark::State& state) {
    static Window* w = new Window(chat_state(10'000));
    ui::ImageRenderer renderer(kWindow, 1, toolkit().engine);
    ui::DisplayList frame(&renderer);
    ui::Shell move;
    w->ui->dispatch(ui::CursorMoved{ui::Point{600, 300}}, move);
    float direction = 1;
    int steps = 0;
    for (auto _ : state) {
        ui::Shell shell;
        w->ui->dispatch(ui::WheelScrolled{ui::Vector{0, 40 * direction}}, shell);
        w->handle(std::move(shell.messages()));
        w->rebuild();
        frame.clear();
        w->ui->draw(frame, {});
        benchmark::DoNotOptimize(renderer.paint_frame(frame, kWindow, 1, ui::Color::black()));
        if (++steps % 50 == 0) direction = -direction;
    }
}
BENCHMARK(BM_WheelStepThrough10000MessagesAndPaint)->Unit(benchmark::kMillisecond);

// 200 image messages whose thumbnails are cached (480 x 320, as a photograph's thumbnail is): one
// wheel step with the pictures' visibility reports, their updates, the rebuilt view and the paint.
// The cache evicts what leaves the screen down to its 48; the pictures of the range scrolled stay.
std::unique_ptr<AppState> picture_state(int messages) {
    auto state = chat_state(0);
    // The cache belongs to this account and Yurn, so updates keep it.
    state->pasted_images.owner = "u-0";
    state->pasted_images.yurn = "y-1";
    const std::int64_t start = 1'700'000'000'000;
    for (int i = 0; i < messages; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        state->chat_room.messages.push_back(Message{static_cast<std::uint64_t>(i + 1), "u-" + std::to_string(i / 3 % 4),
                                                    "Photo " + std::to_string(i) + "\nyurn-image:" + id,
                                                    start + i * 25'000, std::nullopt});
        constexpr std::uint32_t w = 480, h = 320;
        std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
        for (std::size_t p = 0; p < rgba.size(); p += 4) {
            const std::size_t x = p / 4 % w, y = p / 4 / w;
            rgba[p] = static_cast<std::uint8_t>(x * 255 / w);
            rgba[p + 1] = static_cast<std::uint8_t>(y * 255 / h);
            rgba[p + 2] = static_cast<std::uint8_t>(i * 37);
            rgba[p + 3] = 255;
        }
        CachedImage cached;
        cached.image = LoadedImage{"", w, h};
        cached.handle = ui::ImageHandle::from_rgba(w, h, std::move(rgba)).value();
        state->pasted_images.cache[ImageKey{"y-1", id, false}] = std::move(cached);
    }
    return state;
}

void BM_WheelStepThrough200ImageMessagesAndPaint(benchmark::State& state) {
    static Window* w = new Window(picture_state(200));
    ui::ImageRenderer renderer(kWindow, 1, toolkit().engine);
    ui::DisplayList frame(&renderer);
    ui::Shell move;
    w->ui->dispatch(ui::CursorMoved{ui::Point{600, 300}}, move);
    auto step = [&](float dy) {
        ui::Shell shell;
        w->ui->dispatch(ui::WheelScrolled{ui::Vector{0, dy}}, shell);
        w->handle(std::move(shell.messages()));
        w->rebuild();
        // Before the frame, as the runtime does: pictures that came into view or left it say so.
        ui::Shell seen;
        w->ui->dispatch(ui::RedrawRequested{}, seen);
        if (!seen.messages().empty()) {
            w->handle(std::move(seen.messages()));
            w->rebuild();
        }
        frame.clear();
        w->ui->draw(frame, {});
        return renderer.paint_frame(frame, kWindow, 1, ui::Color::black());
    };
    // Once through the range, so that every picture in it has been decoded once.
    for (int i = 0; i < 50; ++i) step(40);
    for (int i = 0; i < 50; ++i) step(-40);
    float direction = 1;
    int steps = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(step(40 * direction));
        if (++steps % 50 == 0) direction = -direction;
    }
    state.counters["cached_thumbnails"] = static_cast<double>(w->state->pasted_images.cache.size());
    state.counters["in_flight"] = static_cast<double>(w->state->pasted_images.in_flight.size());
}
BENCHMARK(BM_WheelStepThrough200ImageMessagesAndPaint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
