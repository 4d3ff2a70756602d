#pragma once
// The JPEG reader for photos: colour files (YCbCr or RGB) decoded by libjpeg straight into
// 32-bit pixels, where Qt's reader decodes into 24-bit rows and widens each row afterwards.
// Grey and CMYK files are left to Qt's reader.

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessavo {

// Decodes the JPEG at `path` as Qt's reader would, without its EXIF orientation: RGB32, the
// ICC profile as the image's colour space, the resolution from the JFIF header. With `half`,
// decodes at half the size (rounded up) with libjpeg's reduced transform. Returns nothing when
// `head` (the file's first bytes) is not a JPEG signature or the file is not a colour one. Throws
// Error naming the file for a damaged or truncated file.
std::optional<QImage> load_jpeg(const QString& path, const QByteArray& head, bool half = false);

// The same from the file's bytes, already read; `path` names it in errors.
std::optional<QImage> load_jpeg_bytes(const QByteArray& bytes, const QString& path,
                                      bool half = false);

}  // namespace tessavo
