// The formats that Qt's image plugins write well once they are handed the right mode.

#include <QBuffer>
#include <QImageWriter>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

QByteArray write_with_qt(const QImage& image, const char* format, int quality = -1,
                         int compression = -1, bool optimized = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (compression >= 0) writer.setCompression(compression);
    if (optimized) writer.setOptimizedWrite(true);
    if (!writer.write(image))
        throw Error(QStringLiteral("%1 encoder failed: %2")
                        .arg(QString::fromLatin1(format).toUpper(), writer.errorString()));
    return bytes;
}

}  // namespace

QByteArray encode_jpg(const QImage& image, int quality) {
    check_side_limit(image, 65500, "JPG");
    return write_with_qt(flatten_onto_white(image), "jpeg", quality, -1, /*optimized=*/true);
}

QByteArray encode_bmp(const QImage& image) {
    return write_with_qt(flatten_onto_white(image), "bmp");  // 24-bit: Qt's BMP has no alpha
}

QByteArray encode_tiff(const QImage& image) {
    QImage rgba = to_untagged_rgba(image);
    // A source header can declare a resolution below zero (a BMP's signed pixels-per-metre);
    // libtiff refuses to write one, so such an image gets Qt's default of 72 dpi.
    constexpr int kDefaultDotsPerMeter = 2835;
    if (rgba.dotsPerMeterX() < 0 || rgba.dotsPerMeterY() < 0) {
        rgba.setDotsPerMeterX(kDefaultDotsPerMeter);
        rgba.setDotsPerMeterY(kDefaultDotsPerMeter);
    }
    // Compression 1 is LZW in Qt's TIFF plugin; ARGB32 is stored as unassociated alpha.
    return write_with_qt(rgba, "tiff", -1, 1);
}

}  // namespace tessavo
