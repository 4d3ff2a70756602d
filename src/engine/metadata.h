#pragma once
// EXIF and XMP carried from a source into its output on request. Colour profiles are not
// carried: the pixels are converted to sRGB when they are decoded.

#include <QByteArray>
#include <QSize>
#include <QString>

namespace tessavo {

struct SourceMetadata {
    QByteArray exif;  // TIFF-structured, as after "Exif\0\0" in a JPEG; empty when none
    QByteArray xmp;   // the XMP packet; empty when none
};

// Whether an output in `format` (any letter case) can carry EXIF and XMP.
bool carries_metadata(const QString& format);

// The EXIF and XMP of the file at `path`, made true of an output in `format` whose picture
// is `output_size`: the orientation reset to 1 (the pixels are turned upright when decoded),
// the pixel dimensions rewritten, and what describes the source's own pixels dropped
// (thumbnail, image structure, colour profile). Only what the file itself holds: nothing
// about the file as a file (its name, folder, size). Empty for a kind of file that holds
// neither. Throws Error naming the file when they cannot be read. Parses the file's bytes:
// call it only where untrusted input may be parsed.
SourceMetadata read_metadata(const QString& path, const QString& format, QSize output_size);

// `encoded`, an output file's bytes in `format`, with `metadata` written into it; `encoded`
// itself when there is nothing to write. Throws Error when it cannot be written.
QByteArray embed_metadata(const QByteArray& encoded, const QString& format,
                          const SourceMetadata& metadata);

// The metadata of HEIF (HEIC, AVIF) and JPEG XL files as their containers store it, read
// through libheif and libjxl: the Exif item or box (a 4-byte big-endian offset, then that
// many bytes on, the TIFF header) and the XMP packet, each empty when absent.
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
