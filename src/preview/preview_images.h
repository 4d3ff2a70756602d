#pragma once
// The pictures of the preview, made as cheaply as an unchanged result allows.
//
// What a canvas shows at its own pixel size is exact: the processed image that a
// conversion would write. What is shrunk to fit a canvas is resampled once, straight from
// the source to the size shown, instead of first making a full-size processed image that
// the window never shows. A large source is resampled once per load into a display copy
// that covers the canvases, and every shrunk picture is made from that copy; its exact
// 1:1 processed image is made off the window thread and handed back when ready.
//
// Window thread only, except the work it starts itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include "engine/options.h"

namespace tessavo {

// The size that process_image gives an image of size `origin` with `options`; throws the
// Error that process_image would throw for them.
QSize processed_size(QSize origin, const ConvertOptions& options);

// Above this many pixels a source counts as large (a full pass over it takes a noticeable
// fraction of a second).
inline constexpr qint64 LARGE_SOURCE_PIXELS = 2'000'000;

class PreviewImages : public QObject {
public:
    explicit PreviewImages(QObject* parent = nullptr);
    ~PreviewImages() override;

    // Makes `origin` the source that the pictures below are made of; forgets the copies of
    // another one and drops its pending exact result. Cheap for the source already in use.
    void use(const QImage& origin);

    bool is_large() const;

    // The source resampled to `size`, which lies within `cover` (the largest picture box of
    // the canvases; the display copy of a large source is made to cover it). The source
    // itself when `size` is its own size; otherwise a resample of the source, or of the
    // display copy of a large one. Recent results are kept, as every redraw asks again.
    QImage resampled(QSize size, QSize cover);

    // Starts making process_image(source, options) off the window thread. `ready` runs on
    // the window thread with the result, unless `cancel` or another request comes first.
    // The work starts once the window thread is idle again, so a burst of requests made in
    // one go costs only the last one.
    void request_exact(const ConvertOptions& options, std::function<void(const QImage&)> ready);
    // Drops the pending exact result, if any.
    void cancel();
    bool exact_pending() const { return exact_pending_; }

    // For tests: where "large" begins.
    void set_large_source_pixels(qint64 pixels) { large_pixels_ = pixels; }

private:
    QImage display_copy(QSize cover);

    QImage origin_;
    QImage copy_;  // a large source resampled once to cover the picture boxes
    struct Kept {
        QSize size;
        QImage image;
    };
    std::vector<Kept> kept_;  // most recent last
    qint64 large_pixels_ = LARGE_SOURCE_PIXELS;

    std::atomic<std::uint64_t> generation_{0};
    bool exact_pending_ = false;
    QThreadPool pool_;
};

}  // namespace tessavo
