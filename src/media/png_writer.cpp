#include "media/png_writer.hpp"

#include <libdeflate.h>

#include <array>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace yurn {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::uint8_t kFilterUp = 2;

void put_u32(std::string& out, std::uint32_t v) {
    const std::array<char, 4> bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                    static_cast<char>(v)};
    out.append(bytes.data(), bytes.size());
}

void put_chunk(std::string& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.append(type);
    if (size > 0) out.append(reinterpret_cast<const char*>(data), size);
    put_u32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// One row of words as RGB or RGBA bytes.
void unpack_row(const std::uint32_t* words, int width, bool alpha, std::uint8_t* out) {
    if (alpha) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = words[x];
            out[4 * x] = static_cast<std::uint8_t>(p >> 16);
            out[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            out[4 * x + 2] = static_cast<std::uint8_t>(p);
            out[4 * x + 3] = static_cast<std::uint8_t>(p >> 24);
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = words[x];
            out[3 * x] = static_cast<std::uint8_t>(p >> 16);
            out[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(p);
        }
    }
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::optional<std::string> write_png(const PngPixels& pixels, int level) {
    constexpr int kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (pixels.data == nullptr || pixels.width < 1 || pixels.height < 1 || pixels.width > kMaxSide ||
        pixels.height > kMaxSide)
        return std::nullopt;
    const std::size_t channels = pixels.alpha ? 4 : 3;
    const std::size_t row_bytes = static_cast<std::size_t>(pixels.width) * channels;
    const auto height = static_cast<std::size_t>(pixels.height);
    if (row_bytes + 1 > std::numeric_limits<std::size_t>::max() / height) return std::nullopt;
    try {
        // Left uninitialised: every byte is written before it is read, and untouched pages of
        // the output's bound are never mapped in.
        const std::size_t filtered_size = (row_bytes + 1) * height;
        std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[filtered_size]);
        std::vector<std::uint8_t> above(row_bytes, 0);
        std::vector<std::uint8_t> row(row_bytes);
        for (std::size_t y = 0; y < height; ++y) {
            const auto* words = reinterpret_cast<const std::uint32_t*>(pixels.data + y * pixels.stride);
            unpack_row(words, pixels.width, pixels.alpha, row.data());
            std::uint8_t* out = filtered.get() + y * (row_bytes + 1);
            out[0] = kFilterUp;
            for (std::size_t i = 0; i < row_bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
            above.swap(row);
        }

        std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(level));
        if (!compressor) return std::nullopt;
        const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered_size);
        std::unique_ptr<std::uint8_t[]> deflated(new std::uint8_t[bound]);
        const std::size_t packed =
            libdeflate_zlib_compress(compressor.get(), filtered.get(), filtered_size, deflated.get(), bound);
        // A chunk holds at most 2^31 - 1 bytes; a bound this large is no picture we write.
        if (packed == 0 || packed > static_cast<std::size_t>(kMaxSide)) return std::nullopt;

        std::string out;
        out.reserve(kSignature.size() + 25 + 12 + packed + 12);
        out.append(kSignature);
        std::string header;
        put_u32(header, static_cast<std::uint32_t>(pixels.width));
        put_u32(header, static_cast<std::uint32_t>(pixels.height));
        // 8 bits a sample; colour type 6 (RGBA) or 2 (RGB); deflate; adaptive filtering; no interlace.
        const std::array<char, 5> rest{8, static_cast<char>(pixels.alpha ? 6 : 2), 0, 0, 0};
        header.append(rest.data(), rest.size());
        put_chunk(out, "IHDR", reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        put_chunk(out, "IDAT", deflated.get(), packed);
        put_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace yurn
