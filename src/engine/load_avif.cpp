// AVIF sources through libavif rather than libheif: libheif 1.15 upsamples 4:2:0 chroma by
// repeating each sample, which at low quality turns a hard colour edge into a staircase up
// to 82 levels off, where libavif interpolates as the format's own tools show the file. The
// primary image (the first frame of a sequence), cropped, turned and mirrored as its clap,
// irot and imir boxes say, 8 bits a channel, tagged with its colour space like every other
// source. Its Exif and XMP are still read through libheif (read_heif_metadata).

#include <algorithm>
#include <memory>

#include <avif/avif.h>

#include <QColorSpace>
#include <QFile>
#include <QPointF>
#include <QTransform>

#include "engine/declared_color_space.h"
#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"

namespace tessavo {
namespace {

struct DecoderFree {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
struct RgbFree {
    void operator()(avifRGBImage* rgb) const { avifRGBImageFreePixels(rgb); }
};

void check(avifResult result, const avifDecoder* decoder, const QString& path, const Reason& step) {
    if (result == AVIF_RESULT_OK) return;
    Reason reason = Reason(Failure::Subject, {path})
                        .then(step)
                        .then(Failure::Detail, {QString::fromUtf8(avifResultToString(result))});
    if (decoder && decoder->diag.error[0])
        reason.then(Failure::WithDetail, {QString::fromUtf8(decoder->diag.error)});
    throw Error(reason);
}

// libavif gives every image nclx values: "unspecified" ones when the file has none.
QColorSpace color_space_of(const avifImage* image) {
    float xy[8] = {};  // red, green, blue, white: x then y each
    avifColorPrimariesGetValues(image->colorPrimaries, xy);
    const NclxColour nclx{.primaries = int(image->colorPrimaries),
                          .transfer = int(image->transferCharacteristics),
                          .white = QPointF(xy[6], xy[7]),
                          .red = QPointF(xy[0], xy[1]),
                          .green = QPointF(xy[2], xy[3]),
                          .blue = QPointF(xy[4], xy[5])};
    return declared_color_space(
        QByteArray::fromRawData(reinterpret_cast<const char*>(image->icc.data),
                                qsizetype(image->icc.size)),
        &nclx);
}

// The clean aperture, then the rotation, then the mirror: the order MIAF fixes.
QImage transformed(QImage image, const avifImage* avif, const QString& path) {
    if (avif->transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect crop{};
        avifDiagnostics diag{};
        if (!avifCropRectConvertCleanApertureBox(&crop, &avif->clap, avif->width, avif->height,
                                                 avif->yuvFormat, &diag))
            throw Error(Reason::about(path, Failure::CannotDecodeFormat, {QStringLiteral("AVIF")})
                            .then(Failure::InvalidCleanAperture));
        image = image.copy(int(crop.x), int(crop.y), int(crop.width), int(crop.height));
    }
    if ((avif->transformFlags & AVIF_TRANSFORM_IROT) && avif->irot.angle % 4 != 0)
        image = image.transformed(QTransform().rotate(-90.0 * (avif->irot.angle % 4)));
    if (avif->transformFlags & AVIF_TRANSFORM_IMIR)
        image = std::move(image).mirrored(avif->imir.mode == 1, avif->imir.mode == 0);
    return image;
}

}  // namespace

bool has_avif_brand(const QByteArray& head) {
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const qsizetype box_end = std::min<qsizetype>(
        head.size(), qsizetype(quint32(uchar(head[0])) << 24 | quint32(uchar(head[1])) << 16 |
                               quint32(uchar(head[2])) << 8 | quint32(uchar(head[3]))));
    for (qsizetype at = 8; at + 4 <= box_end; at += 4) {
        if (at == 12) continue;  // the minor version, not a brand
        const QByteArray brand = head.mid(at, 4);
        if (brand == "avif" || brand == "avis") return true;
    }
    return false;
}

QImage load_avif(const QString& path) {
    QFile file(path);
    const uchar* bytes = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
    if (!bytes) throw Error(Reason::about(path, Failure::CannotRead).then(file_error(file)));
    const std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
    if (!decoder) throw Error(path, Failure::OutOfMemoryOpening, {QStringLiteral("AVIF")});
    // Files are decoded in parallel by the job's workers: one thread each.
    decoder->maxThreads = 1;
    // What libheif read before: files that bend the format's rules (a missing pixi box, a
    // clean aperture off the grid) are still shown.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    check(avifDecoderSetIOMemory(decoder.get(), bytes, size_t(file.size())), decoder.get(), path,
          Reason(Failure::CannotReadFormat, {QStringLiteral("AVIF")}));
    check(avifDecoderParse(decoder.get()), decoder.get(), path,
          Reason(Failure::CannotReadFormat, {QStringLiteral("AVIF")}));
    const avifImage* const image = decoder->image;
    check_image_size(QSize(int(std::min<uint32_t>(image->width, INT32_MAX)),
                           int(std::min<uint32_t>(image->height, INT32_MAX))),
                     path);
    check(avifDecoderNextImage(decoder.get()), decoder.get(), path,
          Reason(Failure::CannotDecodeFormat, {QStringLiteral("AVIF")}));

    const bool alpha = image->alphaPlane != nullptr;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);  // the chroma upsampling of the format's own tools
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    const std::unique_ptr<avifRGBImage, RgbFree> pixels(&rgb);
    if (!rgb.pixels) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("AVIF")});
    check(avifImageYUVToRGB(image, &rgb), nullptr, path,
          Reason(Failure::CannotDecodeFormat, {QStringLiteral("AVIF")}));

    const QImage::Format format = !alpha                   ? QImage::Format_RGB888
                                  : rgb.alphaPremultiplied ? QImage::Format_RGBA8888_Premultiplied
                                                           : QImage::Format_RGBA8888;
    // A view of libavif's buffer, copied once into the working mode.
    QImage decoded =
        QImage(rgb.pixels, int(rgb.width), int(rgb.height), qsizetype(rgb.rowBytes), format)
            .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (decoded.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("AVIF")});
    decoded = transformed(std::move(decoded), image, path);
    if (decoded.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("AVIF")});
    decoded.setColorSpace(color_space_of(image));
    return decoded;
}

}  // namespace tessavo
