// WebP through libwebp, with the settings of Qt's WebP plugin, so files come out byte for
// byte as they did through it: lossy at the quality given, alpha at the same quality, and
// lossless at 100 (at libwebp's effort 70). Handing libwebp our 32-bit pixels directly skips
// the plugin's copies (to RGBA, then to RGB888, then to ARGB) and, for a lossy file, goes
// straight to the YUV planes the encoder works on.

#include <algorithm>

#include <webp/encode.h>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

constexpr int kMaxSide = 16383;  // WEBP_MAX_DIMENSION
constexpr float kLosslessEffort = 70;
constexpr int kPluginMethod = 4;

struct Picture {
    WebPPicture picture;
    Picture() { WebPPictureInit(&picture); }
    ~Picture() { WebPPictureFree(&picture); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

extern "C" int append_bytes(const uint8_t* data, size_t size, const WebPPicture* picture) {
    static_cast<QByteArray*>(picture->custom_ptr)
        ->append(reinterpret_cast<const char*>(data), qsizetype(size));
    return 1;
}

Reason encoder_error(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return Failure::OutOfMemory;
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return Failure::BadDimensions;
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return Failure::PictureTooLarge;
        default:
            return Reason(Failure::EncoderErrorCode, {QString::number(int(code))});
    }
}

Reason encoder_failed() {
    return Reason(Failure::EncoderFailed, {QStringLiteral("WebP")});
}

}  // namespace

QByteArray encode_webp(const QImage& image, int quality) {
    return encode_webp(image, quality, kPluginMethod);
}

QByteArray encode_webp(const QImage& image, int quality, int method) {
    if (image.isNull())
        throw Error(
            Reason(Failure::CannotWriteFormat, {QStringLiteral("WebP")}).then(Failure::ImageEmpty));
    check_side_limit(image, kMaxSide, "WebP");
    // B, G, R, A in memory. The pixels are sRGB by now: no profile is written.
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels =
        image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (pixels.isNull()) throw Error(Failure::OutOfMemoryConvertingToRgba);

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw Error(encoder_failed().then(Failure::EncoderBadVersion));
    config.lossless = quality >= 100;
    config.quality = config.lossless ? kLosslessEffort : float(std::max(quality, 0));
    config.alpha_quality = config.lossless ? 100 : std::max(quality, 0);
    if (!config.lossless) config.method = method;

    Picture holder;
    WebPPicture& picture = holder.picture;
    picture.width = pixels.width();
    picture.height = pixels.height();
    // A lossless file is made from ARGB; a lossy one from YUV, which the import makes at once.
    picture.use_argb = config.lossless;
    const bool imported =
        alpha ? WebPPictureImportBGRA(&picture, pixels.constBits(), int(pixels.bytesPerLine()))
              : WebPPictureImportBGRX(&picture, pixels.constBits(), int(pixels.bytesPerLine()));
    if (!imported) throw Error(encoder_failed().then(Failure::OutOfMemory));

    QByteArray bytes;
    picture.writer = append_bytes;
    picture.custom_ptr = &bytes;
    if (!WebPEncode(&config, &picture))
        throw Error(encoder_failed().then(encoder_error(picture.error_code)));
    return bytes;
}

}  // namespace tessavo
