#pragma once
// The PNG reader for the common case, photos and screenshots: 8-bit RGB, RGBA and grey with
// alpha, not interlaced, in sRGB or with an ICC profile. The image data is inflated in one
// call (libdeflate) and unfiltered here, into a single buffer that becomes the image.

#include <optional>

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>

namespace tessavo {

// Decodes the PNG at `path` as Qt's reader would: RGB32 when opaque, ARGB32 with alpha or a
// transparent colour, the ICC profile as the image's colour space, the resolution from pHYs.
// Returns nothing when `head` (the file's first bytes) is not a PNG signature or when the
// file uses what this reader leaves to Qt's (palette, grey, 16 bits, interlace, gamma).
// Throws Error naming the file for a damaged or truncated file and for a declared size past
// the decode limit, before allocating for it.
std::optional<QImage> load_png(const QString& path, const QByteArray& head);

// The same from `file`, open for reading at its start (a file, or its bytes already read);
// `path` names it in errors.
std::optional<QImage> load_png(QIODevice& file, const QString& path);

}  // namespace tessavo
