#pragma once

#include <optional>

#include <QImage>
#include <QString>

namespace tessavo {

// Decodes a 16-bit RGB PNG of `width` x `height` (as its header says) that has a transparent
// colour: ARGB32, with the file's gamma or profile as its colour space, as Qt's reader gives
// other 16-bit files. Returns nothing when the file has no valid colour key, or is too large
// for its size to be read whole: Qt's reader then reads it. Throws Error naming the file when
// it does not decode or is larger than the decode limit.
std::optional<QImage> load_png_deep_colour_key(const QString& path, quint32 width, quint32 height);

}  // namespace tessavo
