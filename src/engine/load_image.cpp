#include "engine/load_image.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/image_limits.h"

namespace tessavo {
namespace {

bool has_gif_signature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(6);
    return head == "GIF87a" || head == "GIF89a";
}

// Icon containers hold several pictures of one icon: take the largest that decodes.
// (ICNS entries in JPEG 2000 do not decode and are passed over.)
QImage read_largest_entry(QImageReader& reader, const QString& path) {
    if (!reader.canRead()) throw Error(QStringLiteral("%1: not a readable icon file").arg(path));
    const int count = reader.imageCount();
    QImage best;
    QString last_error;
    for (int i = 0; i < std::max(count, 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i)) continue;
        if (const QSize size = reader.size(); size.isValid()) check_image_size(size, path);
        QImage entry = reader.read();
        if (entry.isNull()) {
            last_error = reader.errorString();
            continue;
        }
        if (best.isNull() || qint64(entry.width()) * entry.height() > qint64(best.width()) * best.height())
            best = std::move(entry);
    }
    if (best.isNull()) throw Error(QStringLiteral("%1: cannot decode: %2").arg(path, last_error));
    return best;
}

QImage to_srgb_untagged(QImage image) {
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
    // Outputs carry no embedded profile: the pixels are sRGB now.
    image.setColorSpace(QColorSpace());
    return image;
}

}  // namespace

QImage load_raster(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) throw Error(QStringLiteral("%1: no such file").arg(path));
    if (!info.isFile()) throw Error(QStringLiteral("%1: not a file").arg(path));
    if (has_gif_signature(path)) return load_gif(path);

    QImageReader::setAllocationLimit(int(MAX_IMAGE_BYTES >> 20));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        throw Error(QStringLiteral("%1: cannot open: %2").arg(path, reader.errorString()));

    QImage image;
    if (format == "ico" || format == "cur" || format == "icns") {
        image = read_largest_entry(reader, path);
    } else {
        if (const QSize size = reader.size(); size.isValid()) check_image_size(size, path);
        image = reader.read();
        if (image.isNull())
            throw Error(QStringLiteral("%1: cannot decode: %2").arg(path, reader.errorString()));
    }
    check_image_size(image.size(), path);
    return to_srgb_untagged(std::move(image));
}

namespace {
QImage to_rgba(const QImage& image, const QString& path) {
    QImage rgba = image.convertToFormat(QImage::Format_ARGB32);
    if (rgba.isNull()) throw Error(QStringLiteral("%1: out of memory converting to RGBA").arg(path));
    return rgba;
}
}  // namespace

QImage open_for_conversion(const QString& path, const QString& format) {
    if (path_extension(path) == QLatin1String(".svg")) return _load_svg(path);
    QImage image = load_raster(path);
    if (format.toUpper() == QLatin1String("GIF")) return image;
    return to_rgba(image, path);
}

QImage open_for_preview(const QString& path) {
    const QString extension = path_extension(path);
    if (extension == QLatin1String(".svg")) return _load_svg(path);
    QImage image = load_raster(path);
    if (extension == QLatin1String(".gif")) return image;
    return to_rgba(image, path);
}

}  // namespace tessavo
