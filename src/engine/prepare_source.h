#pragma once
// What a conversion takes from its source file: the picture ready for the encoder, and
// what a vector source or the source's metadata add to it. This is what the decode helper
// hands back to the converter, so everything here must be plain data.

#include <memory>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/metadata.h"
#include "engine/options.h"

namespace tessavo {

struct PreparedSource {
    // The source opened by the conversion rule and put through the resize step.
    QImage image;
    // A vector source drawn at each icon entry's own size, ascending (ICO, CUR and ICNS
    // outputs); a raster source resampled from itself at each, when the entry sizes are
    // chosen. Empty for the default ladder of a raster source, resampled from `image`.
    std::vector<QImage> icon_entries;
    // With keep_metadata, for outputs that carry it: the source's EXIF and XMP, made true of
    // the output and laid out for its format by the decode helper (prepare_for_output).
    OutputMetadata metadata;
    // Set by the converter's decode client: the file's share of the decode memory budget,
    // which counts the encoder's work too, so it is kept until this is let go of.
    std::shared_ptr<const void> memory_hold;
};

// Opens `path` for conversion to `format` and applies the resize step of `options`; no
// metadata (prepare_for_output adds it).
// Throws Error naming the file on failure. Parses the file's bytes: call it only where
// untrusted input may be parsed (the decode helper, tests, fuzzing).
PreparedSource prepare_source(const QString& path, const QString& format,
                              const ConvertOptions& options);

// The two steps of prepare_source for a raster source. First the options its decode reads:
// `options` when a JPEG may be decoded reduced for them, or none (the entry sizes chosen
// may be larger than the resize step's box). Then, for the picture open_for_conversion
// gave with those, the resize step and the icon entries; no metadata.
const ConvertOptions* decode_shrink_for(const QString& format, const ConvertOptions& options);
PreparedSource prepare_opened(QImage opened, const QString& format, const ConvertOptions& options);

// The most memory the conversion of a picture of `picture` size holds at once, counted
// from the decoder to the written output: decoding (the picture in 32-bit pixels and
// `decoder_bytes`, see check_image_size), resizing (the source, the result and the
// resize's intermediate), then handing the result over (its copy in the helper, the shared
// memory it travels in, and in the converter an encoder's copy in another layout and the
// encoded bytes, at most the picture's size each).
qint64 conversion_working_set(QSize picture, qint64 decoder_bytes, const ConvertOptions& options);

// The same, with the file read through `path`, another path to the file `name` (the decode
// helper's /proc/self/fd/N for a name that is not UTF-8), whose kind `name` tells.
PreparedSource prepare_source(const QString& name, const QString& path, const QString& format,
                              const ConvertOptions& options);

}  // namespace tessavo
