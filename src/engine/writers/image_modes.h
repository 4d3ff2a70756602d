#pragma once
// Mode conversions and checks that the writers share.

#include <QImage>

namespace tessavo {

// Non-premultiplied ARGB32 without an embedded colour profile.
QImage to_untagged_rgba(const QImage& image);

// Composites onto white and drops alpha (RGB32): what JPG, BMP and XBM show for
// transparent pixels, instead of whatever colour happens to lie under them.
QImage flatten_onto_white(const QImage& image);

// True when every pixel is opaque; false for an alpha format other than (premultiplied)
// ARGB32, which is not looked into. A decoded photo arrives as ARGB32 with alpha 255
// everywhere: knowing it spares a premultiplied copy, or an encoder's alpha plane.
bool is_opaque(const QImage& image);

// Throws Error naming the format and its limit when a side of `image` exceeds `limit`: the
// encoders themselves report only "Unknown error" or a bare code past it.
void check_side_limit(const QImage& image, int limit, const char* format);

}  // namespace tessavo
