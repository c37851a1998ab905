#include "toolkit/frames.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>

#include "toolkit/gif_frames.hpp"
#include "toolkit/image.hpp"

namespace yurn::ui {

Result<std::vector<DecodedFrame>> decode_frames(const std::uint8_t* data, std::size_t size, const FrameLimits& limits) {
    if (size == 0) return fail("The picture is empty.");
    if (size > limits.max_bytes) return fail("The picture is too large.");
    if (is_gif(data, size)) return decode_gif_frames(data, size, limits);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() <= 0 || claimed.height() <= 0) return fail("The picture cannot be read.");
    const std::uint64_t pixels = static_cast<std::uint64_t>(claimed.width()) * static_cast<std::uint64_t>(claimed.height());
    if (static_cast<std::uint64_t>(claimed.width()) > kMaxImageSide ||
        static_cast<std::uint64_t>(claimed.height()) > kMaxImageSide || pixels > limits.max_frame_pixels)
        return fail("The picture is too large.");
    const int announced = reader.imageCount();
    if (announced > 0 && static_cast<std::size_t>(announced) > limits.max_frames)
        return fail("The animation has too many frames.");
    std::vector<DecodedFrame> frames;
    std::uint64_t decoded = 0;
    for (;;) {
        if (frames.size() == limits.max_frames) return fail("The animation has too many frames.");
        decoded += pixels * 4;
        if (decoded > limits.max_decoded_bytes) return fail("The animation is too large.");
        const QImage picture = reader.read();
        if (picture.isNull() || picture.size() != claimed) return fail("The picture cannot be read.");
        const QImage straight = picture.convertToFormat(QImage::Format_RGBA8888);
        DecodedFrame frame;
        frame.image.width = straight.width();
        frame.image.height = straight.height();
        frame.image.pixels.resize(static_cast<std::size_t>(pixels) * 4);
        for (int y = 0; y < straight.height(); ++y)
            std::memcpy(frame.image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(straight.width()) * 4,
                        straight.constScanLine(y), static_cast<std::size_t>(straight.width()) * 4);
        frame.delay_ms = reader.nextImageDelay();
        frames.push_back(std::move(frame));
        if (announced > 0 ? frames.size() == static_cast<std::size_t>(announced) : !reader.canRead()) break;
    }
    return frames;
}

}  // namespace yurn::ui
