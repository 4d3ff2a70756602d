// Qt's PNG reader mistakes the transparent colour (tRNS) of a 16-bit RGB file for an alpha
// channel: the transparent background comes out opaque white and the picture half
// transparent. It reads the same file without that chunk correctly, as 16-bit samples
// with the file's gamma as the colour space; the colour is then made transparent here,
// comparing all 16 bits of each sample with it as libpng does.

#include "engine/png_deep_colour_key.h"

#include <cstring>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <libdeflate.h>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"

namespace tessavo {
namespace {

quint32 be32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | u[3];
}

quint16 be16(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint16(u[0] << 8 | u[1]);
}

// Room for ancillary chunks (text, EXIF, a profile) beside the image data.
constexpr qint64 kRoomForOtherChunks = qint64(64) << 20;

// The colour key from the chunks before the image data, read one at a time: most 16-bit
// files have none, and then nothing more is read here.
bool read_colour_key(QFile& file, quint16 key[3]) {
    char head[8];
    while (file.read(head, 8) == 8) {
        const quint32 length = be32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0) return false;
        if (std::memcmp(head + 4, "tRNS", 4) != 0) {
            if (!file.seek(file.pos() + qint64(length) + 4)) return false;
            continue;
        }
        // libpng ignores a key of another length or with a bad checksum, and a second one.
        char chunk[4 + 6 + 4];
        std::memcpy(chunk, head + 4, 4);
        if (length != 6 || file.read(chunk + 4, 10) != 10) return false;
        if (libdeflate_crc32(0, chunk, 10) != be32(chunk + 10)) return false;
        for (int i = 0; i < 3; ++i) key[i] = be16(chunk + 4 + 2 * i);
        return true;
    }
    return false;
}

// The file without its tRNS chunks, for Qt's reader.
QByteArray without_colour_key(const QByteArray& bytes) {
    QByteArray kept = bytes.left(8);
    kept.reserve(bytes.size());
    qsizetype at = 8;
    while (at + 12 <= bytes.size()) {
        const quint32 length = be32(bytes.constData() + at);
        if (length > quint32(bytes.size() - at - 12)) break;  // damaged: Qt's reader says so
        if (std::memcmp(bytes.constData() + at + 4, "tRNS", 4) != 0)
            kept.append(bytes.constData() + at, qsizetype(length) + 12);
        at += qsizetype(length) + 12;
    }
    kept.append(bytes.constData() + at, bytes.size() - at);
    return kept;
}

}  // namespace

// Chunk layout: length (4, big-endian), type (4), data (length), CRC-32 of type and data (4).
// A tRNS chunk of a 16-bit RGB file holds the red, green and blue of the key, 2 bytes each.
std::optional<QImage> load_png_deep_colour_key(const QString& path, quint32 width, quint32 height) {
    QFile file(path);
    quint16 key[3] = {};
    if (!file.open(QIODevice::ReadOnly) || !file.seek(8) || !read_colour_key(file, key))
        return std::nullopt;
    check_image_size(QSize(int(width), int(height)), path);
    // Deflate does not make data much larger than the rows it holds: a file past that is
    // hostile, and is left to Qt's reader, which streams it.
    const qint64 rows_size = qint64(height) * (qint64(width) * 6 + 1);
    if (file.size() > rows_size + rows_size / 64 + kRoomForOtherChunks) return std::nullopt;
    file.seek(0);
    QByteArray without_key = without_colour_key(file.readAll());
    file.close();

    QBuffer buffer(&without_key);
    buffer.open(QIODevice::ReadOnly);
    QImageReader::setAllocationLimit(int(MAX_IMAGE_BYTES >> 20));
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull())
        throw Error(Reason::about(path, Failure::CannotDecode).then(reader_error(reader)));
    image.convertTo(QImage::Format_RGBA64);
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("PNG")});
    for (int y = 0; y < image.height(); ++y) {
        auto* pixel = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, ++pixel) {
            if (pixel->red() == key[0] && pixel->green() == key[1] && pixel->blue() == key[2])
                pixel->setAlpha(0);
        }
    }
    image.convertTo(QImage::Format_ARGB32);
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("PNG")});
    return image;
}

}  // namespace tessavo
