#include "engine/process_image.h"

#include <algorithm>
#include <cmath>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/resize.h"

namespace tessavo {

namespace {
QSize target_box(const ConvertOptions& options) {
    const QSize box(options.resize_w, options.resize_h);
    if (box.width() <= 0 || box.height() <= 0)
        throw Error(Failure::InvalidTargetSize,
                    {QString::number(box.width()), QString::number(box.height())});
    return box;
}
}  // namespace

QImage process_image(QImage image, const ConvertOptions& options) {
    const QSize target = resize_step_size(image.size(), options);
    if (target == image.size()) return image;  // implicitly shared; nobody writes to it
    check_target_size(target);
    return resize_lanczos(std::move(image), target);
}

QSize resize_step_size(QSize source, const ConvertOptions& options) {
    const QSize box = target_box(options);
    return options.keep_ratio ? fit_within(source, box) : box;
}

int whole_pixels(double length) {
    // Drawing programs write sizes through single-precision floats, so a 16 px document
    // may say 16.000004: a hundredth of a pixel is far above that error and far below
    // anything a designer means.
    constexpr double kTolerance = 0.01;
    const double nearest = std::round(length);
    const double whole = std::abs(length - nearest) <= kTolerance ? nearest : std::ceil(length);
    return int(std::clamp(whole, 1.0, double(UNBOUNDED_SIDE)));
}

QSize vector_output_size(QSizeF document, const ConvertOptions& options) {
    const QSize box = target_box(options);
    if (!options.keep_ratio) return box;
    if (box.width() == UNBOUNDED_SIDE && box.height() == UNBOUNDED_SIDE)
        return {whole_pixels(document.width()), whole_pixels(document.height())};
    // The side that limits the fit takes the box's length exactly; the other covers the
    // drawing, as rsvg-convert's keep-aspect sizing does.
    const double across = box.width() / document.width();
    const double down = box.height() / document.height();
    if (across <= down)
        return {box.width(), std::min(whole_pixels(document.height() * across), box.height())};
    return {std::min(whole_pixels(document.width() * down), box.width()), box.height()};
}

}  // namespace tessavo
