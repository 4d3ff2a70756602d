#pragma once

#include <QImage>
#include <QSize>

namespace tessavo {

// Lanczos-3 resample to exactly `size`, done in premultiplied alpha so transparent edges
// get no dark fringe. Any input format; returns ARGB32 (RGB32 when the input is opaque
// RGB32). Throws Error for an empty target size. A picture handed over by move is
// converted in place rather than copied.
QImage resize_lanczos(QImage image, QSize size);

// While one lives, the resizes of the calling thread may share their work with one more
// thread each (`threads` 2), or not (1, as without one). For the preview's worker, which
// has the cores to itself while the user waits; a batch already keeps each core busy with
// a file of its own. The result is the same to the bit either way.
class ResizeThreads {
public:
    explicit ResizeThreads(int threads);
    ~ResizeThreads();
    ResizeThreads(const ResizeThreads&) = delete;
    ResizeThreads& operator=(const ResizeThreads&) = delete;

private:
    int previous_;
};

// The memory resize_lanczos takes from `from` to `to` besides the source, on the calling
// thread as its ResizeThreads stand: the result and the intermediates between its two passes.
qint64 resize_working_bytes(QSize from, QSize to);

// The largest size with the aspect ratio of `source` that fits in `box`, never larger than
// `source`; the short side is rounded to the nearest pixel and is at least 1.
QSize fit_within(QSize source, QSize box);

}  // namespace tessavo
