// Pictures: a 4,000 x 3,000 photograph made ready to attach (decoded, shrunk to 2,048 pixels and
// written as PNG), and the memory that the chat image cache holds at its limits.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>

// Before Qt, whose keyword macros would otherwise reach the application's headers.
#include "application/pasted_images.hpp"
#include "media/image_preparation.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace {

// Smooth gradients with a little grain, as a photograph has, written as JPEG at quality 90.
std::string photograph(int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    std::uint32_t grain = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int n = static_cast<int>((grain >> 16) & 15);
            line[x] = qRgb((x * 255 / w + n) & 255, (y * 255 / h + n) & 255, ((x + y) * 127 / (w + h) + n) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PrepareLargeJpeg(benchmark::State& state) {
    const std::string jpeg = photograph(4000, 3000, "JPEG");
    std::size_t png_bytes = 0;
    for (auto _ : state) {
        auto prepared = yurn::prepare_image(jpeg, yurn::ImageOrigin::File);
        if (auto* image = std::get_if<yurn::PreparedImage>(&prepared)) png_bytes = image->png.size();
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["png_bytes"] = static_cast<double>(png_bytes);
}
BENCHMARK(PrepareLargeJpeg)->Unit(benchmark::kMillisecond);

// The cache at its limits: 128 thumbnails of the service's largest size (520 x 420) and the
// viewer's full image of 2,048 x 1,536, as PNG in the state and as decoded pixels in the renderer.
void CacheMemoryAtItsLimits(benchmark::State& state) {
    const std::string thumbnail_png = photograph(520, 420, "PNG");
    const std::string full_png = photograph(2048, 1536, "PNG");
    yurn::PastedImages images;
    for (auto _ : state) {
        images.cache.clear();
        for (std::size_t i = 0; i < yurn::kThumbnailsWantedLimit; ++i)
            images.cache[yurn::ImageKey{"y", std::to_string(i), false}] =
                yurn::cached_image(yurn::LoadedImage{thumbnail_png, 520, 420});
        images.cache[yurn::ImageKey{"y", "full", true}] = yurn::cached_image(yurn::LoadedImage{full_png, 2048, 1536});
        benchmark::DoNotOptimize(images);
    }
    std::size_t encoded = 0;
    std::size_t decoded = 0;
    for (const auto& [key, cached] : images.cache) {
        encoded += cached.image.png.size();
        decoded += static_cast<std::size_t>(cached.image.width) * cached.image.height * 4;
    }
    state.counters["png_MiB"] = static_cast<double>(encoded) / (1 << 20);
    state.counters["decoded_MiB"] = static_cast<double>(decoded) / (1 << 20);
    // What stays once the thumbnails have left the screen: 48 of them and the full image.
    const double kept = yurn::kThumbnailsKept * 520.0 * 420 * 4 + 2048.0 * 1536 * 4;
    state.counters["decoded_kept_MiB"] = kept / (1 << 20);
}
BENCHMARK(CacheMemoryAtItsLimits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
