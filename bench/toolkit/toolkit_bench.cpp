// What a window does after each message with a long chat on screen: rebuild the tree, diff the kept
// state and lay it out; and paint it at 1120 x 780. Memory in use is sampled before and after the
// frames, so that growth from frame to frame shows.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/toolkit.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/fake_platform.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/runtime.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widgets.hpp"

namespace {

using namespace yurn::ui;

constexpr Size kWindow{1120, 780};
// Each message is eight nodes; see `chat_history`.
constexpr int kNodesPerMessage = 8;
constexpr int kNodes = 2000;

const char* const kBodies[] = {
    "Morning! Did anyone get the build working on the new machines?",
    "Yes, after clearing the cache it went through. The tests take about four minutes now, which is a lot better "
    "than before, but I think we can still shave off the integration part if we run it in parallel.",
    "ok",
    "I pushed the fix for the scrolling glitch. It happened when the history was shorter than the window and a new "
    "message arrived while the older ones were still loading. Let me know if you still see it.",
};
const char* const kNames[] = {"Ada", "Grace", "Linus", "Margaret"};

ContainerStyle avatar_style() {
    ContainerStyle s;
    s.background = Color::from_rgb8(0x58, 0x65, 0xf2);
    s.border.radius = Radius(20);
    return s;
}

Element message(int i) {
    const int who = i % 4;
    return row({container(text(std::string(1, kNames[who][0])).weight(FontWeight::Medium))
                    .width(40)
                    .height(40)
                    .center()
                    .style(avatar_style()),
                column({row({text(kNames[who]).weight(FontWeight::Medium),
                             text("Today at " + std::to_string(9 + i / 60 % 10) + ":" + std::to_string(10 + i % 50)).size(12)})
                            .spacing(8),
                        text(kBodies[i % 4]).width(Length::fill())})
                    .spacing(4)
                    .width(Length::fill())})
        .spacing(12)
        .width(Length::fill());
}

// Row, avatar container, letter, column, header row, name, time, body.
Element chat_history() {
    std::vector<Element> rows;
    const int messages = kNodes / kNodesPerMessage;
    rows.reserve(messages);
    for (int i = 0; i < messages; ++i) rows.push_back(message(i));
    ContainerStyle surface;
    surface.background = Color::from_rgb8(0x1e, 0x1f, 0x22);
    surface.text_color = Color::from_rgb8(0xf2, 0xf3, 0xf5);
    return container(column(std::move(rows)).spacing(16).width(Length::fill()))
        .width(Length::fill())
        .height(Length::fill())
        .padding(16)
        .style(surface);
}

std::size_t nodes_in(const Element& root) {
    std::size_t n = 0;
    walk(root, [&](const Element&) { ++n; });
    return n;
}

double in_use_bytes() { return static_cast<double>(mallinfo2().uordblks); }

double resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0;
}

struct Fixture {
    Fixture() {
        ui = std::make_unique<UserInterface>(engine, kWindow);
        ui->rebuild(chat_history());
    }
    TextEngine& engine = yurn::bench::toolkit().engine;
    std::unique_ptr<UserInterface> ui;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_RebuildDiffLayout(benchmark::State& state) {
    Fixture& f = fixture();
    for (int i = 0; i < 20; ++i) f.ui->rebuild(chat_history());
    const double before = in_use_bytes();
    for (auto _ : state) {
        f.ui->rebuild(chat_history());
        benchmark::DoNotOptimize(f.ui->layout().bounds());
    }
    state.counters["nodes"] = static_cast<double>(nodes_in(*f.ui->root()));
    state.counters["heap_growth_bytes"] = in_use_bytes() - before;
    state.counters["resident_bytes"] = resident_bytes();
}
BENCHMARK(BM_RebuildDiffLayout)->Unit(benchmark::kMillisecond);

void BM_Paint(benchmark::State& state) {
    Fixture& f = fixture();
    ImageRenderer renderer(kWindow, 1, f.engine);
    for (int i = 0; i < 5; ++i) {
        renderer.begin_frame(kWindow, 1, Color::black());
        f.ui->draw(renderer, {});
        renderer.end_frame();
    }
    const double before = in_use_bytes();
    for (auto _ : state) {
        renderer.begin_frame(kWindow, 1, Color::black());
        f.ui->draw(renderer, {});
        renderer.end_frame();
    }
    state.counters["heap_growth_bytes"] = in_use_bytes() - before;
    state.counters["resident_bytes"] = resident_bytes();
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond);

// The chat as the main window shows it: the history scrolls, and each message's avatar is a button
// with a tooltip naming the author. Eleven nodes a message.
struct AvatarPressed {};

Element interactive_message(int i) {
    const int who = i % 4;
    return row({tooltip(button(container(text(std::string(1, kNames[who][0])).weight(FontWeight::Medium))
                                   .width(40)
                                   .height(40)
                                   .center()
                                   .style(avatar_style()))
                           .on_press(AvatarPressed{})
                           .padding(0),
                       text(kNames[who]), TooltipSide::Top)
                    .delay(std::chrono::milliseconds(500)),
                column({row({text(kNames[who]).weight(FontWeight::Medium),
                             text("Today at " + std::to_string(9 + i / 60 % 10) + ":" + std::to_string(10 + i % 50)).size(12)})
                            .spacing(8),
                        text(kBodies[i % 4]).width(Length::fill())})
                    .spacing(4)
                    .width(Length::fill())})
        .spacing(12)
        .width(Length::fill());
}

Element interactive_chat() {
    std::vector<Element> rows;
    const int messages = kNodes / 11;
    rows.reserve(messages);
    for (int i = 0; i < messages; ++i) rows.push_back(interactive_message(i));
    ContainerStyle surface;
    surface.background = Color::from_rgb8(0x1e, 0x1f, 0x22);
    surface.text_color = Color::from_rgb8(0xf2, 0xf3, 0xf5);
    return container(scrollable(column(std::move(rows)).spacing(16).width(Length::fill())).width(Length::fill()).height(Length::fill()))
        .width(Length::fill())
        .height(Length::fill())
        .padding(16)
        .style(surface);
}

// A pointer move over the chat that changes nothing (no hover, press or pointer shape changes):
// everything the runtime does for it, and the frame it paints when it thinks one is needed,
// recorded into a display list and compared with the last one as the window back end does.
void BM_PointerMoveThatChangesNothing(benchmark::State& state) {
    testing::FakePlatform platform;
    Program program;
    program.update = [](Message) { return Task::none(); };
    program.view = [](WindowId) { return interactive_chat(); };
    Runtime runtime(platform, std::move(program), 1);
    WindowSettings settings;
    settings.title = "bench";
    settings.size = kWindow;
    auto [id, open] = Task::open_window(std::move(settings));
    runtime.start(std::move(open));
    platform.window(id)->host->window_event(id, WindowResized{kWindow});
    DisplayList previous;
    DisplayList frame;
    std::int64_t frames = 0;
    auto paint_if_asked = [&] {
        auto* window = platform.window(id);
        if (!window->redraw_at) return;
        window->redraw_at.reset();
        frame.clear();
        window->host->paint(id, frame);
        benchmark::DoNotOptimize(compare(previous, frame));
        std::swap(previous, frame);
        ++frames;
    };
    paint_if_asked();
    int step = 0;
    for (auto _ : state) {
        // Back and forth over the same line of a message body, away from the avatars.
        const Point at{600.0F + static_cast<float>(step++ % 2), 300};
        platform.window(id)->host->input(id, CursorMoved{at});
        paint_if_asked();
    }
    state.counters["frames_per_move"] = static_cast<double>(frames) / static_cast<double>(std::max<std::int64_t>(1, step));
}
BENCHMARK(BM_PointerMoveThatChangesNothing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
