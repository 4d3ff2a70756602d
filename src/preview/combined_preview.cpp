#include "preview/combined_preview.h"

#include <cstdio>
#include <exception>

#include <QMetaObject>

#include "jobs/combine_icon.h"
#include "preview/preview_images.h"

namespace tessavo {

CombinedPreview::CombinedPreview() {
    pool_.setMaxThreadCount(1);
}

CombinedPreview::~CombinedPreview() {
    cancel();
    pool_.clear();
    pool_.waitForDone();
}

void CombinedPreview::cancel() {
    ++generation_;
    pending_ = false;
}

void CombinedPreview::forget() {
    cancel();
    ++kept_epoch_;
    const std::lock_guard lock(lock_);
    kept_.reset();
}

std::vector<CombineSource> CombinedPreview::rasters(const QStringList& files,
                                                    std::uint64_t kept_for) {
    {
        const std::lock_guard lock(lock_);
        if (kept_ && kept_->epoch == kept_for && kept_->files == files) return kept_->rasters;
    }
    ++decodes_;
    std::vector<CombineSource> decoded = decode_raster_sources(files);
    const std::lock_guard lock(lock_);
    if (kept_for == kept_epoch_.load()) kept_ = Kept{kept_for, files, decoded};
    return decoded;
}

void CombinedPreview::request(const QString& folder, const QString& output, const QString& format,
                              const ConvertOptions& options, QSize box, QSize cover,
                              std::function<void(const OutputPreview&)> ready) {
    const std::uint64_t generation = ++generation_;
    pending_ = true;
    // Deliveries go through this object's event queue: once it is gone, none arrive.
    const auto deliver = [this, generation, ready = std::move(ready)](const OutputPreview& made) {
        if (generation != generation_.load()) return;
        pending_ = false;
        if (!made.picture.isNull()) ready(made);
    };
    const auto work = [this, generation, kept_for = kept_epoch_.load(), folder, output, format,
                       options, box, cover, deliver] {
        if (generation != generation_.load()) return;  // superseded before it started
        const PreviewWorkScope running;
        OutputPreview made;
        try {
            const QStringList files = combine_source_files({folder}, output);
            QStringList report;
            made = preview_written(
                combined_icon_bytes(rasters(files, kept_for), files, format, options, report),
                format, box, cover);
        } catch (const std::exception& failure) {
            // The stand-in stays on the canvas.
            std::fprintf(stderr, "tessavo: preview: %s\n", failure.what());
        }
        QMetaObject::invokeMethod(
            this, [deliver, made] { deliver(made); }, Qt::QueuedConnection);
    };
    // Started once the window thread is idle again: a burst of requests costs the last one.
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
