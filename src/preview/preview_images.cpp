#include "preview/preview_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <QMetaObject>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/process_image.h"
#include "engine/resize.h"

namespace tessavo {

namespace {
constexpr size_t KEPT_PICTURES = 4;

// The smallest size with the aspect ratio of `source` that covers `box` in both
// directions, never larger than `source`.
QSize covering(QSize source, QSize box) {
    const double scale = std::min(1.0, std::max(double(box.width()) / source.width(),
                                                double(box.height()) / source.height()));
    return {std::clamp(int(std::ceil(source.width() * scale)), 1, source.width()),
            std::clamp(int(std::ceil(source.height() * scale)), 1, source.height())};
}
}  // namespace

QSize processed_size(QSize origin, const ConvertOptions& options) {
    // The same checks, in the same order, as process_image.
    const QSize box(options.resize_w, options.resize_h);
    if (box.width() <= 0 || box.height() <= 0)
        throw Error(QStringLiteral("invalid target size %1x%2").arg(box.width()).arg(box.height()));
    const QSize target = options.keep_ratio ? fit_within(origin, box) : box;
    if (target != origin) check_image_size(target, QStringLiteral("target size"));
    return target;
}

PreviewImages::PreviewImages(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
}

PreviewImages::~PreviewImages() {
    cancel();
    pool_.clear();
    pool_.waitForDone();
}

void PreviewImages::use(const QImage& origin) {
    if (origin.cacheKey() == origin_.cacheKey() && !origin.isNull()) return;
    cancel();
    origin_ = origin;
    copy_ = QImage();
    kept_.clear();
}

bool PreviewImages::is_large() const {
    return qint64(origin_.width()) * origin_.height() > large_pixels_;
}

QImage PreviewImages::display_copy(QSize cover) {
    if (!is_large()) return origin_;
    const QSize wanted = covering(origin_.size(), cover);
    if (wanted == origin_.size()) return origin_;
    if (copy_.isNull() || copy_.width() < wanted.width() || copy_.height() < wanted.height()) {
        copy_ = resize_lanczos(origin_, wanted);
        kept_.clear();  // made of the smaller copy
    }
    return copy_;
}

QImage PreviewImages::resampled(QSize size, QSize cover) {
    if (size == origin_.size()) return origin_;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size != size) continue;
        Kept found = *it;
        kept_.erase(it);
        kept_.push_back(found);
        return found.image;
    }
    const QImage from = display_copy(cover);
    QImage image = size == from.size() ? from : resize_lanczos(from, size);
    if (kept_.size() == KEPT_PICTURES) kept_.erase(kept_.begin());
    kept_.push_back({size, image});
    return image;
}

void PreviewImages::cancel() {
    ++generation_;
    exact_pending_ = false;
}

void PreviewImages::request_exact(const ConvertOptions& options,
                                  std::function<void(const QImage&)> ready) {
    const std::uint64_t generation = ++generation_;
    exact_pending_ = true;
    const QImage origin = origin_;
    // Deliveries go through this object's event queue: once it is gone, none arrive.
    const auto deliver = [this, generation, ready = std::move(ready)](const QImage& exact) {
        if (generation != generation_.load()) return;
        exact_pending_ = false;
        if (!exact.isNull()) ready(exact);
    };
    const auto work = [this, generation, origin, options, deliver] {
        if (generation != generation_.load()) return;  // superseded before it started
        QImage exact;
        try {
            exact = process_image(origin, options);
        } catch (const std::exception& failure) {
            // The stand-in stays on the canvas.
            std::fprintf(stderr, "tessavo: preview: %s\n", failure.what());
        }
        QMetaObject::invokeMethod(
            this, [deliver, exact] { deliver(exact); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        this,
        [this, generation, work] {
            if (generation != generation_.load()) return;
            pool_.clear();
            pool_.start(work);
        },
        Qt::QueuedConnection);
}

}  // namespace tessavo
