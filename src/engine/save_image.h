#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/options.h"

namespace tessavo {

// The encoder dispatch: the bytes of `image` in the output format `format` (any letter
// case of an OUTPUT_FORMATS name). Throws Error on an unknown format or an encoder error.
QByteArray encode_image(const QImage& image, const QString& format, const ConvertOptions& options);

// Encodes and writes atomically to `save_path`. Throws Error naming the path on failure.
void _save_image(const QImage& image, const QString& save_path, const QString& format,
                 const ConvertOptions& options);

}  // namespace tessavo
