#include "engine/image_limits.h"

#include "engine/errors.h"

namespace tessavo {

void check_image_size(const QSize& size, const QString& path) {
    if (size.width() <= 0 || size.height() <= 0)
        throw Error(QStringLiteral("%1: the image has no pixels (%2x%3)")
                        .arg(path).arg(size.width()).arg(size.height()));
    if (qint64(size.width()) * size.height() * 4 > MAX_IMAGE_BYTES)
        throw Error(QStringLiteral("%1: the image is too large (%2x%3, more than %4 MiB decoded)")
                        .arg(path).arg(size.width()).arg(size.height()).arg(MAX_IMAGE_BYTES >> 20));
}

}  // namespace tessavo
