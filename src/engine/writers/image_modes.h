#pragma once
// Mode conversions and checks that the writers share.

#include <QImage>

namespace tessavo {

// Non-premultiplied ARGB32 without an embedded colour profile.
QImage to_untagged_rgba(const QImage& image);

// The fewest channels that hold every pixel of an image exactly, for the lossless writers.
enum class Channels { Grey, GreyAlpha, Rgb, Rgba };

// The samples a pixel of `channels` takes.
int samples_of(Channels channels);

// One pass over ARGB32 pixels (`argb32` must be in that format); an image whose format has
// no alpha channel skips the alpha test.
Channels channels_needed(const QImage& argb32, bool may_have_alpha);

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
