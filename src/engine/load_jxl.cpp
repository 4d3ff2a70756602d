// JPEG XL sources through libjxl: the first frame, in the orientation the header gives,
// 8 bits a channel, tagged with its colour space so that load_raster converts it to sRGB;
// and the file's Exif and XMP boxes, for outputs that keep them.

#include <algorithm>
#include <climits>
#include <memory>

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <QColorSpace>
#include <QFile>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/metadata.h"

namespace tessavo {
namespace {

// The signatures that libjxl checks for, compared here: telling a file's kind must not load
// the library. A bare codestream starts FF 0A, a container with this box.
bool is_jxl_container(const QByteArray& head) {
    return head.startsWith(QByteArrayView("\0\0\0\x0cJXL \x0d\x0a\x87\x0a", 12));
}

Reason cannot_decode(const QString& path) {
    return Reason::about(path, Failure::CannotDecodeFormat, {QStringLiteral("JPEG XL")});
}

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

bool is_srgb(const JxlColorEncoding& encoding) {
    return encoding.color_space == JXL_COLOR_SPACE_RGB &&
           encoding.white_point == JXL_WHITE_POINT_D65 &&
           encoding.primaries == JXL_PRIMARIES_SRGB &&
           encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The colour space of the pixels libjxl hands out; none when they are sRGB already.
QColorSpace output_color_space(const JxlDecoder* decoder) {
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoding) == JXL_DEC_SUCCESS &&
        is_srgb(encoding))
        return {};
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
        JXL_DEC_SUCCESS)
        return {};
    QByteArray icc(qsizetype(size), Qt::Uninitialized);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<uint8_t*>(icc.data()),
                                       size) != JXL_DEC_SUCCESS)
        return {};
    return QColorSpace::fromIccProfile(icc);
}

// Reads the box that libjxl has just announced into `out`, growing it as the decoder asks
// for more room (a Brotli-compressed box says nothing of its size until it is inflated).
// Returns the status that follows the box.
JxlDecoderStatus read_box(JxlDecoder* dec, QByteArray& out, const QString& path) {
    qsizetype written = 0;
    out.resize(4096);
    JxlDecoderSetBoxBuffer(dec, reinterpret_cast<uint8_t*>(out.data()), size_t(out.size()));
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        const qsizetype left = qsizetype(JxlDecoderReleaseBoxBuffer(dec));
        written = out.size() - left;
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            out.truncate(written);
            return status;
        }
        if (out.size() >= MAX_METADATA_ITEM_BYTES) throw_metadata_too_large(path);
        out.resize(std::min(out.size() * 4, MAX_METADATA_ITEM_BYTES));
        JxlDecoderSetBoxBuffer(dec, reinterpret_cast<uint8_t*>(out.data() + written),
                               size_t(out.size() - written));
    }
}

}  // namespace

ContainerMetadata read_jxl_metadata(const QString& path) {
    QFile file(path);
    const uchar* bytes = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
    if (!bytes) throw Error(Reason::about(path, Failure::CannotRead).then(file_error(file)));
    // A bare codestream has no boxes, so no metadata.
    if (!is_jxl_container(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes),
                                                  int(std::min<qint64>(file.size(), 12)))))
        return {};
    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
    JxlDecoder* dec = decoder.get();
    if (!dec || JxlDecoderSubscribeEvents(dec, JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
        throw Error(path, Failure::OutOfMemoryOpening, {QStringLiteral("JPEG XL")});
    JxlDecoderSetInput(dec, bytes, size_t(file.size()));
    JxlDecoderCloseInput(dec);

    ContainerMetadata metadata;
    JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    for (;;) {
        if (status == JXL_DEC_SUCCESS) return metadata;
        if (status != JXL_DEC_BOX) throw Error(path, Failure::JxlCannotReadBoxes);
        JxlBoxType type{};
        if (JxlDecoderGetBoxType(dec, type, JXL_TRUE) != JXL_DEC_SUCCESS)
            throw Error(path, Failure::JxlCannotReadBoxes);
        const QByteArray name(type, sizeof type);
        // The first of each kind, as for HEIF.
        if (name == "Exif" && metadata.exif_item.isEmpty())
            status = read_box(dec, metadata.exif_item, path);
        else if (name == "xml " && metadata.xmp.isEmpty())
            status = read_box(dec, metadata.xmp, path);
        else
            status = JxlDecoderProcessInput(dec);
    }
}

bool has_jxl_signature(const QByteArray& head) {
    return head.startsWith(QByteArrayView("\xff\x0a", 2)) || is_jxl_container(head);
}

QImage load_jxl(const QString& path) {
    QFile file(path);
    const uchar* bytes = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
    if (!bytes) throw Error(Reason::about(path, Failure::CannotRead).then(file_error(file)));
    // No parallel runner: files are decoded in parallel by the job's workers, each on one thread.
    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
    JxlDecoder* dec = decoder.get();
    if (!dec || JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                   JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        throw Error(path, Failure::OutOfMemoryOpening, {QStringLiteral("JPEG XL")});
    JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE);
    JxlDecoderSetInput(dec, bytes, size_t(file.size()));
    JxlDecoderCloseInput(dec);

    JxlBasicInfo info{};
    // QImage rows start on 4-byte boundaries; libjxl lays its rows out the same way when told.
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    QImage image;
    for (;;) {
        switch (JxlDecoderProcessInput(dec)) {
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
                    throw Error(path, Failure::JxlCannotReadHeader);
                // Orientations 5 to 8 turn the picture a quarter: the output is the header's size
                // transposed.
                QSize size(int(std::min<uint32_t>(info.xsize, INT_MAX)),
                           int(std::min<uint32_t>(info.ysize, INT_MAX)));
                if (info.orientation >= JXL_ORIENT_TRANSPOSE) size.transpose();
                check_image_size(size, path);
                format.num_channels = info.alpha_bits > 0 ? 4 : 3;
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // Lossy files are stored in an absolute colour space: libjxl can hand them out as
                // sRGB.
                if (!info.uses_original_profile && info.num_color_channels == 3) {
                    JxlColorEncoding srgb{};
                    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
                    JxlDecoderSetPreferredColorProfile(dec, &srgb);
                }
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                const bool alpha = format.num_channels == 4;
                const bool sideways = info.orientation >= JXL_ORIENT_TRANSPOSE;
                image = QImage(int(sideways ? info.ysize : info.xsize),
                               int(sideways ? info.xsize : info.ysize),
                               alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
                if (image.isNull())
                    throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("JPEG XL")});
                size_t needed = 0;
                if (JxlDecoderImageOutBufferSize(dec, &format, &needed) != JXL_DEC_SUCCESS ||
                    needed > size_t(image.sizeInBytes()) ||
                    JxlDecoderSetImageOutBuffer(dec, &format, image.bits(),
                                                size_t(image.sizeInBytes())) != JXL_DEC_SUCCESS)
                    throw Error(cannot_decode(path).then(Failure::UnexpectedOutputSize));
                image.setColorSpace(output_color_space(dec));
                break;
            }
            case JXL_DEC_FULL_IMAGE: {
                // The first frame is the picture; the rest of an animation is not read.
                const QColorSpace space = image.colorSpace();
                image = image.convertToFormat(format.num_channels == 4 ? QImage::Format_ARGB32
                                                                       : QImage::Format_RGB32);
                if (image.isNull())
                    throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("JPEG XL")});
                image.setColorSpace(space);
                return image;
            }
            case JXL_DEC_NEED_MORE_INPUT:
                throw Error(cannot_decode(path).then(Failure::FileTruncated));
            case JXL_DEC_SUCCESS:
                throw Error(cannot_decode(path).then(Failure::NoImageInFile));
            case JXL_DEC_ERROR:
            default:
                throw Error(cannot_decode(path).then(Failure::DataCorrupt));
        }
    }
}

}  // namespace tessavo
