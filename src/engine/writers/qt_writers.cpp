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
        throw Error(Reason(Failure::EncoderFailed, {QString::fromLatin1(format).toUpper()})
                        .then(Failure::WriterError,
                              {QString::number(int(writer.error())), writer.errorString()}));
    return bytes;
}

// The fewest samples Qt's TIFF plugin can store every pixel in: grey, RGB, or RGBA with
// unassociated alpha (it has no grey-and-alpha layout).
QImage tiff_mode(const QImage& image) {
    QImage rgba = to_untagged_rgba(image);
    switch (channels_needed(rgba, image.hasAlphaChannel())) {
        case Channels::Grey: {
            QImage grey(rgba.size(), QImage::Format_Grayscale8);
            if (grey.isNull()) throw Error(Failure::OutOfMemoryConvertingToGrey);
            for (int y = 0; y < rgba.height(); ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(rgba.constScanLine(y));
                uchar* out = grey.scanLine(y);
                for (int x = 0; x < rgba.width(); ++x) out[x] = uchar(qGreen(in[x]));
            }
            grey.setDotsPerMeterX(rgba.dotsPerMeterX());
            grey.setDotsPerMeterY(rgba.dotsPerMeterY());
            return grey;
        }
        case Channels::Rgb:
            // RGB32 and ARGB32 are the same words; only the format says the alpha is unused.
            rgba.reinterpretAsFormat(QImage::Format_RGB32);
            return rgba;
        case Channels::GreyAlpha:
        case Channels::Rgba:
            break;
    }
    return rgba;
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
    QImage pixels = tiff_mode(image);
    // A source header can declare a resolution below zero (a BMP's signed pixels-per-metre);
    // libtiff refuses to write one, so such an image gets Qt's default of 72 dpi.
    constexpr int kDefaultDotsPerMeter = 2835;
    if (pixels.dotsPerMeterX() < 0 || pixels.dotsPerMeterY() < 0) {
        pixels.setDotsPerMeterX(kDefaultDotsPerMeter);
        pixels.setDotsPerMeterY(kDefaultDotsPerMeter);
    }
    // Compression 1 is LZW in Qt's TIFF plugin.
    return write_with_qt(pixels, "tiff", -1, 1);
}

}  // namespace tessavo
