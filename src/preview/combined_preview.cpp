/*
 * Each request lists the folder's files, takes their decoded pictures from the kept set or decodes
 * them, then combines, encodes and decodes back on the worker of LatestOutput. The kept set is
 * shared between the two threads under a lock, and an epoch number ties it to the time of the
 * request.
 */
#include "preview/combined_preview.h"

#include "jobs/combine_icon.h"

namespace tessavo {

void CombinedPreview::cancel() {
    output_.cancel();
}

void CombinedPreview::forget() {
    output_.cancel();
    // The epoch rises before the set is cleared: a decode still running then either stored its
    // pictures already, and they are cleared here, or finds the new epoch and stores nothing.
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
    // Decoded without the lock, so that forget does not wait for it.
    std::vector<CombineSource> decoded = decode_raster_sources(files);
    const std::lock_guard lock(lock_);
    if (kept_for == kept_epoch_.load()) kept_ = Kept{kept_for, files, decoded};
    return decoded;
}

void CombinedPreview::request(const QString& folder, const QString& output, const QString& format,
                              const ConvertOptions& options, QSize box, QSize cover,
                              std::function<void(const OutputPreview&)> ready) {
    output_.request(
        [this, kept_for = kept_epoch_.load(), folder, output, format, options, box,
         cover](const LatestOutput::Current&) {
            const QStringList files = combine_source_files({folder}, output);
            QStringList report;
            return preview_written(
                combined_icon_bytes(rasters(files, kept_for), files, format, options, report),
                format, box, cover);
        },
        std::move(ready));
}

}  // namespace tessavo
