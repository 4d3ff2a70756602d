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
// the EXIF library. Sources are read with it too, except HEIF and JPEG XL files, whose
// items and boxes are read through their own libraries (as the EXIF library sees them,
// they are video files, described by their name, size and type).

#include "engine/metadata.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QtEndian>

#include <zlib.h>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include "engine/errors.h"
#include "engine/load_image.h"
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
// resized and encoded anew (the pixel dimensions, too, which are rewritten). A TIFF source
// keeps its image structure in the same first directory as its EXIF tags.
const char* const kStaleExifKeys[] = {
    "Exif.Image.InterColorProfile",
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

void erase_key(Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
}

// The tags that describe compressed pixel data: the output's size and how its components
// are laid out. A TIFF output's own structure says both (the EXIF standard allows these
// tags in compressed files only); elsewhere the size is the output's. It is written only
// into an Exif directory the source has, since a new one would need the tags that make it
// valid (its version) invented too.
void describe_compressed_data(Exiv2::ExifData& exif, const QString& format, QSize size) {
    if (format.toUpper() == QLatin1String("TIFF")) {
        for (const char* key :
             {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
              "Exif.Photo.ComponentsConfiguration", "Exif.Photo.CompressedBitsPerPixel"})
            erase_key(exif, key);
        return;
    }
    const bool has_exif_directory =
        std::any_of(exif.begin(), exif.end(),
                    [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "Photo"; });
    if (has_exif_directory) {
        exif["Exif.Photo.PixelXDimension"] = uint32_t(size.width());
        exif["Exif.Photo.PixelYDimension"] = uint32_t(size.height());
    }
    // A JPEG's EXIF must say where its chroma samples sit; our encoder centres them.
    if (format.toUpper() == QLatin1String("JPG")) exif["Exif.Image.YCbCrPositioning"] = uint16_t(1);
}

QByteArray exif_block(Exiv2::ExifData exif, const QString& format, QSize output_size) {
    for (auto it = exif.begin(); it != exif.end();) {
        // IFD1 holds the thumbnail: a picture of the old pixels.
        if (it->groupName() == "Thumbnail" || is_image_structure(*it))
            it = exif.erase(it);
        else
            ++it;
    }
    for (const char* key : kStaleExifKeys) erase_key(exif, key);
    if (exif.empty()) return {};
    if (const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end())
        it->setValue("1");
    describe_compressed_data(exif, format, output_size);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// `xmp`, decoded from `packet` (or, for a TIFF, without one), made true of the output: the
// orientation 1 and the pixel size the output's. The packet itself where nothing changes.
QByteArray xmp_packet(std::string packet, Exiv2::XmpData xmp, QSize output_size) {
    bool encode = packet.empty() && !xmp.empty();
    const auto rewrite = [&](const char* key, const std::string& value) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it == xmp.end() || it->toString() == value) return;
        it->setValue(value);
        encode = true;
    };
    rewrite("Xmp.tiff.Orientation", "1");
    rewrite("Xmp.tiff.ImageWidth", std::to_string(output_size.width()));
    rewrite("Xmp.tiff.ImageLength", std::to_string(output_size.height()));
    rewrite("Xmp.exif.PixelXDimension", std::to_string(output_size.width()));
    rewrite("Xmp.exif.PixelYDimension", std::to_string(output_size.height()));
    if (encode && Exiv2::XmpParser::encode(packet, xmp) != 0)
        throw std::runtime_error("its XMP cannot be encoded again");  // named with the file below
    return QByteArray::fromStdString(packet);
}

// The TIFF-structured EXIF within a HEIF Exif item or a JPEG XL Exif box.
Exiv2::ExifData exif_of_item(const QByteArray& item) {
    Exiv2::ExifData exif;
    if (item.isEmpty()) return exif;
    if (item.size() < 4 || qFromBigEndian<quint32>(item.constData()) > quint32(item.size() - 4))
        throw std::runtime_error("its Exif item is damaged");  // named with the file below
    const quint32 offset = qFromBigEndian<quint32>(item.constData());
    QByteArray tiff = item.mid(4 + qsizetype(offset));
    // Some writers keep the mark of a JPEG's Exif segment in front of the TIFF header.
    if (tiff.startsWith(QByteArray("Exif\0\0", 6))) tiff.remove(0, 6);
    if (!tiff.startsWith("II*") && !tiff.startsWith(QByteArray("MM\0*", 4)))
        throw std::runtime_error("its Exif item is damaged");
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                              uint32_t(tiff.size()));
    return exif;
}

SourceMetadata from_container(const ContainerMetadata& stored, const QString& format,
                              QSize output_size) {
    SourceMetadata metadata{exif_block(exif_of_item(stored.exif_item), format, output_size), {}};
    Exiv2::XmpData xmp;
    // A packet that cannot be read cannot be made true of the output: it is left out.
    if (!stored.xmp.isEmpty() && Exiv2::XmpParser::decode(xmp, stored.xmp.toStdString()) == 0)
        metadata.xmp = xmp_packet(stored.xmp.toStdString(), xmp, output_size);
    return metadata;
}

// The kinds of file that exiv2 reads for us: our image inputs that are not read above. For
// some other kinds (video containers, which an ISO media file such as a HEIF may be taken
// for) it describes the file itself as XMP: its name with its folders, its size, a mime type.
bool read_by_exiv2(int type) {
    return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff ||
           type == Exiv2::ImageType::png || type == Exiv2::ImageType::webp;
}

QByteArray read_head(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: cannot open to read its metadata").arg(path));
    return file.read(32);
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

SourceMetadata read_metadata(const QString& path, const QString& format, QSize output_size) {
    init_exiv2();
    try {
        const QByteArray head = read_head(path);
        if (has_heif_signature(head))
            return from_container(read_heif_metadata(path), format, output_size);
        if (has_jxl_signature(head))
            return from_container(read_jxl_metadata(path), format, output_size);
        // A FileIo of our own: given a name, the library would fetch names that look like
        // URLs over the network.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(path).toStdString()));
        if (io->open() != 0)
            throw Error(QStringLiteral("%1: cannot open to read its metadata").arg(path));
        const int type = Exiv2::ImageFactory::getType(*io);
        io->close();
        if (!read_by_exiv2(type)) return {};
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
        image->readMetadata();
        return {exif_block(image->exifData(), format, output_size),
                xmp_packet(image->xmpPacket(), image->xmpData(), output_size)};
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(QStringLiteral("%1: cannot read its metadata: %2")
                        .arg(path, QString::fromLocal8Bit(e.what())));
    }
}

void throw_metadata_too_large(const QString& path) {
    throw Error(QStringLiteral("%1: its metadata is larger than %2 MiB and cannot be kept")
                    .arg(path)
                    .arg(MAX_METADATA_ITEM_BYTES >> 20));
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
