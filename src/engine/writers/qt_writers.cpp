// The formats that Qt's image plugins write well once they are handed the right mode.

#include <QBuffer>
#include <QImageWriter>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

QByteArray write_with_qt(const QImage& image, const char* format, int quality = -1,
                         bool optimized = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (optimized) writer.setOptimizedWrite(true);
    if (!writer.write(image))
        throw Error(Reason(Failure::EncoderFailed, {QString::fromLatin1(format).toUpper()})
                        .then(Failure::WriterError,
                              {QString::number(int(writer.error())), writer.errorString()}));
    return bytes;
}

}  // namespace

QByteArray encode_jpg(const QImage& image, int quality) {
    check_side_limit(image, 65500, "JPG");
    return write_with_qt(flatten_onto_white(image), "jpeg", quality, /*optimized=*/true);
}

QByteArray encode_bmp(const QImage& image) {
    return write_with_qt(flatten_onto_white(image), "bmp");  // 24-bit: Qt's BMP has no alpha
}

}  // namespace tessavo
