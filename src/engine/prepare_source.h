#pragma once
// What a conversion takes from its source file: the picture ready for the encoder, and
// what a vector source or the source's metadata add to it. This is what the decode helper
// hands back to the converter, so everything here must be plain data.

#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/options.h"

namespace tessavo {

struct PreparedSource {
    // The source opened by the conversion rule and put through the resize step.
    QImage image;
    // A vector source drawn at each icon entry's own size, ascending (ICO, CUR and ICNS
    // outputs); empty for raster sources, whose entries are resampled from `image`.
    std::vector<QImage> icon_entries;
    // With keep_metadata, for outputs that carry it: the source's EXIF block (TIFF-structured,
    // orientation reset to 1) and XMP packet, each empty when the source has none.
    QByteArray exif;
    QByteArray xmp;
};

// Opens `path` for conversion to `format` and applies the resize step of `options`.
// Throws Error naming the file on failure. Parses the file's bytes: call it only where
// untrusted input may be parsed (the decode helper, tests, fuzzing).
PreparedSource prepare_source(const QString& path, const QString& format,
                              const ConvertOptions& options);

// The same, with the file read through `path`, another path to the file `name` (the decode
// helper's /proc/self/fd/N for a name that is not UTF-8), whose kind `name` tells.
PreparedSource prepare_source(const QString& name, const QString& path, const QString& format,
                              const ConvertOptions& options);

}  // namespace tessavo
