#include "engine/process_image.h"

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/resize.h"

namespace tessavo {

QImage process_image(const QImage& image, const ConvertOptions& options) {
    const QSize box(options.resize_w, options.resize_h);
    if (box.width() <= 0 || box.height() <= 0)
        throw Error(QStringLiteral("invalid target size %1x%2").arg(box.width()).arg(box.height()));
    const QSize target = options.keep_ratio ? fit_within(image.size(), box) : box;
    if (target == image.size()) return image;  // implicitly shared; nobody writes to it
    check_image_size(target, QStringLiteral("target size"));
    return resize_lanczos(image, target);
}

}  // namespace tessavo
