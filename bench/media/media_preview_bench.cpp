// Decoding a GIF preview of about 2 MB (400 x 300, 16 frames) into timed frames, as the media
// worker does with every preview it downloads.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "media/media_preview.hpp"
#include "support/fake_service/klipy_routes.hpp"

namespace {

void BM_DecodeA2MBAnimatedGif(benchmark::State& state) {
    const std::string gif = yurn::test::fake_animated_gif(400, 300, 16, 5);
    for (auto _ : state) {
        yurn::Result<yurn::MediaPreview> preview = yurn::decode_media_preview(gif);
        if (!preview || preview->frames.size() != 16) {
            state.SkipWithError("the preview did not decode");
            return;
        }
        benchmark::DoNotOptimize(preview->total_bytes);
    }
    state.counters["bytes"] = static_cast<double>(gif.size());
}
BENCHMARK(BM_DecodeA2MBAnimatedGif)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
