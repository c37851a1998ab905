#include "support/fake_service/image_thumbnail.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace yurn::test::detail {

std::optional<std::string> png_thumbnail(std::string_view png) {
    QByteArray bytes(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(64);  // MiB, so no upload makes the service decode a bomb
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 4096 || size.height() > 4096) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() <= kThumbnailWidth && image.height() <= kThumbnailHeight) return std::string(png);

    const QImage small = image.scaled(kThumbnailWidth, kThumbnailHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer sink(&out);
    sink.open(QIODevice::WriteOnly);
    if (!small.save(&sink, "PNG")) return std::nullopt;
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

}  // namespace yurn::test::detail
