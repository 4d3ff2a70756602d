// AVIF through libavif and its AV1 encoder: 8-bit 4:2:0 sRGB, alpha kept losslessly.

#include <algorithm>
#include <memory>

#include <avif/avif.h>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

// Speed 9 of 0 (slowest) to 10 (the same as 9 with this AV1 encoder): a 1024 x 1024 photo
// takes about 0.13 s of one core. Speed 8 takes twice that for files up to a sixth larger at
// the same quantizer, 7 about four times for files within a few percent of 9's.
constexpr int kEncoderSpeed = 9;

struct ImageDestroy {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDestroy {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct BytesFree {
    void operator()(avifRWData* data) const { avifRWDataFree(data); }
};

void check(avifResult result, const char* step) {
    if (result != AVIF_RESULT_OK)
        throw Error(QStringLiteral("AVIF encoder failed to %1: %2")
                        .arg(QLatin1String(step), QString::fromUtf8(avifResultToString(result))));
}

// Quality 0..100 onto AV1's quantizer 63..0, the scale libavif itself adopted later.
int quantizer_for(int quality) {
    const int q = std::clamp(quality, 0, 100);
    return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

}  // namespace

QByteArray encode_avif(const QImage& image, int quality) {
    const QImage rgba = to_untagged_rgba(image);  // ARGB32
    if (rgba.isNull()) throw Error(QStringLiteral("AVIF encoder failed: out of memory"));
    const std::unique_ptr<avifImage, ImageDestroy> avif(avifImageCreate(
        uint32_t(rgba.width()), uint32_t(rgba.height()), 8, AVIF_PIXEL_FORMAT_YUV420));
    if (!avif) throw Error(QStringLiteral("AVIF encoder failed: out of memory"));
    avif->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    avif->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    avif->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    avif->yuvRange = AVIF_RANGE_FULL;

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, avif.get());
    rgb.format = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_ARGB;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(rgba.constBits());  // read only by the conversion
    rgb.rowBytes = uint32_t(rgba.bytesPerLine());
    // An opaque picture gets no alpha plane at all.
    rgb.ignoreAlpha = is_opaque(rgba);
    check(avifImageRGBToYUV(avif.get(), &rgb), "convert to YUV");

    const std::unique_ptr<avifEncoder, EncoderDestroy> encoder(avifEncoderCreate());
    if (!encoder) throw Error(QStringLiteral("AVIF encoder failed: out of memory"));
    encoder->speed = kEncoderSpeed;
    encoder->maxThreads = 1;  // the job's workers encode several files at once
    encoder->minQuantizer = encoder->maxQuantizer = quantizer_for(quality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    const std::unique_ptr<avifRWData, BytesFree> release(&output);
    check(avifEncoderWrite(encoder.get(), avif.get(), &output), "encode");
    return QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size));
}

}  // namespace tessavo
