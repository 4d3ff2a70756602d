#pragma once

#include <QSize>
#include <QString>

namespace tessavo {

// Largest decoded image we accept, in bytes at 4 bytes a pixel. Qt's own 128 MiB default
// refuses a 50-megapixel photo; past 1 GiB a hostile header could exhaust memory.
inline constexpr qint64 MAX_IMAGE_BYTES = qint64(1) << 30;

// Throws Error naming `path` when `size` is empty or larger than MAX_IMAGE_BYTES allows.
void check_image_size(const QSize& size, const QString& path);

}  // namespace tessavo
