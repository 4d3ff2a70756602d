#include "engine/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QColorSpace>

#include "engine/errors.h"

// A separable Lanczos-3 resampler. Qt's SmoothTransformation is a box/bilinear filter that
// aliases when shrinking a lot, so we do our own: weights are computed once per output
// column/row in fixed point, the kernel is widened by the scale factor when shrinking, and
// pixels are filtered premultiplied so that colour under transparent pixels cannot bleed
// into the edges.

namespace tessavo {
namespace {

constexpr double kSupport = 3.0;
// 22 bits of weight times 8 bits of pixel fits a 32-bit accumulator even with the
// kernel's positive lobes summing above 1.
constexpr int kPrecisionBits = 22;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    return (x > -kSupport && x < kSupport) ? sinc(x) * sinc(x / kSupport) : 0.0;
}

// For each output index: the first source index and the fixed-point weights of its taps.
struct Kernel {
    int taps = 0;                  // taps per output index (padded with zero weights)
    std::vector<int> first;        // first source index per output index
    std::vector<int32_t> weights;  // `taps` weights per output index
};

Kernel make_kernel(int in_size, int out_size) {
    const double scale = double(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    Kernel k;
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
        int32_t* out = &k.weights[size_t(i) * size_t(k.taps)];
        for (int j = lo; j < hi; ++j) {
            const double normalised = total != 0.0 ? w[size_t(j - lo)] / total : 0.0;
            out[j - first] = int32_t(std::lround(normalised * (1 << kPrecisionBits)));
        }
    }
    return k;
}

inline uint8_t clamp_channel(int32_t acc) {
    const int32_t v = (acc + (1 << (kPrecisionBits - 1))) >> kPrecisionBits;
    return uint8_t(std::clamp<int32_t>(v, 0, 255));
}

// The premultiplied invariant (colour <= alpha) is restored on output, since the negative
// lobes can overshoot.
inline void store_pixel(uint8_t* dst, const int32_t acc[4], int alpha_channel, bool opaque) {
    uint8_t v[4] = {clamp_channel(acc[0]), clamp_channel(acc[1]), clamp_channel(acc[2]),
                    clamp_channel(acc[3])};
    if (opaque) {
        v[alpha_channel] = 255;
    } else {
        for (int c = 0; c < 4; ++c)
            if (c != alpha_channel) v[c] = std::min(v[c], v[alpha_channel]);
    }
    std::copy(v, v + 4, dst);
}

int alpha_byte_index() {
    // ARGB32 in memory is B,G,R,A on little-endian machines.
    const uint32_t probe = 0xff000000u;
    return reinterpret_cast<const uint8_t*>(&probe)[3] == 0xff ? 3 : 0;
}

// The passes are built for AVX2 too and picked when the machine starts the program: the
// 32-bit multiply-adds vectorise poorly with the baseline SSE2. Not under ThreadSanitizer,
// which instruments the clone resolver that runs before its runtime has started.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TESSAVO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSAVO_VECTOR_CLONES
#endif

// Horizontal pass: every row of `src` to width out_w.
TESSAVO_VECTOR_CLONES void resample_rows(const QImage& src, QImage& dst, bool opaque) {
    const Kernel k = make_kernel(src.width(), dst.width());
    const int alpha = alpha_byte_index();
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t* in = src.constScanLine(y);
        uint8_t* out = dst.scanLine(y);
        for (int x = 0, width = dst.width(); x < width; ++x) {
            const int32_t* w = &k.weights[size_t(x) * size_t(k.taps)];
            const uint8_t* p = in + size_t(k.first[size_t(x)]) * 4;
            int32_t acc[4] = {0, 0, 0, 0};
            for (int t = 0; t < k.taps; ++t, p += 4) {
                acc[0] += w[t] * p[0];
                acc[1] += w[t] * p[1];
                acc[2] += w[t] * p[2];
                acc[3] += w[t] * p[3];
            }
            store_pixel(out + size_t(x) * 4, acc, alpha, opaque);
        }
    }
}

// Vertical pass: row by row, accumulating whole source rows so the inner loop runs over
// contiguous memory.
TESSAVO_VECTOR_CLONES void resample_columns(const QImage& src, QImage& dst, bool opaque) {
    const Kernel k = make_kernel(src.height(), dst.height());
    const int alpha = alpha_byte_index();
    const size_t row_bytes = size_t(src.width()) * 4;
    std::vector<int32_t> acc(row_bytes);
    for (int y = 0; y < dst.height(); ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const int32_t* w = &k.weights[size_t(y) * size_t(k.taps)];
        for (int t = 0; t < k.taps; ++t) {
            if (w[t] == 0) continue;
            const uint8_t* in = src.constScanLine(k.first[size_t(y)] + t);
            const int32_t weight = w[t];
            int32_t* a = acc.data();
            for (size_t i = 0; i < row_bytes; ++i) a[i] += weight * in[i];
        }
        uint8_t* out = dst.scanLine(y);
        for (size_t i = 0; i < row_bytes; i += 4) store_pixel(out + i, &acc[i], alpha, opaque);
    }
}

// True when every pixel is opaque. A decoded photo arrives as ARGB32 with alpha 255
// everywhere; knowing it spares the premultiplied copy.
bool is_opaque(const QImage& image) {
    if (!image.hasAlphaChannel()) return true;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xffffffffu;
        for (int x = 0, width = image.width(); x < width; ++x) all &= line[x];
        if (qAlpha(all) != 255) return false;
    }
    return true;
}

}  // namespace

QImage resize_lanczos(const QImage& image, QSize size) {
    if (size.width() <= 0 || size.height() <= 0)
        throw Error(QStringLiteral("cannot resize to %1x%2").arg(size.width()).arg(size.height()));
    if (image.isNull()) throw Error(QStringLiteral("cannot resize an empty image"));

    const bool opaque = is_opaque(image);
    const QImage::Format work_format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // Opaque 32-bit pixels are already what the passes read: skip a full-size copy.
    QImage src = opaque && image.depth() == 32 && image.format() != QImage::Format_RGBA8888 &&
                         image.format() != QImage::Format_RGBX8888
                     ? image
                     : image.convertToFormat(work_format);
    if (src.isNull()) throw Error(QStringLiteral("out of memory while resizing"));
    if (src.size() == size) return opaque ? src : src.convertToFormat(QImage::Format_ARGB32);

    // The vertical pass runs over whole rows and vectorises well, so it goes first unless
    // shrinking the width first saves much more work.
    const bool rows_first = qint64(size.width()) * src.height() < qint64(src.width()) * size.height() / 2;
    QImage mid(rows_first ? QSize(size.width(), src.height()) : QSize(src.width(), size.height()), work_format);
    QImage out(size, work_format);
    if (mid.isNull() || out.isNull()) throw Error(QStringLiteral("out of memory while resizing"));
    if (rows_first) {
        resample_rows(src, mid, opaque);
        resample_columns(mid, out, opaque);
    } else {
        resample_columns(src, mid, opaque);
        resample_rows(mid, out, opaque);
    }
    out.setColorSpace(image.colorSpace());
    return opaque ? out : out.convertToFormat(QImage::Format_ARGB32);
}

QSize fit_within(QSize source, QSize box) {
    if (source.width() <= box.width() && source.height() <= box.height()) return source;
    const double ratio = std::min(double(box.width()) / source.width(),
                                  double(box.height()) / source.height());
    const int w = std::max(1, std::min(box.width(), int(std::lround(source.width() * ratio))));
    const int h = std::max(1, std::min(box.height(), int(std::lround(source.height() * ratio))));
    return {w, h};
}

}  // namespace tessavo
