#include "engine/load_image.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>

#include "engine/damaged_data.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/icon_entries.h"
#include "engine/icon_pixels.h"
#include "engine/image_limits.h"
#include "engine/load_jpeg.h"
#include "engine/load_png.h"
#include "engine/resize.h"

namespace tessavo {
namespace {

QByteArray read_head(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(32) : QByteArray();
}

bool has_gif_signature(const QByteArray& head) {
    return head.startsWith("GIF87a") || head.startsWith("GIF89a");
}

// The reader's own content sniffing asks every image plugin in turn whether it can read the
// file, an eighth of the CPU of a batch of small icons. The two formats that make up most
// batches are named by their signatures here; anything else is left to the sniffing.
QByteArray format_by_signature(const QByteArray& head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (head.startsWith("\xff\xd8\xff")) return "jpeg";
    return {};
}

// A PNG or JPEG this small is read in one go and decoded from memory. Otherwise the signature
// check, the reader's look at the header and the decoder each open and read it again: in a
// batch of small icons, two thirds of the system calls a decode helper makes per file. Other
// kinds are read by their decoders from the file, so only their first bytes are read here.
constexpr qint64 kReadWholeBytes = qint64(8) << 20;

struct SourceStart {
    QByteArray head;                  // the first 32 bytes
    std::optional<QByteArray> whole;  // the whole file, for a small PNG or JPEG
};

SourceStart read_start(const QFileInfo& info) {
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    SourceStart start{file.peek(32), std::nullopt};
    if (!format_by_signature(start.head).isEmpty() && info.size() <= kReadWholeBytes)
        start.whole = file.readAll();
    return start;
}

// What a reader holds besides the picture in 32-bit pixels (see check_image_size): the
// picture in the reader's own layout while it is converted, unless that is already 32 bits
// (converted in place, or decoded straight into it), and a turned copy. A reader that does
// not say its layout is taken to use 16 bits a channel, the widest Qt reads into.
qint64 reader_bytes(const QImageReader& reader, QSize size) {
    const QImage::Format format = reader.imageFormat();
    const int depth =
        format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 own = qint64(size.width()) * size.height() * depth / 8;
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    return (depth == 32 ? 0 : own) + (turned ? own : 0);
}

// Icon containers hold several pictures of one icon: take the largest. Sizes come from the
// directory (ICO, CUR) or the block types (ICNS), never from decoding, so only the chosen
// entry is decoded; should it not decode (ICNS entries in JPEG 2000, a damaged entry), the
// next largest is tried, a few at most: a directory of thousands of entries all pointing
// at one costly picture must not cost thousands of decodes.
QImage read_largest_entry(QImageReader& reader, const QString& path) {
    if (!reader.canRead()) throw Error(path, Failure::NotAReadableIcon);
    std::vector<IconEntryInfo> entries;
    if (reader.format() == "icns") {
        // Qt's reader has already walked the blocks, so each entry's type costs nothing.
        const int count = reader.imageCount();
        for (int i = 0; i < count && reader.jumpToImage(i); ++i) {
            IconEntryInfo entry = icns_entry_by_type(reader.subType());
            entry.index = i;
            entries.push_back(entry);
        }
    } else {
        entries = ico_entries(path);
    }
    sort_largest_first(entries);
    constexpr size_t MAX_ATTEMPTS = 4;
    Reason last_error(Failure::NoEntry);
    for (size_t attempt = 0; attempt < std::min(entries.size(), MAX_ATTEMPTS); ++attempt) {
        const IconEntryInfo& entry = entries[attempt];
        // Always a jump: the ICNS handler reports entry 0 as the current one wherever it is.
        if (!reader.jumpToImage(entry.index)) continue;
        if (entry.size.isValid())
            check_image_size(entry.size, path, reader_bytes(reader, entry.size));
        QImage image = reader.read();
        if (!image.isNull()) return image;
        last_error = reader_error(reader);
    }
    throw Error(Reason::about(path, Failure::CannotDecode).then(last_error));
}

// libjpeg decodes at 1/2 of the size with its fast (SIMD) reduced transform. That is a
// cruder filter than Lanczos, and it averages colours before they are clipped where a full
// decode clips each pixel, so saturated detail shifts. It is used only where the Lanczos
// step that follows still shrinks by kDecodeMargin in each direction: against a Lanczos of
// the full decode, every corpus photo then scores at least 55 dB PSNR at every size (at a
// margin of 4, one grainy, saturated photo scored 54.1 dB at 256; at 2 the worst was 47 dB).
// In practice a photo fitted in 256 is decoded in full, and one fitted in 64 or less at 1/2.
// Not 1/4: on smooth photos it loses 2 to 4 dB at any margin (one at 80 times the final
// size: 53.9 dB, 55.6 at 1/2), for little time, since Huffman decoding is most of the work
// of a reduced decode. Not 1/8, which keeps only each block's mean. Nor the odd eighths: no
// SIMD, and a 7/8 decode costs more than a full one. For the files left to Qt's reader, the
// scaled size must be the one its handler derives the same scale from, or it rescales on
// its own with a cruder filter.
constexpr int kDecodeMargin = 11;

}  // namespace

QSize jpeg_reduced_size(QSize raw, bool sideways, const ConvertOptions& options) {
    if (!raw.isValid() || options.resize_w <= 0 || options.resize_h <= 0) return {};
    const QSize box(options.resize_w, options.resize_h);
    QSize target = options.keep_ratio ? fit_within(sideways ? raw.transposed() : raw, box) : box;
    if (sideways) target.transpose();
    const QSize half((raw.width() * 4 + 7) / 8, (raw.height() * 4 + 7) / 8);
    if (half.width() < kDecodeMargin * target.width() ||
        half.height() < kDecodeMargin * target.height())
        return {};
    const double f =
        std::min(double(raw.width()) / half.width(), double(raw.height()) / half.height());
    return int(std::ceil(8 / f)) == 4 ? half : QSize();
}

namespace {

QSize jpeg_decode_size(const QImageReader& reader, const ConvertOptions& options) {
    return jpeg_reduced_size(
        reader.size(), reader.transformation() & QImageIOHandler::TransformationRotate90, options);
}

// Qt's readers say "Unable to read image data" when they cannot allocate the picture too.
[[noreturn]] void throw_read_failure(const QImageReader& reader, const QString& path) {
    if (const QSize size = reader.scaledSize().isValid() ? reader.scaledSize() : reader.size();
        size.isValid()) {
        if (QImage(size, QImage::Format_ARGB32).isNull()) throw std::bad_alloc();
    }
    throw Error(Reason::about(path, Failure::CannotDecode).then(reader_error(reader)));
}

// An EXIF orientation applied as Qt's reader applies it: mirrored first, then turned a
// quarter clockwise; or turned three quarters. A turned copy does not inherit the colour
// space (QImage::transformed keeps only resolution and text), and the pixels are still in
// the source's: it is carried over, or they would be taken for sRGB.
QImage oriented(QImage image, QImageIOHandler::Transformations orientation) {
    const QColorSpace space = image.colorSpace();
    if (orientation == QImageIOHandler::TransformationRotate270) {
        image = image.transformed(QTransform().rotate(270));
    } else {
        if (orientation &
            (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
            image = std::move(image).mirrored(orientation & QImageIOHandler::TransformationMirror,
                                              orientation & QImageIOHandler::TransformationFlip);
        if (orientation & QImageIOHandler::TransformationRotate90)
            image = image.transformed(QTransform().rotate(90));
    }
    image.setColorSpace(space);
    return image;
}

QImage to_srgb_untagged(QImage image) {
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    // Outputs carry no embedded profile: the pixels are sRGB now.
    image.setColorSpace(QColorSpace());
    return image;
}

}  // namespace

QImage load_raster(const QString& path, const ConvertOptions* shrink_for) {
    QFileInfo info(path);
    if (!info.isFile()) throw Error(path, info.exists() ? Failure::NotAFile : Failure::NoSuchFile);
    const auto [head, whole] = read_start(info);
    QBuffer in_memory;
    if (whole) {
        in_memory.setData(*whole);
        in_memory.open(QIODevice::ReadOnly);
    }
    if (has_gif_signature(head)) return load_gif(path);
    if (has_heif_signature(head))
        return to_srgb_untagged(has_avif_brand(head) ? load_avif(path) : load_heif(path));
    if (has_jxl_signature(head)) return to_srgb_untagged(load_jxl(path));
    if (std::optional<QImage> png = whole ? load_png(in_memory, path) : load_png(path, head)) {
        // The reader writes alpha 255 into the pixels of an opaque file: saying so spares the
        // pass over the picture that conversion to RGBA would make to set it again.
        png->reinterpretAsFormat(QImage::Format_ARGB32);
        return to_srgb_untagged(std::move(*png));
    }

    QImageReader::setAllocationLimit(int(MAX_IMAGE_BYTES >> 20));
    const QByteArray signature_format = format_by_signature(head);
    // A PNG our reader left to Qt's (palette, grey, 16 bits, interlace) has been read from
    // memory already; Qt's reader takes it from the file.
    QImageReader reader;
    if (whole && signature_format == "jpeg")
        reader.setDevice(&in_memory);
    else
        reader.setFileName(path);
    reader.setFormat(signature_format);
    if (reader.format().isEmpty())
        reader.setDecideFormatFromContent(true);
    else
        reader.setAutoDetectImageFormat(false);  // or Qt still loads and probes every plugin
    // The orientation is applied by oriented(), which keeps the colour space; the reader's
    // own turn drops it.
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        throw Error(Reason::about(path, Failure::CannotOpen).then(reader_error(reader)));

    QImage image;
    if (format == "ico" || format == "cur" || format == "icns") {
        image = read_largest_entry(reader, path);
    } else {
        if (const QSize size = reader.size(); size.isValid())
            check_image_size(size, path, reader_bytes(reader, size));
        QSize scaled;
        if (format == "jpeg") {
            if (shrink_for) scaled = jpeg_decode_size(reader, *shrink_for);
            if (std::optional<QImage> jpeg = whole ? load_jpeg_bytes(*whole, path, scaled.isValid())
                                                   : load_jpeg(path, head, scaled.isValid())) {
                // libjpeg, too, writes alpha 255 into every pixel.
                jpeg->reinterpretAsFormat(QImage::Format_ARGB32);
                image = oriented(std::move(*jpeg), reader.transformation());
            }
        }
        if (image.isNull()) {
            if (scaled.isValid()) reader.setScaledSize(scaled);
            if (format == "bmp") check_bmp_complete(path);
            JpegWarningCatcher jpeg_warnings;
            image = reader.read();
            if (image.isNull()) throw_read_failure(reader, path);
            image = oriented(std::move(image), reader.transformation());
            jpeg_warnings.check(path);
        }
    }
    check_image_size(image.size(), path);
    return to_srgb_untagged(std::move(image));
}

Reason reader_error(const QImageReader& reader) {
    return Reason(Failure::ReaderError,
                  {QString::number(int(reader.error())), reader.errorString()});
}

namespace {
QImage to_rgba(QImage image, const QString& path) {
    image.convertTo(QImage::Format_ARGB32);  // in place where Qt can
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryConvertingToRgba);
    return image;
}
}  // namespace

QImage open_for_conversion(const QString& path, const QString& format,
                           const ConvertOptions* shrink_for) {
    if (path_extension(path) == QLatin1String(".svg")) return _load_svg(path);
    QImage image = load_raster(path, shrink_for);
    if (const OutputFormat* output = find_output_format(format); output && output->keeps_palette)
        return image;
    return to_rgba(std::move(image), path);
}

QImage open_for_first_picture(const QString& path, QSize box, QSize& source_size) {
    if (path_extension(path) == QLatin1String(".svg") || box.isEmpty()) return {};
    const QByteArray head = read_head(path);
    if (format_by_signature(head) != "jpeg") return {};
    QImageReader::setAllocationLimit(int(MAX_IMAGE_BYTES >> 20));
    QImageReader reader(path, "jpeg");
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);  // as in load_raster
    const QSize raw = reader.size();
    if (!raw.isValid()) return {};
    const bool sideways = reader.transformation() & QImageIOHandler::TransformationRotate90;
    source_size = sideways ? raw.transposed() : raw;
    QSize shown = fit_within(source_size, box);
    if (sideways) shown.transpose();
    // The smallest scale that still covers what is shown. Rounded down, so that Qt's
    // handler derives that scale from it (it takes the next eighth up); the pixel or so it
    // then trims with its own filter does not matter for a first look.
    QSize chosen;
    for (const int n : {1, 2, 4}) {
        const QSize scaled(std::max(1, raw.width() * n / 8), std::max(1, raw.height() * n / 8));
        if (scaled.width() >= shown.width() && scaled.height() >= shown.height()) {
            chosen = scaled;
            break;
        }
    }
    if (!chosen.isValid()) return {};
    check_image_size(chosen, path);
    reader.setScaledSize(chosen);
    QImage image = reader.read();
    if (image.isNull()) return {};  // the full decode reports what is wrong
    image = oriented(std::move(image), reader.transformation());
    return to_rgba(to_srgb_untagged(std::move(image)), path);
}

std::vector<IconEntryPicture> read_icon_entries(const QString& path) {
    QImageReader::setAllocationLimit(int(MAX_IMAGE_BYTES >> 20));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format != "ico" && format != "cur" && format != "icns")
        throw Error(path, Failure::NotAnIconFile);
    std::vector<IconEntryInfo> entries;
    std::vector<QByteArray> icns_types;  // by the reader's numbering
    if (format == "icns") {
        const int count = reader.imageCount();
        for (int i = 0; i < count && reader.jumpToImage(i); ++i) {
            icns_types.push_back(reader.subType());
            IconEntryInfo entry = icns_entry_by_type(icns_types.back());
            entry.index = i;
            if (!entry.variant) entries.push_back(entry);
        }
    } else {
        entries = ico_entries(path);
    }
    // The deepest of each size and kind first, so the others are dropped as repeats.
    sort_largest_first(entries);
    std::vector<IconEntryPicture> pictures;
    qint64 kept_bytes = 0;
    for (const IconEntryInfo& entry : entries) {
        const bool repeat = std::any_of(pictures.begin(), pictures.end(), [&](const auto& p) {
            return entry.size.isValid() && p.size == entry.size && p.retina == entry.retina;
        });
        if (repeat) continue;
        IconEntryPicture& out = pictures.emplace_back();
        out.size = entry.size;
        out.retina = entry.retina;
        if (pictures.size() > size_t(MAX_ICON_ENTRIES)) {
            out.error = Reason(Failure::TooManyEntries, {QString::number(MAX_ICON_ENTRIES)});
            break;
        }
        try {
            if (!reader.jumpToImage(entry.index)) throw Error(path, Failure::NoSuchEntry);
            // The pictures already kept are held while this one decodes.
            if (entry.size.isValid())
                check_image_size(entry.size, path, reader_bytes(reader, entry.size) + kept_bytes);
            // Qt's readers premultiply these kinds; ours keep the pixels as stored.
            std::optional<QImage> own =
                format == "icns" ? read_icns_rgb_entry(path, icns_types[size_t(entry.index)])
                                 : read_ico_bmp32_entry(path, entry.index);
            QImage image = own ? std::move(*own) : reader.read();
            if (image.isNull())
                throw Error(Reason::about(path, Failure::CannotDecode).then(reader_error(reader)));
            check_image_size(image.size(), path);
            out.picture = to_rgba(to_srgb_untagged(std::move(image)), path);
            out.size = out.picture.size();
            kept_bytes += picture_bytes(out.size);
        } catch (const Error& e) {
            out.error = e.reason().without_subject(path);
        }
    }
    // A repeat is known only by the size its directory gave; two that decode to one size
    // keep the first.
    std::vector<IconEntryPicture> kept;
    for (IconEntryPicture& picture : pictures) {
        const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const auto& k) {
            return !picture.picture.isNull() && !k.picture.isNull() && k.size == picture.size &&
                   k.retina == picture.retina;
        });
        if (!repeat) kept.push_back(std::move(picture));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return std::tuple(qint64(a.size.width()) * a.size.height(), a.retina) <
               std::tuple(qint64(b.size.width()) * b.size.height(), b.retina);
    });
    if (kept.empty()) throw Error(path, Failure::IconHasNoEntries);
    return kept;
}

QImage open_for_preview(const QString& path) {
    const QString extension = path_extension(path);
    if (extension == QLatin1String(".svg")) return _load_svg(path);
    QImage image = load_raster(path);
    if (extension == QLatin1String(".gif")) return image;
    return to_rgba(std::move(image), path);
}

}  // namespace tessavo
