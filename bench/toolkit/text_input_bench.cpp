// Typing one character into the composer of a window that shows 1,000 chat messages: the key press
// reaches the input, its edit message changes the draft, and the window rebuilds, diffs and lays out
// the whole view with the new value. Painting the frame after it is measured on its own. The lazy
// cases keep the history in a lazy element whose dependency (the message count) does not change
// while the user types, as a chat view does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/toolkit.hpp"
#include "toolkit/display_list.hpp"
#include "toolkit/image_renderer.hpp"
#include "toolkit/lazy.hpp"
#include "toolkit/operations.hpp"
#include "toolkit/testing.hpp"
#include "toolkit/text_engine.hpp"
#include "toolkit/text_input.hpp"
#include "toolkit/user_interface.hpp"
#include "toolkit/widgets.hpp"

namespace {

using namespace yurn::ui;

constexpr Size kWindow{1120, 780};
constexpr int kMessages = 1000;

const char* const kBodies[] = {
    "Morning! Did anyone get the build working on the new machines?",
    "Yes, after clearing the cache it went through. The tests take about four minutes now, which is a lot better "
    "than before, but I think we can still shave off the integration part if we run it in parallel.",
    "ok",
    "I pushed the fix for the scrolling glitch. It happened when the history was shorter than the window and a new "
    "message arrived while the older ones were still loading. Let me know if you still see it.",
};
const char* const kNames[] = {"Ada", "Grace", "Linus", "Margaret"};

struct DraftChanged {
    std::string text;
};

Element message(int i) {
    const int who = i % 4;
    ContainerStyle avatar;
    avatar.background = Color::from_rgb8(0x58, 0x65, 0xf2);
    avatar.border.radius = Radius(20);
    return row({container(text(std::string(1, kNames[who][0])).weight(FontWeight::Medium))
                    .width(40)
                    .height(40)
                    .center()
                    .style(avatar),
                column({row({text(kNames[who]).weight(FontWeight::Medium),
                             text("Today at " + std::to_string(9 + i / 60 % 10) + ":" + std::to_string(10 + i % 50)).size(12)})
                            .spacing(8),
                        text(kBodies[i % 4]).width(Length::fill())})
                    .spacing(4)
                    .width(Length::fill())})
        .spacing(12)
        .width(Length::fill());
}

Element history() {
    std::vector<Element> rows;
    rows.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) rows.push_back(message(i));
    return column(std::move(rows)).spacing(16).width(Length::fill());
}

Element chat_window(const std::string& draft, bool lazy_history) {
    Element messages = lazy_history ? Element(lazy(kMessages, [] { return history(); })) : history();
    Element composer = text_input("Message", draft)
                           .id("composer")
                           .size(13)
                           .line_height(LineHeight::pixels(20))
                           .padding(Padding{10, 16, 10, 16})
                           .on_input([](std::string v) { return DraftChanged{std::move(v)}; });
    return column({container(std::move(messages))
                       .width(Length::fill())
                       .height(Length::fill())
                       .padding(16)
                       .clip(),
                   container(std::move(composer)).width(Length::fill()).padding(Padding{12, 0, 12, 0})})
        .width(Length::fill())
        .height(Length::fill());
}

struct Fixture {
    explicit Fixture(bool lazy) : engine(yurn::bench::toolkit().engine), lazy_history(lazy) {
        ui = std::make_unique<UserInterface>(engine, kWindow);
        ui->rebuild(chat_window(draft, lazy_history));
        FocusById focus("composer");
        ui->operate(focus);
    }

    // One key press, its message applied, the view rebuilt.
    void type(const char* letter) {
        Shell shell;
        ui->dispatch(KeyPressed{NamedKey::None, letter, {}}, shell);
        for (const Message& m : shell.messages())
            if (const auto* d = m.get<DraftChanged>()) draft = d->text;
        // Keep the draft short, as a real one is.
        if (draft.size() > 200) draft.clear();
        ui->rebuild(chat_window(draft, lazy_history));
    }

    TextEngine& engine;
    bool lazy_history;
    std::unique_ptr<UserInterface> ui;
    std::string draft = "Hello there, ";
};

Fixture& fixture(bool lazy) {
    static Fixture* plain = new Fixture(false);
    static Fixture* kept = new Fixture(true);
    return lazy ? *kept : *plain;
}

void BM_TypeACharacter(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    for (int i = 0; i < 20; ++i) f.type("a");
    for (auto _ : state) {
        f.type("a");
        benchmark::DoNotOptimize(f.ui->layout().bounds());
    }
}
BENCHMARK(BM_TypeACharacter)->ArgName("lazy_history")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TypeACharacterAndPaint(benchmark::State& state) {
    Fixture& f = fixture(state.range(0) != 0);
    // Painted as the window paints: recorded, then drawn again only where it changed.
    ImageRenderer renderer(kWindow, 1, f.engine);
    DisplayList frame(&renderer);
    for (int i = 0; i < 5; ++i) {
        f.type("b");
        frame.clear();
        f.ui->draw(frame, {});
        renderer.paint_frame(frame, kWindow, 1, Color::black());
    }
    for (auto _ : state) {
        f.type("b");
        frame.clear();
        f.ui->draw(frame, {});
        benchmark::DoNotOptimize(renderer.paint_frame(frame, kWindow, 1, Color::black()));
    }
}
BENCHMARK(BM_TypeACharacterAndPaint)->ArgName("lazy_history")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
