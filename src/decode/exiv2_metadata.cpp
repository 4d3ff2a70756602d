// The part of reading a source's metadata that needs exiv2, built as a module of its own
// (tessavo-exiv2.so): the decode helpers load it on the first file whose metadata is kept.
// Linked into the programs, exiv2 and the libraries it brings cost every start some 4 ms and
// 130 page faults, and the decode zygote forked from them carried it into every helper,
// though most conversions keep no metadata. Failures throw std::exception (exiv2's own
// errors among them); the caller names the file.

#include "decode/exiv2_metadata.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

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

void from_items(const QByteArray& exif_item, const QByteArray& stored_xmp, const QString& format,
                QSize output_size, QByteArray& exif, QByteArray& xmp) {
    init_exiv2();
    exif = exif_block(exif_of_item(exif_item), format, output_size);
    Exiv2::XmpData decoded;
    // A packet that cannot be read cannot be made true of the output: it is left out.
    if (!stored_xmp.isEmpty() && Exiv2::XmpParser::decode(decoded, stored_xmp.toStdString()) == 0)
        xmp = xmp_packet(stored_xmp.toStdString(), decoded, output_size);
}

// The kinds of file that exiv2 reads for us: our image inputs that are not read above. For
// some other kinds (video containers, which an ISO media file such as a HEIF may be taken
// for) it describes the file itself as XMP: its name with its folders, its size, a mime type.
bool read_by_exiv2(int type) {
    return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff ||
           type == Exiv2::ImageType::png || type == Exiv2::ImageType::webp;
}

bool read_file(const QByteArray& path, const QString& format, QSize output_size, QByteArray& exif,
               QByteArray& xmp) {
    init_exiv2();
    // A FileIo of our own: given a name, the library would fetch names that look like URLs
    // over the network.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.toStdString()));
    if (io->open() != 0) return false;
    const int type = Exiv2::ImageFactory::getType(*io);
    io->close();
    if (!read_by_exiv2(type)) return true;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
    image->readMetadata();
    exif = exif_block(image->exifData(), format, output_size);
    xmp = xmp_packet(image->xmpPacket(), image->xmpData(), output_size);
    return true;
}

void forget_xmp_namespaces() {
    Exiv2::XmpProperties::unregisterNs();
    Exiv2::XmpParser::terminate();
}

}  // namespace
}  // namespace tessavo

extern "C" const tessavo::Exiv2Metadata* tessavo_exiv2_metadata() {
    static const tessavo::Exiv2Metadata functions{tessavo::read_file, tessavo::from_items,
                                                  tessavo::forget_xmp_namespaces};
    return &functions;
}
