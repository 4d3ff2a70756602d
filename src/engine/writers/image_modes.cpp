/*
 * Converts pictures between pixel layouts and finds out which channels an encoder can leave out.
 * to_untagged_rgba is the base step: flatten_onto_white builds on it, and channels_needed reads
 * pixels in the format it produces. channels_needed and is_opaque both AND whole pixel words along
 * a row, so the top byte stays 255 only if every alpha in the row is 255. No state is kept between
 * calls.
 */
#include "engine/writers/image_modes.h"

#include <QColorSpace>

#include "engine/errors.h"

namespace tessavo {

QImage to_untagged_rgba(const QImage& image) {
    QImage rgba = image.convertToFormat(QImage::Format_ARGB32);
    if (rgba.isNull()) throw Error(Failure::OutOfMemoryConvertingToRgba);
    // This removes the profile tag only; the pixel values are not converted to another colour
    // space.
    rgba.setColorSpace(QColorSpace());
    return rgba;
}

Channels channels_needed(const QImage& argb32, bool may_have_alpha) {
    bool opaque = true, grey = true;
    // Rows are read until both properties are disproved, as nothing later can restore either.
    for (int y = 0; y < argb32.height() && (opaque || grey); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        // Branch-free over a row, so the compiler can vectorise it: the AND of all alphas,
        // and the OR of every red-green and green-blue difference.
        QRgb all = 0xffffffffu, colour = 0;
        for (int x = 0, width = argb32.width(); x < width; ++x) {
            const QRgb p = line[x];
            all &= p;
            // Shifting by 8 lines green up with blue and red with green. For 0xff102030 the low 16
            // bits are 0x2030 ^ 0x1020 = 0x3010, so the pixel is coloured; equal channels give 0.
            // The mask discards the bits that involve alpha.
            colour |= (p ^ (p >> 8)) & 0xffffu;
        }
        opaque = opaque && (!may_have_alpha || qAlpha(all) == 255);
        grey = grey && colour == 0;
    }
    if (grey) return opaque ? Channels::Grey : Channels::GreyAlpha;
    return opaque ? Channels::Rgb : Channels::Rgba;
}

QImage flatten_onto_white(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        rgb.setColorSpace(QColorSpace());
        return rgb;
    }
    const QImage rgba = to_untagged_rgba(image);
    QImage rgb(rgba.size(), QImage::Format_RGB32);
    if (rgb.isNull()) throw Error(Failure::OutOfMemoryFlattening);
    for (int y = 0; y < rgba.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgba.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(rgb.scanLine(y));
        for (int x = 0; x < rgba.width(); ++x) {
            // Adding 127 before dividing by 255 rounds to nearest. At alpha 128 a channel of 100
            // gives (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255 and alpha 255 leaves the
            // channel unchanged.
            const int a = qAlpha(in[x]), white = 255 * (255 - a);
            out[x] =
                qRgb((qRed(in[x]) * a + white + 127) / 255, (qGreen(in[x]) * a + white + 127) / 255,
                     (qBlue(in[x]) * a + white + 127) / 255);
        }
    }
    return rgb;
}

void check_side_limit(const QImage& image, int limit, const char* format) {
    if (image.width() > limit || image.height() > limit)
        throw Error(Failure::TooLargeForFormat,
                    {QString::fromLatin1(format), QString::number(image.width()),
                     QString::number(image.height()), QString::number(limit)});
}

int samples_of(Channels channels) {
    switch (channels) {
        case Channels::Grey:
            return 1;
        case Channels::GreyAlpha:
            return 2;
        case Channels::Rgb:
            return 3;
        case Channels::Rgba:
            break;
    }
    return 4;
}

bool is_opaque(const QImage& image) {
    if (!image.hasAlphaChannel()) return true;
    // The loop below relies on 32-bit words with alpha in the top byte, so other alpha formats get
    // the cautious answer.
    if (image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xffffffffu;
        for (int x = 0, width = image.width(); x < width; ++x) all &= line[x];
        if (qAlpha(all) != 255) return false;
    }
    return true;
}

}  // namespace tessavo
