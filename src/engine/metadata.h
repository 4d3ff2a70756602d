#pragma once
// EXIF and XMP carried from a source into its output on request. The decode helper parses
// the source's metadata and lays it out for the output's format (see source_metadata.h);
// the converter only checks the sizes of what it is handed and places it, so that no byte
// of a source's metadata is parsed in the converter's own process. Colour profiles are not
// carried: the pixels are converted to sRGB when they are decoded.

#include <QByteArray>
#include <QList>
#include <QString>

class QDataStream;

namespace tessavo {

// Whether an output in `format` (any letter case) can carry EXIF and XMP.
bool carries_metadata(const QString& format);

// Metadata laid out for one output format, ready to be placed:
//   JPG   `blocks`: APP1 segments, each from its marker (FF E1, big-endian length)
//   PNG   `blocks`: whole chunks (length, type "eXIf" or "iTXt", data, CRC), for after IHDR
//   WebP  `blocks`: RIFF chunks ("EXIF" or "XMP ", little-endian size, data, a pad byte to
//         an even size)
//   TIFF  `tiff_entries`: entries of the first directory, 12 bytes each, little-endian, in
//         ascending tag order; `blocks`: the data they refer to (the EXIF directories, the
//         XMP packet), appended to the output as it stands; `tiff_offsets`: the positions of
//         the 4-byte offsets that point into `blocks`, counted from its start, that must move
//         with it: a position p below the size of tiff_entries lies in them, any other at
//         p - that size in `blocks`.
struct OutputMetadata {
    QByteArray blocks;
    QByteArray tiff_entries;
    QList<quint32> tiff_offsets;
    bool isEmpty() const { return blocks.isEmpty() && tiff_entries.isEmpty(); }
    qsizetype size() const { return blocks.size() + tiff_entries.size() + 4 * tiff_offsets.size(); }
};

QDataStream& operator<<(QDataStream& out, const OutputMetadata& metadata);
QDataStream& operator>>(QDataStream& in, OutputMetadata& metadata);

// `encoded`, an output file's bytes in `format` as our encoders write them, with `metadata`
// placed into it; `encoded` itself when there is nothing to place. Throws Error saying why
// when the metadata is not laid out as `format` needs.
QByteArray embed_metadata(const QByteArray& encoded, const QString& format,
                          const OutputMetadata& metadata);

// The metadata of HEIF (HEIC, AVIF) and JPEG XL files as their containers store it, read
// through libheif and libjxl (in the decode helper): the Exif item or box (a 4-byte
// big-endian offset, then that many bytes on, the TIFF header) and the XMP packet, each
// empty when absent.
struct ContainerMetadata {
    QByteArray exif_item;
    QByteArray xmp;
};
ContainerMetadata read_heif_metadata(const QString& path);
ContainerMetadata read_jxl_metadata(const QString& path);

// Larger metadata items are refused before they are read: no photo's EXIF or XMP comes
// near, and a hostile file could otherwise claim (or inflate to) any size.
inline constexpr qsizetype MAX_METADATA_ITEM_BYTES = 4 << 20;
[[noreturn]] void throw_metadata_too_large(const QString& path);

}  // namespace tessavo
