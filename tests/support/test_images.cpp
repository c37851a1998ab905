#include "support/test_images.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yurn::test {
namespace {

std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

void put_32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    put_32(out, crc32_of(typed));
}

}  // namespace

std::uint32_t pattern_pixel(int x, int y, int w, int h) {
    const std::uint32_t red = static_cast<std::uint32_t>(w > 1 ? x * 255 / (w - 1) : 0);
    const std::uint32_t green = static_cast<std::uint32_t>(h > 1 ? y * 255 / (h - 1) : 0);
    return 0xff000000u | (red << 16) | (green << 8) | 0x40u;
}

namespace {

// The pattern written in `format` at Qt's `quality`.
std::string pattern_written(int w, int h, const char* format, int quality) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = pattern_pixel(x, y, w, h);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) throw std::runtime_error(std::string("cannot write ") + format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::string pattern_file(int w, int h, const char* format) {
    return pattern_written(w, h, format, std::string_view(format) == "JPEG" ? 90 : -1);
}

// Qt's PNG writer maps quality 100 to zlib level 0: stored blocks.
std::string stored_png(int w, int h) { return pattern_written(w, h, "PNG", 100); }

std::string png_claiming(std::uint32_t w, std::uint32_t h, std::size_t data_bytes) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_32(header, w);
    put_32(header, h);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(out, "IHDR", header);
    if (data_bytes > 0) {
        // A stored (uncompressed) deflate stream of zeros, cut at `data_bytes`.
        std::string data("\x78\x01", 2);
        data += std::string("\x00\xff\xff\x00\x00", 5);
        data.resize(std::max<std::size_t>(data_bytes, data.size()), '\0');
        put_chunk(out, "IDAT", data);
    }
    put_chunk(out, "IEND", {});
    return out;
}

DecodedPicture decode_picture(const std::string& file) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size())))
        throw std::runtime_error("cannot decode the picture");
    image = image.convertToFormat(QImage::Format_ARGB32);
    DecodedPicture decoded{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        decoded.pixels.insert(decoded.pixels.end(), line, line + image.width());
    }
    return decoded;
}

std::string noise_png(int w, int h, unsigned seed) {
    QImage image(w, h, QImage::Format_ARGB32);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = state | 0xff000000u;
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string animated_gif(int frames) {
    // GIF89a, 1 x 1, a global table of two colours, the looping extension, then the frames.
    std::string out = "GIF89a";
    out += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);
    out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < frames; ++i) {
        out += std::string("\x21\xf9\x04\x00\x01\x00\x00\x00", 8);                 // 10 ms delay
        out += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);         // the frame
        out += std::string("\x02\x02\x44\x01\x00", 5);                              // its pixels
    }
    out += ';';
    return out;
}

}  // namespace yurn::test
