#include <benchmark/benchmark.h>

#include "application/router.hpp"
#include "util/clock.hpp"

namespace yurn {
namespace {

// A signed-in state with a selected Yurn whose scopes are already current.
AppState settled_state() {
    AppState state;
    state.main_window = ui::WindowId(1);
    state.service_origin = "https://chat.example.org";
    state.user = User{"0f9c1a52-7d3e-4c1b-9b8e-2f6a1d4c5e77", "Ann"};
    state.selected_yurn = "8d2e6b10-3f4a-4e5b-a1c2-7b9d0e1f2a3c";
    refresh_pasted_images_scope(state);
    refresh_picker_scope(state);
    return state;
}

void BM_PollTickNothingToDo(benchmark::State& bench) {
    AppState state = settled_state();
    ManualClock clock;
    UpdateContext context;
    context.clock = &clock;
    for (auto _ : bench) {
        ui::Task task = app_update(state, msg::PollTick{}, context);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_PollTickNothingToDo);

// While closing with a voice leave still unconfirmed: the clean-up checks on every tick.
void BM_ClosingPollTickWaiting(benchmark::State& bench) {
    AppState state = settled_state();
    state.voice_joined = true;
    ManualClock clock;
    UpdateContext context;
    context.clock = &clock;
    begin_close(state, clock.now());
    for (auto _ : bench) {
        ui::Task task = app_update(state, msg::PollTick{}, context);
        benchmark::DoNotOptimize(task);
    }
}
BENCHMARK(BM_ClosingPollTickWaiting);

void BM_ScopeChecksUnchanged(benchmark::State& bench) {
    AppState state = settled_state();
    for (auto _ : bench) {
        refresh_pasted_images_scope(state);
        refresh_picker_scope(state);
        benchmark::DoNotOptimize(state.media_owner.data());
    }
}
BENCHMARK(BM_ScopeChecksUnchanged);

}  // namespace
}  // namespace yurn

BENCHMARK_MAIN();
