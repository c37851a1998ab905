// One wheel step over a chat of 1,000 messages in a scrollable anchored at its newest end, at
// 1120 x 780: the event, the layout the runtime would redo if it were asked to, and the paint of
// the visible part. The budget is 4 ms a step. The second case adds what an on-scroll message
// costs the program: a rebuild of the whole view with its diff and layout, and the same with the
// history in a lazy element whose dependency stays (no message arrived).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/toolkit.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/lazy.hpp"
#include "toolkit/scrollable.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widgets.hpp"

namespace {

using namespace yurn::ui;

constexpr Size kWindow{1120, 780};
constexpr int kMessages = 1000;
constexpr float kWheelStep = 48;

const char* const kBodies[] = {
    "Has anyone tried the new build on the laptops yet?",
    "It starts fine here. The first sync took a while because the history was long, but after that scrolling is "
    "smooth and the pictures come in as they show up on screen.",
    "ok",
    "I moved the meeting to Thursday afternoon so that everyone from the other office can join; the notes from last "
    "week are pinned in the channel if you want to catch up before then.",
};
const char* const kNames[] = {"Ada", "Grace", "Linus", "Margaret"};

Element message(int i) {
    const int who = i % 4;
    return column({row({text(kNames[who]).size(13).weight(FontWeight::Medium),
                        text(std::to_string(9 + i / 60 % 10) + ":" + std::to_string(10 + i % 50)).size(11)})
                       .spacing(10),
                   text(kBodies[i % 4]).size(13).width(Length::fill())})
        .spacing(8)
        .width(Length::fill());
}

struct Scrolled {
    bool near_end;
};

Element history() {
    std::vector<Element> rows;
    rows.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) rows.push_back(message(i));
    return column(std::move(rows)).spacing(20).width(Length::fill());
}

Element chat(bool lazy_history = false) {
    Element content = lazy_history ? Element(lazy(kMessages, [] { return history(); })) : history();
    return container(scrollable(std::move(content))
                         .id("chat-history")
                         .width(Length::fill())
                         .height(Length::fill())
                         .vertical(Scrollbar().width(4).scroller_width(4).spacing(10).anchor_end())
                         .on_scroll([](const Viewport& v) { return Scrolled{v.absolute_offset().y <= 40}; }))
        .padding(12)
        .width(Length::fill())
        .height(Length::fill());
}

struct Fixture {
    Fixture() {
        ui = std::make_unique<UserInterface>(engine, kWindow);
        ui->rebuild(chat());
    }
    TextEngine& engine = yurn::bench::toolkit().engine;
    std::unique_ptr<UserInterface> ui;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Up and down in turn, so that the view never reaches an end.
void wheel(UserInterface& ui, int step) {
    Shell shell;
    ui.dispatch(WheelScrolled{{0, step % 2 == 0 ? -kWheelStep : kWheelStep}}, shell);
}

void paint(UserInterface& ui, ImageRenderer& renderer) {
    renderer.begin_frame(kWindow, 1, Color::black());
    ui.draw(renderer, {});
    renderer.end_frame();
}

void BM_WheelStep(benchmark::State& state) {
    Fixture& f = fixture();
    ImageRenderer renderer(kWindow, 1, f.engine);
    {
        Shell shell;
        f.ui->dispatch(CursorMoved{{400, 400}}, shell);
    }
    for (int i = 0; i < 4; ++i) paint(*f.ui, renderer);
    int step = 0;
    for (auto _ : state) {
        wheel(*f.ui, step++);
        paint(*f.ui, renderer);
    }
}
BENCHMARK(BM_WheelStep)->Unit(benchmark::kMillisecond);

void BM_WheelStepWithRebuild(benchmark::State& state) {
    Fixture& f = fixture();
    ImageRenderer renderer(kWindow, 1, f.engine);
    {
        Shell shell;
        f.ui->dispatch(CursorMoved{{400, 400}}, shell);
    }
    for (int i = 0; i < 4; ++i) paint(*f.ui, renderer);
    int step = 0;
    const bool lazy_history = state.range(0) != 0;
    f.ui->rebuild(chat(lazy_history));
    for (auto _ : state) {
        wheel(*f.ui, step++);
        f.ui->rebuild(chat(lazy_history));
        paint(*f.ui, renderer);
    }
}
BENCHMARK(BM_WheelStepWithRebuild)->ArgName("lazy_history")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
