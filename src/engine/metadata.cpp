// PNG outputs get their metadata as chunks of their own, placed right after IHDR (which
// our PNG writer always writes first, with 13 bytes of data); all numbers big-endian:
//   offset  bytes  field
//   0       4      data length n
//   4       4      type: "eXIf" (data: the EXIF block as is) or "iTXt" (data below)
//   8       n      data
//   8 + n   4      CRC-32 of type and data
// iTXt data: the keyword "XML:com.adobe.xmp", a NUL, compression flag 0, compression
// method 0, an empty language tag and an empty translated keyword each ended by a NUL,
// then the XMP packet in UTF-8.
// (The EXIF library would write PNG EXIF in the older "Raw profile type exif" text chunk,
// which browsers and most viewers ignore.) JPEG, WebP and TIFF outputs are written with
// the EXIF library.

#include "engine/metadata.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QFile>

#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include "engine/errors.h"
#include "engine/writers/byte_writer.h"

namespace tessavo {
namespace {

void init_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Its warnings would go to the standard error stream of a batch; failures throw.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Not thread-safe on its first call, which would otherwise come from any worker.
        Exiv2::XmpParser::initialize();
    });
}

// Tags that describe the source's own pixels: wrong once those are decoded, turned,
// resized and encoded anew. A TIFF source keeps its image structure in the same first
// directory as its EXIF tags.
const char* const kStaleExifKeys[] = {
    "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension", "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",  // a TIFF's XMP, carried on its own
};
constexpr uint16_t kImageStructureTags[] = {
    0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010a, 0x0111,
    0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011c, 0x0122, 0x0123, 0x0124, 0x0125, 0x012d, 0x013d,
    0x013e, 0x013f, 0x0140, 0x0141, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x014c, 0x0152, 0x0153,
    0x0154, 0x0155, 0x015b, 0x0200, 0x0201, 0x0202, 0x0211, 0x0212, 0x0213, 0x0214,
};

bool is_image_structure(const Exiv2::Exifdatum& datum) {
    return datum.groupName() == "Image" &&
           std::find(std::begin(kImageStructureTags), std::end(kImageStructureTags), datum.tag()) !=
               std::end(kImageStructureTags);
}

void reset_orientation(Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it != exif.end()) it->setValue("1");
}

QByteArray exif_block(Exiv2::ExifData exif) {
    for (auto it = exif.begin(); it != exif.end();) {
        // IFD1 holds the thumbnail: a picture of the old pixels.
        if (it->groupName() == "Thumbnail" || is_image_structure(*it))
            it = exif.erase(it);
        else
            ++it;
    }
    for (const char* key : kStaleExifKeys) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) exif.erase(it);
    }
    reset_orientation(exif);
    if (exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray xmp_packet(const Exiv2::Image& image) {
    std::string packet = image.xmpPacket();
    Exiv2::XmpData xmp = image.xmpData();
    // A TIFF's XMP arrives decoded only, without its packet.
    bool encode = packet.empty() && !xmp.empty();
    const auto it = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    if (it != xmp.end()) {
        it->setValue("1");
        encode = true;
    }
    if (encode && Exiv2::XmpParser::encode(packet, xmp) != 0)
        throw std::runtime_error("its XMP cannot be encoded again");  // named with the file below
    return QByteArray::fromStdString(packet);
}

void append_png_chunk(QByteArray& out, const char* type, const QByteArray& data) {
    put_u32_be(out, uint32_t(data.size()));
    const qsizetype crc_from = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + crc_from),
                            uInt(out.size() - crc_from));
    put_u32_be(out, uint32_t(crc));
}

QByteArray embed_in_png(const QByteArray& png, const SourceMetadata& metadata) {
    constexpr qsizetype kAfterIhdr = 8 + 4 + 4 + 13 + 4;
    if (!png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(8, 8) != QByteArray("\0\0\0\x0dIHDR", 8))
        throw Error(QStringLiteral(
            "cannot write the metadata into the PNG output: it does not start with IHDR"));
    QByteArray chunks;
    if (!metadata.exif.isEmpty()) append_png_chunk(chunks, "eXIf", metadata.exif);
    if (!metadata.xmp.isEmpty())
        append_png_chunk(chunks, "iTXt",
                         QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + metadata.xmp);
    QByteArray out = png;
    return out.insert(kAfterIhdr, chunks);
}

}  // namespace

bool carries_metadata(const QString& format) {
    const QString f = format.toUpper();
    return f == QLatin1String("JPG") || f == QLatin1String("PNG") || f == QLatin1String("WEBP") ||
           f == QLatin1String("TIFF");
}

SourceMetadata read_metadata(const QString& path) {
    init_exiv2();
    try {
        // A FileIo of our own: given a name, the library would fetch names that look like
        // URLs over the network.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(path).toStdString()));
        if (io->open() != 0)
            throw Error(QStringLiteral("%1: cannot open to read its metadata").arg(path));
        const int type = Exiv2::ImageFactory::getType(*io);
        io->close();
        if (type == Exiv2::ImageType::none) return {};  // a kind that holds no metadata
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
        image->readMetadata();
        return {exif_block(image->exifData()), xmp_packet(*image)};
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("%1: cannot read its metadata: %2")
                        .arg(path, QString::fromLocal8Bit(e.what())));
    }
}

QByteArray embed_metadata(const QByteArray& encoded, const QString& format,
                          const SourceMetadata& metadata) {
    if ((metadata.exif.isEmpty() && metadata.xmp.isEmpty()) || !carries_metadata(format))
        return encoded;
    if (format.toUpper() == QLatin1String("PNG")) return embed_in_png(encoded, metadata);
    init_exiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        if (!metadata.exif.isEmpty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(
                exif, reinterpret_cast<const Exiv2::byte*>(metadata.exif.constData()),
                uint32_t(metadata.exif.size()));
            image->setExifData(exif);
        }
        if (!metadata.xmp.isEmpty()) {
            image->setXmpPacket(metadata.xmp.toStdString());
            image->writeXmpFromPacket(true);  // as the source had it
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf bytes = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char*>(bytes.pData_), qsizetype(bytes.size_));
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("cannot write the metadata into the %1 output: %2")
                        .arg(format, QString::fromLocal8Bit(e.what())));
    }
}

}  // namespace tessavo
