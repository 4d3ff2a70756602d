#pragma once
// Our own decoding of the icon entry kinds that Qt's readers hand back premultiplied, which
// loses the colour of every translucent pixel: 32-bit BMP entries of ICO and CUR files, and
// the RGB blocks of ICNS files with their masks. Taking an icon apart must give back the
// very pixels that were put in. Parses source bytes: call it only where untrusted input may
// be parsed (the decode helper, tests).

#include <optional>

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace tessavo {

// Entry `index` of an ICO or CUR file as straight ARGB32, when it is a 32-bit BMP with some
// alpha; nothing for any other kind (PNG, fewer bits, alpha all zero, which leaves the
// transparency to the AND mask), or when its bytes do not add up: Qt's reader then decides.
// Throws Error when the picture is too large (check_image_size).
std::optional<QImage> read_ico_bmp32_entry(const QString& path, int index);

// The ICNS RGB block `type` (is32, il32, ih32, it32) with the alpha of its mask block as
// straight ARGB32; nothing for another type, a missing mask or data that does not add up.
std::optional<QImage> read_icns_rgb_entry(const QString& path, QByteArrayView type);

}  // namespace tessavo
