#include "engine/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QColorSpace>

#include "engine/errors.h"
#include "engine/resize_passes.h"
#include "engine/writers/image_modes.h"

// A separable Lanczos-3 resampler. Qt's SmoothTransformation is a box/bilinear filter that
// aliases when shrinking a lot, so we do our own: weights are computed once per output
// column/row in 16-bit fixed point, the kernel is widened by the scale factor when shrinking,
// pixels are filtered premultiplied so that colour under transparent pixels cannot bleed
// into the edges, and the image between the two passes keeps 16 bits a channel
// (resize_passes.h).

namespace tessavo {
namespace {

constexpr double kSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    return (x > -kSupport && x < kSupport) ? sinc(x) * sinc(x / kSupport) : 0.0;
}

// Each output's weights are made to sum to exactly one, so flat colour stays exact.
LanczosKernel make_kernel(int in_size, int out_size) {
    const double scale = double(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    LanczosKernel k;
    k.in_size = in_size;
    k.out_size = out_size;
    k.taps = std::min(int(std::ceil(support)) * 2 + 1, in_size);
    k.first.resize(size_t(out_size));
    k.weights.assign(size_t(out_size) * size_t(k.taps), 0);
    std::vector<double> w(size_t(k.taps));
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::clamp(int(centre - support + 0.5), 0, in_size - 1);
        const int hi = std::min({in_size, int(centre + support + 0.5), lo + k.taps});
        double total = 0.0;
        for (int j = lo; j < hi; ++j) {
            w[size_t(j - lo)] = lanczos3((j + 0.5 - centre) / filter_scale);
            total += w[size_t(j - lo)];
        }
        // Every window is read as `taps` pixels from `first`, so near the far border the
        // window starts earlier, with zero weights in front.
        const int first = std::min(lo, in_size - k.taps);
        k.first[size_t(i)] = first;
        int16_t* out = &k.weights[size_t(i) * size_t(k.taps)];
        int sum = 0, largest = lo;
        for (int j = lo; j < hi; ++j) {
            const double normalised = total != 0.0 ? w[size_t(j - lo)] / total : 0.0;
            out[j - first] = int16_t(std::lround(normalised * (1 << kWeightBits)));
            sum += out[j - first];
            if (w[size_t(j - lo)] > w[size_t(largest - lo)]) largest = j;
        }
        // The rounding left over goes to the centre tap, where it changes the shape least.
        if (total != 0.0)
            out[largest - first] = int16_t(out[largest - first] + (1 << kWeightBits) - sum);
    }
    return k;
}

// The icon ladder and a folder of same-sized photos ask for the same few scales again and
// again: the last kernels made on this thread are kept.
std::shared_ptr<const LanczosKernel> cached_kernel(int in_size, int out_size) {
    constexpr size_t kKept = 16;
    thread_local std::vector<std::shared_ptr<const LanczosKernel>> recent;
    for (size_t i = 0; i < recent.size(); ++i) {
        if (recent[i]->in_size == in_size && recent[i]->out_size == out_size) {
            std::rotate(recent.begin(), recent.begin() + ptrdiff_t(i),
                        recent.begin() + ptrdiff_t(i) + 1);
            return recent.front();
        }
    }
    if (recent.size() == kKept) recent.pop_back();
    recent.insert(recent.begin(),
                  std::make_shared<const LanczosKernel>(make_kernel(in_size, out_size)));
    return recent.front();
}

// The outputs [from, to) of `k`, as a kernel of their own.
LanczosKernel kernel_rows(const LanczosKernel& k, int from, int to) {
    LanczosKernel part;
    part.in_size = k.in_size;
    part.out_size = to - from;
    part.taps = k.taps;
    part.first.assign(k.first.begin() + from, k.first.begin() + to);
    part.weights.assign(k.weights.begin() + ptrdiff_t(from) * k.taps,
                        k.weights.begin() + ptrdiff_t(to) * k.taps);
    return part;
}

// Premultiplies an ARGB32 picture that nobody else holds in its own memory, a band of rows
// at a time through Qt's conversion. Qt converts in place only the memory it allocated
// itself, not a decoder's (our PNG reader's), and a full copy of the largest pictures would
// double what the resize needs. False when the picture is shared or of another format.
bool premultiply_in_place(QImage& image) {
    if (image.format() != QImage::Format_ARGB32 || !image.isDetached()) return false;
    uchar* const bits = image.bits();  // no copy: nobody else holds it
    const qsizetype stride = image.bytesPerLine();
    const int band = int(std::clamp<qsizetype>((1 << 20) / stride, 1, image.height()));
    for (int top = 0; top < image.height(); top += band) {
        const int rows = std::min(band, image.height() - top);
        uchar* const first = bits + top * stride;
        const QImage done = QImage(first, image.width(), rows, stride, QImage::Format_ARGB32)
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (done.isNull()) throw Error(Failure::OutOfMemoryResizing);
        for (int y = 0; y < rows; ++y)
            std::memcpy(first + y * stride, done.constScanLine(y), size_t(image.width()) * 4);
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

// How the two passes are ordered, and the intermediate between them.
struct PassPlan {
    bool rows_first;
    int band;  // output rows made per round, columns first
    QSize mid;
};

PassPlan plan_passes(QSize from, QSize to) {
    // The vertical pass runs over whole rows and vectorises well, so it goes first unless
    // shrinking the width first saves much more work.
    const bool rows_first =
        qint64(to.width()) * from.height() < qint64(from.width()) * to.height() / 2;
    // Columns first, the output is made in bands of rows, each through an intermediate of
    // about a megabyte that the second pass reads while it is still in the cache; a whole
    // intermediate would be tens of megabytes for a large photo, written out to memory and
    // read back.
    const int band = rows_first
                         ? from.height()
                         : std::clamp(int((1 << 20) / (qint64(from.width()) * 8)), 8, to.height());
    return {rows_first, band,
            rows_first ? QSize(to.width(), from.height()) : QSize(from.width(), band)};
}

thread_local int resize_threads = 1;

// Below this many source and output pixels a second thread costs more to start than it
// saves.
constexpr qint64 kPixelsWorthAThread = 1 << 18;

// The threads that share a resize from `from` to `to` on the calling thread.
int resize_parts(QSize from, QSize to) {
    return qint64(from.width()) * from.height() + qint64(to.width()) * to.height() >=
                   kPixelsWorthAThread
               ? std::min(resize_threads, to.height())
               : 1;
}

// Rows first, the threads fill one whole intermediate; columns first, each has a band of its
// own.
int mid_stores_for(const PassPlan& plan, int parts) {
    return plan.rows_first ? 1 : parts;
}

// Runs `part(i, parts)` for i in [0, parts), the first on this thread and the others on
// threads of their own, and rethrows the first failure once all have ended.
template <typename Part>
void run_parts(int parts, const Part& part) {
    if (parts <= 1) return part(0, 1);
    std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
    std::vector<std::thread> others;
    const auto guarded = [&](int i) {
        try {
            part(i, parts);
        } catch (...) {
            failures[size_t(i)] = std::current_exception();
        }
    };
    try {
        for (int i = 1; i < parts; ++i) others.emplace_back(guarded, i);
    } catch (const std::system_error&) {
        // No thread to be had: this one does the rest.
        for (int i = int(others.size()) + 1; i < parts; ++i) guarded(i);
    }
    guarded(0);
    for (std::thread& other : others) other.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// The part `i` of `parts` of [0, count), as even as can be.
std::pair<int, int> share(int count, int i, int parts) {
    return {int(qint64(count) * i / parts), int(qint64(count) * (i + 1) / parts)};
}

}  // namespace

ResizeThreads::ResizeThreads(int threads) : previous_(resize_threads) {
    resize_threads = std::clamp(threads, 1, 2);
}
ResizeThreads::~ResizeThreads() {
    resize_threads = previous_;
}

qint64 resize_working_bytes(QSize from, QSize to) {
    const PassPlan plan = plan_passes(from, to);
    return qint64(to.width()) * to.height() * 4 + qint64(plan.mid.width()) * plan.mid.height() * 8 *
                                                      mid_stores_for(plan, resize_parts(from, to));
}

QImage resize_lanczos(QImage image, QSize size) {
    if (size.width() <= 0 || size.height() <= 0)
        throw Error(Failure::CannotResizeTo,
                    {QString::number(size.width()), QString::number(size.height())});
    if (image.isNull()) throw Error(Failure::CannotResizeEmpty);

    const bool opaque = is_opaque(image);
    const QImage::Format work_format =
        opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // Opaque 32-bit pixels are already what the passes read. Otherwise the picture is
    // converted in place where nobody else holds it.
    if (!(opaque && image.depth() == 32 && image.format() != QImage::Format_RGBA8888 &&
          image.format() != QImage::Format_RGBX8888) &&
        (opaque || !premultiply_in_place(image)))
        image.convertTo(work_format);
    const QImage& src = image;
    if (src.isNull()) throw Error(Failure::OutOfMemoryResizing);
    if (src.size() == size) {
        if (!opaque) image.convertTo(QImage::Format_ARGB32);
        return image;
    }

    const PassPlan plan = plan_passes(src.size(), size);
    const bool rows_first = plan.rows_first;
    const int band = plan.band;
    const auto across = cached_kernel(src.width(), size.width());
    const auto down = cached_kernel(src.height(), size.height());
    const QSize mid_size = plan.mid;
    // Each thread works on whole output rows of its own (and, rows first, on whole rows
    // of the intermediate): every value is the same sum over the same taps as on one thread.
    const int parts = resize_parts(src.size(), size);
    const size_t mid_values = size_t(mid_size.width()) * size_t(mid_size.height()) * 4;
    const int mid_stores = mid_stores_for(plan, parts);
    const std::unique_ptr<int16_t[]> mid_store(new (std::nothrow)
                                                   int16_t[mid_values * size_t(mid_stores)]);
    QImage out(size, work_format);
    if (!mid_store || out.isNull()) throw Error(Failure::OutOfMemoryResizing);
    const PixelRows<const uint8_t> in{src.constBits(), src.width(), src.height(),
                                      src.bytesPerLine()};
    const PixelRows<uint8_t> result{out.bits(), out.width(), out.height(), out.bytesPerLine()};
    const auto mid_of = [&](int i) {
        return PixelRows<int16_t>{mid_store.get() + mid_values * size_t(i), mid_size.width(),
                                  mid_size.height(), ptrdiff_t(mid_size.width()) * 4};
    };
    if (rows_first) {
        const PixelRows<int16_t> mid = mid_of(0);
        run_parts(parts, [&](int i, int n) {
            const auto [from, to] = share(src.height(), i, n);
            if (from < to)
                resample_rows(
                    PixelRows<const uint8_t>{in.row(from), in.width, to - from, in.stride},
                    PixelRows<int16_t>{mid.row(from), mid.width, to - from, mid.stride}, *across);
        });
        run_parts(parts, [&](int i, int n) {
            const auto [from, to] = share(size.height(), i, n);
            if (from < to)
                resample_columns(mid, {result.row(from), result.width, to - from, result.stride},
                                 kernel_rows(*down, from, to), opaque);
        });
    } else {
        run_parts(parts, [&](int i, int n) {
            const PixelRows<int16_t> mid = mid_of(i);
            const auto [from, to] = share(size.height(), i, n);
            for (int top = from; top < to; top += band) {
                const LanczosKernel rows = kernel_rows(*down, top, std::min(to, top + band));
                const PixelRows<int16_t> part{mid.data, mid.width, rows.out_size, mid.stride};
                resample_columns(in, part, rows);
                resample_rows(part, {result.row(top), result.width, rows.out_size, result.stride},
                              *across, opaque);
            }
        });
    }
    out.setColorSpace(image.colorSpace());
    if (!opaque) out.convertTo(QImage::Format_ARGB32);
    return out;
}

QSize fit_within(QSize source, QSize box) {
    if (source.width() <= box.width() && source.height() <= box.height()) return source;
    const double ratio =
        std::min(double(box.width()) / source.width(), double(box.height()) / source.height());
    const int w = std::max(1, std::min(box.width(), int(std::lround(source.width() * ratio))));
    const int h = std::max(1, std::min(box.height(), int(std::lround(source.height() * ratio))));
    return {w, h};
}

}  // namespace tessavo
