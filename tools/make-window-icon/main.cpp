// Draws the window icon and writes it as the PNG the program stores: 128 x 128, 8-bit RGBA, not
// interlaced, chunks IHDR, bKGD, IDAT and IEND in that order. Run once when the picture changes:
//   make-window-icon src/theme/window_icon.png

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/svg.hpp"

namespace {

constexpr int kSide = 128;

// The picture: a dark rounded square with a light fork and a blue stroke at its foot.
constexpr const char* kIconSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 128 128'>"
    "<defs><linearGradient id='face' x1='0' y1='0' x2='0' y2='1'>"
    "<stop offset='0' stop-color='#334249'/><stop offset='1' stop-color='#1d2327'/></linearGradient></defs>"
    "<rect x='6' y='6' width='116' height='116' rx='26' fill='url(#face)' stroke='#4b5b62' stroke-width='3'/>"
    "<g fill='none' stroke-linecap='round' stroke-linejoin='round' stroke-width='13'>"
    "<path d='M36 34l28 32 28-32M64 66v30' stroke='#bdcbdc'/>"
    "<path d='M84 96l14-14' stroke='#7298c6'/>"
    "</g></svg>";

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char type[4], const std::vector<std::uint8_t>& body) {
    put32(png, static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, crc32(typed.data(), typed.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-window-icon OUTPUT.png\n");
        return 2;
    }
    const std::vector<std::uint32_t> premultiplied = yurn::ui::rasterize_svg(kIconSvg, kSide, kSide);
    if (premultiplied.size() != static_cast<std::size_t>(kSide) * kSide) {
        std::fprintf(stderr, "make-window-icon: the picture could not be drawn\n");
        return 1;
    }
    // Each row: filter type 0, then straight-alpha RGBA.
    QByteArray raw;
    raw.reserve(kSide * (kSide * 4 + 1));
    for (int y = 0; y < kSide; ++y) {
        raw.append('\0');
        for (int x = 0; x < kSide; ++x) {
            const std::uint32_t word = premultiplied[static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)];
            const std::uint32_t alpha = word >> 24;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t value = (word >> (16 - 8 * c)) & 0xFF;
                const std::uint32_t straight = alpha == 0 ? 0 : std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha);
                raw.append(static_cast<char>(straight));
            }
            raw.append(static_cast<char>(alpha));
        }
    }
    // qCompress gives a zlib stream behind a four-byte length of its own.
    const QByteArray packed = qCompress(raw, 9).mid(4);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, kSide);
    put32(header, kSide);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth, RGBA, deflate, adaptive filters, not interlaced
    chunk(png, "IHDR", header);
    // The background a viewer may show behind it: the square's dark face, 16 bits a channel.
    chunk(png, "bKGD", {0x00, 0x1d, 0x00, 0x23, 0x00, 0x27});
    chunk(png, "IDAT", std::vector<std::uint8_t>(packed.begin(), packed.end()));
    chunk(png, "IEND", {});

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "make-window-icon: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[1], png.size());
    return 0;
}
