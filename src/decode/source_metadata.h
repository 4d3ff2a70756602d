#pragma once
// Reading a source's EXIF and XMP, and laying them out for an output's format: done in the
// decode helper only, where untrusted bytes may be parsed. The converter places the result
// (embed_metadata) without parsing it.

#include <QByteArray>
#include <QSize>
#include <QString>

#include "engine/metadata.h"
#include "engine/options.h"
#include "engine/prepare_source.h"

namespace tessavo {

struct SourceMetadata {
    QByteArray exif;  // TIFF-structured, little-endian, as after "Exif\0\0" in a JPEG
    QByteArray xmp;   // the XMP packet
};

// The EXIF and XMP of the file at `path`, made true of an output in `format` whose picture
// is `output_size`: the orientation reset to 1 (the pixels are turned upright when decoded),
// the pixel dimensions rewritten, and what describes the source's own pixels dropped
// (thumbnail, image structure, colour profile). Only what the file itself holds: nothing
// about the file as a file (its name, folder, size). Empty for a kind of file that holds
// neither. Throws Error naming the file when they cannot be read.
SourceMetadata read_metadata(const QString& path, const QString& format, QSize output_size);

// `metadata` laid out for an output in `format` (see OutputMetadata). Throws Error naming
// `path` and saying why when the format cannot hold it.
OutputMetadata lay_out_metadata(const SourceMetadata& metadata, const QString& format,
                                const QString& path);

// prepare_source, and with keep_metadata for a format that carries it, the source's
// metadata laid out for it. `name` is another path to the file (see prepare_source).
PreparedSource prepare_for_output(const QString& name, const QString& path, const QString& format,
                                  const ConvertOptions& options);
PreparedSource prepare_for_output(const QString& path, const QString& format,
                                  const ConvertOptions& options);

// Makes read_metadata refuse in this process from now on. The window and the converter
// call it (through start_decode_zygote) once their zygote is forked: they carry the parser
// only because their helpers are forked from them, and must never run it on a source.
void refuse_reading_metadata_here();

// The XMP toolkit registers every namespace it meets for the life of the process, and each
// registration costs more as the registry grows: a process reused for many files with many
// namespaces each would slow down file after file. Called after each file.
void forget_xmp_namespaces();

}  // namespace tessavo
