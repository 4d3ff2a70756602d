#pragma once
// Mode conversions that the writers share.

#include <QImage>

namespace tessavo {

// Non-premultiplied ARGB32 without an embedded colour profile.
QImage to_untagged_rgba(const QImage& image);

// Composites onto white and drops alpha (RGB32): what JPG, BMP and XBM show for
// transparent pixels, instead of whatever colour happens to lie under them.
QImage flatten_onto_white(const QImage& image);

}  // namespace tessavo
