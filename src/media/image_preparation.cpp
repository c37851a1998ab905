#include "media/image_preparation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "media/png_writer.hpp"

namespace yurn {
namespace {

// Enough for the largest picture allowed, decoded to 32-bit pixels.
constexpr int kDecodeAllocationMiB = static_cast<int>((kImagePixelLimit * 4 + (1u << 20) - 1) / (1u << 20));
// A chat image of 4096 x 4096 pixels, decoded to 32-bit pixels.
constexpr int kRepackAllocationMiB = 64;
// Each further try shrinks the sides by this factor at least.
constexpr double kShrinkStep = 0.85;
constexpr int kShrinkTries = 8;

bool allowed_format(const QByteArray& format, ImageOrigin origin) {
    if (format == "png" || format == "jpeg" || format == "jpg" || format == "webp" || format == "gif") return true;
    return origin == ImageOrigin::Clipboard && format == "bmp";
}

QSize fit_within(QSize size, int side) {
    if (size.width() <= side && size.height() <= side) return size;
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// The size to decode to. A JPEG decoder shrinks by 1/2, 1/4 or 1/8 while it decodes at a fraction
// of the cost of any other size (a 4,000 x 3,000 photograph: 2,000 x 1,500 in about half the time
// of 2,048 x 1,536), so such a size is taken when it keeps at least 15/16 of the side that fits.
QSize decode_size(QSize size, const QByteArray& format) {
    const int side = static_cast<int>(kPreparedImageSide);
    const QSize fitted = fit_within(size, side);
    if (fitted == size || (format != "jpeg" && format != "jpg")) return fitted;
    for (int shift = 1; shift <= 3; ++shift) {
        const int step = 1 << shift;
        // Rounded up, as the decoder rounds its sides.
        const QSize reduced((size.width() + step - 1) / step, (size.height() + step - 1) / step);
        if (reduced.width() > side || reduced.height() > side) continue;
        const int kept = std::max(reduced.width(), reduced.height());
        return kept * 16 >= std::max(fitted.width(), fitted.height()) * 15 ? reduced : fitted;
    }
    return fitted;
}

// `image` is ARGB32 or RGB32.
std::optional<std::string> encode_png(const QImage& image, int level = kPngFastLevel) {
    return write_png(PngPixels{image.constBits(), image.width(), image.height(),
                               static_cast<std::size_t>(image.bytesPerLine()), image.hasAlphaChannel()},
                     level);
}

}  // namespace

PreparedOutcome prepare_image(std::string_view bytes, ImageOrigin origin) {
    if (bytes.size() > kImageFileByteLimit) return std::string(kImageFileTooLargeText);
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kDecodeAllocationMiB);
    reader.setAutoTransform(true);

    if (!allowed_format(reader.format(), origin)) return std::string(kImageFormatText);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::string(kImageDamagedText);
    if (static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) > kImagePixelLimit)
        return std::string(kImageTooManyPixelsText);

    // Decoders that can (JPEG) decode straight to the smaller size.
    const QSize target = decode_size(size, reader.format());
    if (target != size) reader.setScaledSize(target);
    QImage image = reader.read();  // a GIF gives its first frame
    if (image.isNull()) return std::string(kImageDamagedText);
    // Sideways JPEGs come out turned, so the sides may have swapped.
    if (image.width() > static_cast<int>(kPreparedImageSide) || image.height() > static_cast<int>(kPreparedImageSide))
        image = image.scaled(fit_within(image.size(), static_cast<int>(kPreparedImageSide)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);

    for (int attempt = 0; attempt < kShrinkTries; ++attempt) {
        auto png = encode_png(image);
        if (!png) return std::string(kImageDamagedText);
        if (png->size() <= kPreparedImageByteLimit) {
            return PreparedImage{std::move(*png), static_cast<std::uint32_t>(image.width()),
                                 static_cast<std::uint32_t>(image.height())};
        }
        // PNG size follows the pixel count, so shrink by the square root of the excess.
        const double ratio = std::min(kShrinkStep, std::sqrt(static_cast<double>(kPreparedImageByteLimit) /
                                                             static_cast<double>(png->size())));
        const QSize smaller(std::max(1, static_cast<int>(image.width() * ratio)),
                            std::max(1, static_cast<int>(image.height() * ratio)));
        image = image.scaled(smaller, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return std::string(kImageStillTooLargeText);
}

std::optional<std::string> repack_png(std::string_view png) {
    QByteArray data = QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(kRepackAllocationMiB);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return encode_png(image, kPngTightLevel);
}

PreparedOutcome import_image_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) return std::string(kImageFolderText);
        return std::string(kImageFileUnreadableText);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string(kImageFileUnreadableText);
    if (S_ISDIR(info.st_mode)) return std::string(kImageFolderText);
    if (!S_ISREG(info.st_mode)) return std::string(kImageFileUnreadableText);
    if (static_cast<std::uint64_t>(info.st_size) > kImageFileByteLimit) return std::string(kImageFileTooLargeText);

    // Read to the end, not to the size seen: a file that grows meanwhile is caught by the limit.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t have = 0;
    while (true) {
        if (have == bytes.size()) {
            if (bytes.size() > kImageFileByteLimit) return std::string(kImageFileTooLargeText);
            bytes.resize(std::min(bytes.size() * 2, kImageFileByteLimit + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::string(kImageFileUnreadableText);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > kImageFileByteLimit) return std::string(kImageFileTooLargeText);
    bytes.resize(have);
    return prepare_image(bytes, ImageOrigin::File);
}

}  // namespace yurn
