#pragma once

#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/options.h"
#include "engine/prepare_source.h"

namespace tessavo {

// The encoder dispatch: the bytes of `image` in the output format `format` (any letter
// case of an OUTPUT_FORMATS name). `icon_entries` are a vector source's pictures drawn at
// the sizes of icon entries (PreparedSource::icon_entries), used by ICO, CUR and ICNS.
// Throws Error on an unknown format or an encoder error.
QByteArray encode_image(const QImage& image, const QString& format, const ConvertOptions& options,
                        const std::vector<QImage>& icon_entries = {});

// The bytes of a prepared source: its image with its icon entries, and its EXIF and XMP
// written in where it has them.
QByteArray encode_prepared(const PreparedSource& source, const QString& format,
                           const ConvertOptions& options);

}  // namespace tessavo
