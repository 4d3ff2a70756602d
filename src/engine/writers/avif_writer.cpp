// AVIF through libavif and its AV1 encoder (libaom): 8-bit sRGB, colour at 4:2:0 or 4:4:4
// and alpha lossless or at the colour's quantizer, chosen per picture.
//
// Measured with bench/avif_effort and bench/bd_rate.py (libaom 3.6, one thread; 17 of the
// corpus photos fitted in 1024, qualities 40 to 92; BD-rate at equal RGB PSNR against the
// 4:2:0 speed 9 this writer used before, CPU of the encoder alone):
//   speed 9, 4:4:4   -20 %  1.5x CPU      speed 8, 4:4:4  -37 %  2.9x CPU
//   speed 8, 4:2:0   -19 %  2.1x CPU      speed 7, 4:4:4  about -50 %, 15x CPU
// avifenc's default (speed 6, 4:4:4) is -51 % at 25x: speed 7 and below cost far more than
// they save here. 4:2:0 caps RGB PSNR where the chroma itself has detail (icons at 26 to
// 35 dB whatever the quality), and is the smaller file where it has none; the rule below
// picks between them from the picture itself.
// libaom's own options at speed 8, 4:4:4 (BD-rate at equal PSNR, 6 to 9 photos): deltaq-mode=0,
// aq-mode=1 and enable-tpl-model=0 change nothing, enable-chroma-deltaq=1 -0.2 % (and is
// refused with an alpha plane), enable-qm=1 +1.8 %, sharpness=2 +8 %. The other encoders in
// Debian's libavif, against libaom at speed 8, 4:4:4 (through avifenc, whose own start adds
// about 0.1 s a file to their CPU): rav1e speed 10 +31 % at about 3x the CPU, speed 8 -18 %
// at about 9x (libaom speed 7 saves as much for about half that); SVT-AV1, 4:2:0 only, +25
// to +36 % at 8x. None of these was adopted.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <avif/avif.h>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

constexpr int kEncoderSpeed = 8;

struct ImageDestroy {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDestroy {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
struct BytesFree {
    void operator()(avifRWData* data) const { avifRWDataFree(data); }
};

Reason out_of_memory() {
    return Reason(Failure::EncoderFailed, {QStringLiteral("AVIF")}).then(Failure::OutOfMemory);
}

void check(avifResult result, Failure step) {
    if (result != AVIF_RESULT_OK)
        throw Error(Reason(step, {QStringLiteral("AVIF")})
                        .then(Failure::Detail, {QString::fromUtf8(avifResultToString(result))}));
}

// Quality 0..100 onto AV1's quantizer 63..0, the scale libavif itself adopted later.
int quantizer_for(int quality) {
    const int q = std::clamp(quality, 0, 100);
    return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

// PSNR of the picture's chroma (Cb and Cr of BT.601, premultiplied) against its 2 x 2 means:
// the loss that 4:2:0 causes before any quantizer, and the most it can ever reach.
double subsampling_psnr(const QImage& argb32) {
    double squared_error = 0;
    qint64 samples = 0;
    for (int y = 0; y + 1 < argb32.height(); y += 2) {
        const auto* top = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        const auto* bottom = reinterpret_cast<const QRgb*>(argb32.constScanLine(y + 1));
        for (int x = 0; x + 1 < argb32.width(); x += 2) {
            const QRgb block[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
            float cb[4], cr[4], mean_cb = 0, mean_cr = 0;
            for (int i = 0; i < 4; ++i) {
                const float a = float(qAlpha(block[i])) / 255.0f;
                const float r = float(qRed(block[i])) * a, g = float(qGreen(block[i])) * a,
                            b = float(qBlue(block[i])) * a;
                cb[i] = -0.168736f * r - 0.331264f * g + 0.5f * b;
                cr[i] = 0.5f * r - 0.418688f * g - 0.081312f * b;
                mean_cb += cb[i] / 4;
                mean_cr += cr[i] / 4;
            }
            float sum = 0;
            for (int i = 0; i < 4; ++i)
                sum +=
                    (cb[i] - mean_cb) * (cb[i] - mean_cb) + (cr[i] - mean_cr) * (cr[i] - mean_cr);
            squared_error += double(sum);
        }
        samples += qint64(argb32.width() / 2) * 8;
    }
    if (squared_error <= 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(samples) / squared_error);
}

// 4:4:4 where 4:2:0 alone would lose more than the quantizer does: the RGB PSNR that 4:4:4
// reaches on photos runs from about 40 dB at quality 40 to 49.5 dB at 92. Below that line
// (hard colour edges, flat-colour art, most small icons) 4:4:4 measured 30 to 60 % smaller at
// equal PSNR, and at 92 up to 24 dB better for 10 to 40 % more bytes; above it, 0 to 20 %.
bool wants_full_chroma(const QImage& argb32, int quality) {
    return subsampling_psnr(argb32) < 33.0 + 0.18 * std::clamp(quality, 0, 100);
}

// Alpha that is mostly translucent (a shadow, a glow, a fade over a wallpaper) costs 80 to
// 150 KB a 1024 px picture when lossless, more than the colour; at the colour's quantizer it
// is a few KB and as exact as the colour. Alpha that is mostly 0 and 255 (cut-outs, icons)
// stays lossless: it is cheap, and its edges and its fully opaque pixels stay exact.
bool has_soft_alpha(const QImage& argb32) {
    qint64 visible = 0, translucent = 0;
    for (int y = 0; y < argb32.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        for (int x = 0, width = argb32.width(); x < width; ++x) {
            const int a = qAlpha(line[x]);
            visible += a != 0;
            translucent += a != 0 && a != 255;
        }
    }
    return translucent * 2 > visible;
}

}  // namespace

QByteArray encode_avif(const QImage& image, int quality) {
    const QImage rgba = to_untagged_rgba(image);
    if (rgba.isNull()) throw Error(out_of_memory());
    return encode_avif(
        rgba, quality,
        AvifTuning{
            kEncoderSpeed, wants_full_chroma(rgba, quality), has_soft_alpha(rgba) ? -1 : 0, {}});
}

QByteArray encode_avif(const QImage& image, int quality, const AvifTuning& tuning) {
    const QImage rgba = to_untagged_rgba(image);  // ARGB32
    if (rgba.isNull()) throw Error(out_of_memory());
    const std::unique_ptr<avifImage, ImageDestroy> avif(
        avifImageCreate(uint32_t(rgba.width()), uint32_t(rgba.height()), 8,
                        tuning.full_chroma ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
    if (!avif) throw Error(out_of_memory());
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
    check(avifImageRGBToYUV(avif.get(), &rgb), Failure::EncoderFailedToConvertToYuv);

    const std::unique_ptr<avifEncoder, EncoderDestroy> encoder(avifEncoderCreate());
    if (!encoder) throw Error(out_of_memory());
    encoder->speed = tuning.speed;
    for (const auto& [key, value] : tuning.options)
        avifEncoderSetCodecSpecificOption(encoder.get(), key.constData(), value.constData());
    encoder->maxThreads = 1;  // the job's workers encode several files at once
    encoder->minQuantizer = encoder->maxQuantizer = quantizer_for(quality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha =
        tuning.alpha_quantizer < 0 ? encoder->minQuantizer : tuning.alpha_quantizer;
    avifRWData output = AVIF_DATA_EMPTY;
    const std::unique_ptr<avifRWData, BytesFree> release(&output);
    check(avifEncoderWrite(encoder.get(), avif.get(), &output), Failure::EncoderFailedToEncode);
    return QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size));
}

}  // namespace tessavo
