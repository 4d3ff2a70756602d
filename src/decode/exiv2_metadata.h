#pragma once
// What the exiv2 module (exiv2_metadata.cpp) offers the decode helper, which loads it with
// dlopen and finds this table by the name below.

#include <QByteArray>
#include <QSize>
#include <QString>

namespace tessavo {

struct Exiv2Metadata {
    // The EXIF and XMP of the file named by `path` (its name's bytes) made true of an output
    // in `format` of `output_size` (see read_metadata), left empty for a kind of file exiv2
    // does not read for us. False when the file cannot be opened.
    bool (*read_file)(const QByteArray& path, const QString& format, QSize output_size,
                      QByteArray& exif, QByteArray& xmp);
    // The same from a HEIF or JPEG XL file's Exif item and XMP packet, read by their libraries.
    void (*from_items)(const QByteArray& exif_item, const QByteArray& stored_xmp,
                       const QString& format, QSize output_size, QByteArray& exif, QByteArray& xmp);
    // See forget_xmp_namespaces in source_metadata.h.
    void (*forget_xmp_namespaces)();
};

}  // namespace tessavo

extern "C" const tessavo::Exiv2Metadata* tessavo_exiv2_metadata();
