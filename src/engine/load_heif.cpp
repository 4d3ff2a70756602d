// HEIF sources (HEIC from phones, AVIF from the web) through libheif: the primary image of
// the file, turned and mirrored as its irot/imir boxes say, 8 bits a channel, tagged with
// its colour space so that load_raster converts it to sRGB like every other source; and the
// Exif and XMP items attached to that image, for outputs that keep them.

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include <libheif/heif.h>

#include <QColorSpace>
#include <QFile>
#include <QPointF>
#include <QtEndian>

#include "engine/declared_color_space.h"
#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/metadata.h"

namespace tessavo {
namespace {

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

void check(const heif_error& error, const QString& path, const Reason& step) {
    if (error.code != heif_error_Ok)
        throw Error(Reason(Failure::Subject, {path})
                        .then(step)
                        .then(Failure::Detail, {QString::fromUtf8(error.message)}));
}

// A file read into libheif, and its primary image. libheif reads the mapped bytes in place:
// the file stays mapped as long as the context lives.
struct HeifFile {
    QFile file;
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> primary;
};

void open_heif(HeifFile& heif, const QString& path) {
    heif.file.setFileName(path);
    const uchar* bytes =
        heif.file.open(QIODevice::ReadOnly) ? heif.file.map(0, heif.file.size()) : nullptr;
    if (!bytes) throw Error(Reason::about(path, Failure::CannotRead).then(file_error(heif.file)));
    heif.context.reset(heif_context_alloc());
    if (!heif.context) throw Error(path, Failure::OutOfMemoryOpening, {QStringLiteral("HEIF")});
    // Files are decoded in parallel by the job's workers: the grid tiles of one file are
    // decoded on the calling thread rather than by threads of libheif's own.
    heif_context_set_max_decoding_threads(heif.context.get(), 0);
    check(heif_context_read_from_memory_without_copy(heif.context.get(), bytes,
                                                     size_t(heif.file.size()), nullptr),
          path, Reason(Failure::CannotReadFormat, {QStringLiteral("HEIF")}));
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(heif.context.get(), &raw_handle), path,
          Failure::CannotFindPrimaryImage);
    heif.primary.reset(raw_handle);
}

// The first metadata item of `type` attached to the image whose content type, when
// `content_type` is given, is that one; empty when there is none.
QByteArray metadata_item(const heif_image_handle* handle, const char* type,
                         const char* content_type, const QString& path) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int listed =
        heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    for (const heif_item_id id : std::span(ids).first(size_t(std::clamp(listed, 0, count)))) {
        if (content_type &&
            qstrcmp(heif_image_handle_get_metadata_content_type(handle, id), content_type) != 0)
            continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, id);
        if (size > size_t(MAX_METADATA_ITEM_BYTES)) throw_metadata_too_large(path);
        QByteArray item(qsizetype(size), Qt::Uninitialized);
        check(heif_image_handle_get_metadata(handle, id, item.data()), path,
              Failure::CannotReadMetadata);
        return item;
    }
    return {};
}

QColorSpace color_space_of(const heif_image_handle* handle) {
    QByteArray icc;
    if (const size_t size = heif_image_handle_get_raw_color_profile_size(handle); size > 0) {
        icc.resize(qsizetype(size));
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            icc.clear();
    }
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok)
        return declared_color_space(icc, nullptr);
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    const NclxColour colour{
        .primaries = int(nclx->color_primaries),
        .transfer = int(nclx->transfer_characteristics),
        .white = QPointF(nclx->color_primary_white_x, nclx->color_primary_white_y),
        .red = QPointF(nclx->color_primary_red_x, nclx->color_primary_red_y),
        .green = QPointF(nclx->color_primary_green_x, nclx->color_primary_green_y),
        .blue = QPointF(nclx->color_primary_blue_x, nclx->color_primary_blue_y)};
    return declared_color_space(icc, &colour);
}

}  // namespace

// An ISO media file whose ftyp box names a HEIF image brand as its major brand or as one of the
// compatible brands that `head` holds. Some files give a generic major brand and name the
// image brands among the compatible ones only, which libheif's own check does not read.
bool has_heif_signature(const QByteArray& head) {
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const qsizetype box_end =
        std::min<qsizetype>(head.size(), qFromBigEndian<quint32>(head.constData()));
    static const QByteArray brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                        "hevx", "mif1", "msf1", "avif", "avis"};
    for (qsizetype at = 8; at + 4 <= box_end; at += 4) {
        if (at == 12) continue;  // the minor version, not a brand
        if (std::find(std::begin(brands), std::end(brands), head.mid(at, 4)) != std::end(brands))
            return true;
    }
    return false;
}

QImage load_heif(const QString& path) {
    HeifFile heif;
    open_heif(heif, path);
    const heif_image_handle* const handle = heif.primary.get();
    check_image_size(
        QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)), path);

    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif_decoding_options_alloc());
    // The orientation comes from irot/imir, which libheif applies. An Exif orientation in a
    // HEIF file describes the same turn again and is not applied on top.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* raw_image = nullptr;
    check(heif_decode_image(handle, &raw_image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()),
          path, Reason(Failure::CannotDecodeFormat, {QStringLiteral("HEIF")}));
    const std::unique_ptr<heif_image, ImageRelease> decoded(raw_image);

    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    check_image_size(QSize(width, height), path);
    int stride = 0;
    const uint8_t* pixels =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!pixels ||
        heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8)
        throw Error(Reason::about(path, Failure::CannotDecodeFormat, {QStringLiteral("HEIF")})
                        .then(Failure::No8BitPixels));

    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif_image_is_premultiplied_alpha(decoded.get())
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    // A view of libheif's buffer, copied once into the working mode.
    QImage image = QImage(pixels, width, height, stride, format)
                       .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("HEIF")});
    image.setColorSpace(color_space_of(handle));
    return image;
}

ContainerMetadata read_heif_metadata(const QString& path) {
    HeifFile heif;
    open_heif(heif, path);
    return {metadata_item(heif.primary.get(), "Exif", nullptr, path),
            metadata_item(heif.primary.get(), "mime", "application/rdf+xml", path)};
}

}  // namespace tessavo
