/*
 * Brings a picture to the exact pixel sizes of icon entries. fitted_square scales through
 * resized_exactly and then pads, while resampling_picture prepares a source that callers can hand
 * to each resize. Entry pixels stay 32-bit ARGB words throughout, which lets fitted_square copy
 * rows as raw bytes.
 */
#include "engine/writers/icon_image.h"

#include <cstring>

#include "engine/errors.h"
#include "engine/icon_sizes.h"
#include "engine/resize.h"
#include "engine/writers/image_modes.h"

namespace tessavo {

QImage icon_rgba(const QImage& image, const char* format) {
    if (image.isNull())
        throw Error(
            Reason(Failure::CannotWriteFormat, {QLatin1String(format)}).then(Failure::ImageEmpty));
    return to_untagged_rgba(image);
}

QImage resized_exactly(const QImage& rgba, QSize size, const std::vector<QImage>& drawn,
                       const QImage& resample_from) {
    // This test comes first, so a picture already at the entry size wins over a drawn one.
    if (rgba.size() == size) return rgba;
    // Drawn from the vector at this very size: sharper than any resample of a larger picture.
    for (const QImage& picture : drawn)
        if (picture.size() == size) return to_untagged_rgba(picture);
    return resize_lanczos(resample_from.isNull() ? rgba : resample_from, size)
        .convertToFormat(QImage::Format_ARGB32);
}

QImage fitted_square(const QImage& rgba, int side, const std::vector<QImage>& drawn,
                     const QImage& resample_from) {
    const QImage inner =
        resized_exactly(rgba, fitted_inner_size(rgba.size(), side), drawn, resample_from);
    if (inner.width() == side && inner.height() == side) return inner;

    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    // Odd padding rounds down here: a 16 x 9 inner picture on side 16 gets top = 7 / 2 = 3,
    // leaving the fourth spare row below.
    const int left = (side - inner.width()) / 2;
    const int top = (side - inner.height()) / 2;
    for (int y = 0; y < inner.height(); ++y)
        std::memcpy(square.scanLine(top + y) + size_t(left) * 4, inner.constScanLine(y),
                    size_t(inner.width()) * 4);
    return square;
}

QImage resampling_picture(const QImage& rgba) {
    // RGB32 ignores the alpha byte, so the same words can be reread without a copy once every
    // alpha is known to be 255.
    if (is_opaque(rgba))
        return QImage(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine(),
                      QImage::Format_RGB32);
    QImage premultiplied = rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (premultiplied.isNull()) throw Error(Failure::OutOfMemoryResizing);
    return premultiplied;
}

}  // namespace tessavo
