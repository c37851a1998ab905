// Pictures: a 4,000 x 3,000 photograph made ready to attach (decoded, shrunk to fit 2,048 pixels and
// written as PNG), and the memory that the chat image cache holds at its limits.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Before Qt, whose keyword macros would otherwise reach the application's headers.
#include "application/pasted_images.hpp"
#include "media/image_preparation.hpp"
#include "media/image_transfer.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace {

// Smooth gradients with a little grain, as a photograph has, written as JPEG at quality 90 or as
// PNG at Qt's default compression, as the service writes its thumbnails (or at `quality`).
std::string photograph(int w, int h, const char* format, std::optional<int> quality = std::nullopt) {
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
    image.save(&buffer, format, quality.value_or(std::string_view(format) == "JPEG" ? 90 : -1));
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
// viewer's full image, the 4,000 x 3,000 photograph as it was prepared and sent. Counted is every
// byte the cached entries hold; the renderer's decoded pixels are bounded by its own budget.
// Thumbnails as the service writes them (argument 0), or stored without compression (1), as they
// leave the image thread.
void CacheMemoryAtItsLimits(benchmark::State& state) {
    const bool stored = state.range(0) == 1;
    const std::string thumbnail_png = yurn::compact_thumbnail(photograph(520, 420, "PNG", stored ? 100 : -1),
                                                              yurn::PngSize{520, 420});
    const auto prepared = yurn::prepare_image(photograph(4000, 3000, "JPEG"), yurn::ImageOrigin::File);
    const auto& full = std::get<yurn::PreparedImage>(prepared);
    yurn::PastedImages images;
    for (auto _ : state) {
        images.cache.clear();
        for (std::size_t i = 0; i < yurn::kThumbnailsWantedLimit; ++i)
            images.cache[yurn::ImageKey{"y", std::to_string(i), false}] =
                yurn::cached_image(yurn::LoadedImage{thumbnail_png, 520, 420});
        images.cache[yurn::ImageKey{"y", "full", true}] =
            yurn::cached_image(yurn::LoadedImage{full.png, full.width, full.height});
        benchmark::DoNotOptimize(images);
    }
    auto held = [](const yurn::CachedImage& cached) {
        return cached.image.png.capacity() + (cached.handle ? cached.handle->bytes().capacity() : 0);
    };
    std::size_t thumbnails = 0;
    std::size_t full_size = 0;
    for (const auto& [key, cached] : images.cache) (key.full_size ? full_size : thumbnails) += held(cached);
    state.counters["thumbnail_KiB"] = static_cast<double>(thumbnail_png.size()) / 1024;
    state.counters["held_MiB"] = static_cast<double>(thumbnails + full_size) / (1 << 20);
    // What stays once the thumbnails have left the screen: 48 of them and the full image.
    state.counters["held_after_eviction_MiB"] =
        (static_cast<double>(thumbnails) * yurn::kThumbnailsKept / yurn::kThumbnailsWantedLimit +
         static_cast<double>(full_size)) / (1 << 20);
}
BENCHMARK(CacheMemoryAtItsLimits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
