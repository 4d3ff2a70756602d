#pragma once
// EXIF and XMP carried from a source into its output on request. Colour profiles are not
// carried: the pixels are converted to sRGB when they are decoded.

#include <QByteArray>
#include <QString>

namespace tessavo {

struct SourceMetadata {
    QByteArray exif;  // TIFF-structured, as after "Exif\0\0" in a JPEG; empty when none
    QByteArray xmp;   // the XMP packet; empty when none
};

// Whether an output in `format` (any letter case) can carry EXIF and XMP.
bool carries_metadata(const QString& format);

// The EXIF and XMP of the file at `path`, with the orientation reset to 1 (the pixels are
// turned upright when decoded) and what describes the source's own pixels dropped
// (thumbnail, pixel dimensions, colour profile). Empty for a kind of file that holds
// neither. Throws Error naming the file when they cannot be read. Parses the file's bytes:
// call it only where untrusted input may be parsed.
SourceMetadata read_metadata(const QString& path);

// `encoded`, an output file's bytes in `format`, with `metadata` written into it; `encoded`
// itself when there is nothing to write. Throws Error when it cannot be written.
QByteArray embed_metadata(const QByteArray& encoded, const QString& format,
                          const SourceMetadata& metadata);

}  // namespace tessavo
