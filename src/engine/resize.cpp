#include "engine/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <QColorSpace>

#include "engine/errors.h"

// A separable Lanczos-3 resampler. Qt's SmoothTransformation is a box/bilinear filter that
// aliases when shrinking a lot, so we do our own: weights are computed once per output
// column/row in 16-bit fixed point, the kernel is widened by the scale factor when shrinking, and
// pixels are filtered premultiplied so that colour under transparent pixels cannot bleed
// into the edges.

namespace tessavo {
namespace {

constexpr double kSupport = 3.0;
// Weights are 16-bit, 14 fractional bits, so that two taps of 8-bit pixels multiply and add
// in one step (vpmaddwd); a weight up to 2 fits and the sums stay far inside 32 bits. Each
// output's weights are made to sum to exactly one, so flat colour stays exact.
constexpr int kPrecisionBits = 14;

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
    int in_size = 0, out_size = 0;
    int taps = 0;                  // taps per output index (padded with zero weights)
    std::vector<int> first;        // first source index per output index
    std::vector<int16_t> weights;  // `taps` weights per output index
};

Kernel make_kernel(int in_size, int out_size) {
    const double scale = double(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    Kernel k;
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
            out[j - first] = int16_t(std::lround(normalised * (1 << kPrecisionBits)));
            sum += out[j - first];
            if (w[size_t(j - lo)] > w[size_t(largest - lo)]) largest = j;
        }
        // The rounding left over goes to the centre tap, where it changes the shape least.
        if (total != 0.0)
            out[largest - first] = int16_t(out[largest - first] + (1 << kPrecisionBits) - sum);
    }
    return k;
}

// The icon ladder and a folder of same-sized photos ask for the same few scales again and
// again: the last kernels made on this thread are kept.
const Kernel& cached_kernel(int in_size, int out_size) {
    constexpr size_t kKept = 16;
    thread_local std::vector<std::shared_ptr<const Kernel>> recent;
    for (size_t i = 0; i < recent.size(); ++i) {
        if (recent[i]->in_size == in_size && recent[i]->out_size == out_size) {
            std::rotate(recent.begin(), recent.begin() + ptrdiff_t(i),
                        recent.begin() + ptrdiff_t(i) + 1);
            return *recent.front();
        }
    }
    if (recent.size() == kKept) recent.pop_back();
    recent.insert(recent.begin(), std::make_shared<const Kernel>(make_kernel(in_size, out_size)));
    return *recent.front();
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

// One output pixel of the horizontal pass, from `taps` pixels at `p`.
inline void filter_pixel(const uint8_t* p, const int16_t* w, int taps, uint8_t* out, int alpha,
                         bool opaque) {
    int32_t acc[4] = {0, 0, 0, 0};
    for (int t = 0; t < taps; ++t, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[c];
    store_pixel(out, acc, alpha, opaque);
}

// Horizontal pass, portable: every row of `src` to the width of `dst`.
void resample_rows_portable(const QImage& src, QImage& dst, const Kernel& k, bool opaque) {
    const int alpha = alpha_byte_index();
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t* in = src.constScanLine(y);
        uint8_t* out = dst.scanLine(y);
        for (int x = 0; x < k.out_size; ++x)
            filter_pixel(in + size_t(k.first[size_t(x)]) * 4,
                         &k.weights[size_t(x) * size_t(k.taps)], k.taps, out + size_t(x) * 4, alpha,
                         opaque);
    }
}

// Vertical pass, portable: `bytes` bytes of every output row from `taps` source rows.
void resample_columns_portable(const QImage& src, QImage& dst, const Kernel& k, bool opaque,
                               size_t from) {
    const int alpha = alpha_byte_index();
    const size_t row_bytes = size_t(src.width()) * 4;
    std::vector<int32_t> acc(row_bytes);
    for (int y = 0; y < k.out_size; ++y) {
        std::fill(acc.begin() + ptrdiff_t(from), acc.end(), 0);
        const int16_t* w = &k.weights[size_t(y) * size_t(k.taps)];
        for (int t = 0; t < k.taps; ++t) {
            if (w[t] == 0) continue;
            const uint8_t* in = src.constScanLine(k.first[size_t(y)] + t);
            for (size_t i = from; i < row_bytes; ++i) acc[i] += w[t] * in[i];
        }
        uint8_t* out = dst.scanLine(y);
        for (size_t i = from; i < row_bytes; i += 4) store_pixel(out + i, &acc[i], alpha, opaque);
    }
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TESSAVO_AVX2 1
// The AVX2 passes: the same sums as the portable ones, two taps to a multiply-add, so the
// result is the same to the bit. (Not under ThreadSanitizer, whose runtime is not started
// when the CPU is first asked.)

__attribute__((target("avx2"))) inline __m128i finish_pixels(__m128i sums, bool opaque) {
    const __m128i rounded = _mm_srai_epi32(
        _mm_add_epi32(sums, _mm_set1_epi32(1 << (kPrecisionBits - 1))), kPrecisionBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128());
    if (opaque) return _mm_or_si128(bytes, _mm_set1_epi32(int(0xff000000u)));
    // Colour no larger than alpha: the minimum with alpha spread over each pixel's bytes.
    const __m128i alphas = _mm_shuffle_epi8(
        bytes, _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15));
    return _mm_min_epu8(bytes, alphas);
}

// Sums of B, G, R, A over `taps` pixels at `p`: four taps a step, pixels widened to 16 bits
// and paired channel by channel (B0 B1 G0 G1 ...) against the weight pairs.
__attribute__((target("avx2"))) inline __m128i sum_taps(const uint8_t* p, const int16_t* w,
                                                        int taps) {
    const __m256i pair_channels =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    __m256i acc = _mm256_setzero_si256();
    int t = 0;
    for (; t + 4 <= taps; t += 4) {
        const __m256i px = _mm256_shuffle_epi8(
            _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(t) * 4))),
            pair_channels);
        const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t));
        const __m256i weights = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(w4), spread);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, weights));
    }
    __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    for (; t < taps; ++t) {
        int32_t px;
        std::memcpy(&px, p + size_t(t) * 4, 4);
        sums = _mm_add_epi32(
            sums, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(px)), _mm_set1_epi32(w[t])));
    }
    return sums;
}

__attribute__((target("avx2"))) void resample_rows_avx2(const QImage& src, QImage& dst,
                                                        const Kernel& k, bool opaque) {
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t* in = src.constScanLine(y);
        auto* out = reinterpret_cast<uint32_t*>(dst.scanLine(y));
        for (int x = 0; x < k.out_size; ++x) {
            const __m128i s = sum_taps(in + size_t(k.first[size_t(x)]) * 4,
                                       &k.weights[size_t(x) * size_t(k.taps)], k.taps);
            out[x] = uint32_t(_mm_cvtsi128_si32(finish_pixels(s, opaque)));
        }
    }
}

__attribute__((target("avx2"))) inline __m256i round_sums(__m256i sums, __m256i half) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, half), kPrecisionBits);
}

// Vertical pass: 32 bytes (8 pixels) of an output row a step, the sums kept in registers
// over all taps; source rows are taken two at a time, their bytes interleaved into pairs.
__attribute__((target("avx2"))) void resample_columns_avx2(const QImage& src, QImage& dst,
                                                           const Kernel& k, bool opaque) {
    const size_t row_bytes = size_t(src.width()) * 4;
    const size_t vector_bytes = row_bytes / 32 * 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kPrecisionBits - 1));
    const __m256i alpha_spread =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                         7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i opaque_alpha = _mm256_set1_epi32(int(0xff000000u));
    std::vector<const uint8_t*> rows(size_t(k.taps) + 1);
    std::vector<int32_t> weight_pairs(size_t(k.taps + 1) / 2);
    for (int y = 0; y < k.out_size; ++y) {
        const int16_t* w = &k.weights[size_t(y) * size_t(k.taps)];
        int pairs = 0;
        for (int t = 0; t < k.taps; t += 2) {
            const int16_t w0 = w[t], w1 = t + 1 < k.taps ? w[t + 1] : int16_t(0);
            if (w0 == 0 && w1 == 0) continue;
            rows[size_t(pairs) * 2] = src.constScanLine(k.first[size_t(y)] + t);
            // An odd last tap is paired with its own row at weight zero.
            rows[size_t(pairs) * 2 + 1] =
                src.constScanLine(k.first[size_t(y)] + (t + 1 < k.taps ? t + 1 : t));
            weight_pairs[size_t(pairs)] =
                int32_t(uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16);
            ++pairs;
        }
        uint8_t* out = dst.scanLine(y);
        for (size_t i = 0; i < vector_bytes; i += 32) {
            __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
            for (int p = 0; p < pairs; ++p) {
                const __m256i a =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[size_t(p) * 2] + i));
                const __m256i b = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(rows[size_t(p) * 2 + 1] + i));
                const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
                const __m256i wp = _mm256_set1_epi32(weight_pairs[size_t(p)]);
                acc0 =
                    _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
                acc1 =
                    _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
                acc2 =
                    _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
                acc3 =
                    _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
            }
            __m256i bytes = _mm256_packus_epi16(
                _mm256_packs_epi32(round_sums(acc0, half), round_sums(acc1, half)),
                _mm256_packs_epi32(round_sums(acc2, half), round_sums(acc3, half)));
            bytes = opaque ? _mm256_or_si256(bytes, opaque_alpha)
                           : _mm256_min_epu8(bytes, _mm256_shuffle_epi8(bytes, alpha_spread));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
        }
    }
    if (vector_bytes < row_bytes) resample_columns_portable(src, dst, k, opaque, vector_bytes);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void resample_rows(const QImage& src, QImage& dst, bool opaque) {
    const Kernel& k = cached_kernel(src.width(), dst.width());
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_rows_avx2(src, dst, k, opaque);
#endif
    resample_rows_portable(src, dst, k, opaque);
}

void resample_columns(const QImage& src, QImage& dst, bool opaque) {
    const Kernel& k = cached_kernel(src.height(), dst.height());
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_columns_avx2(src, dst, k, opaque);
#endif
    resample_columns_portable(src, dst, k, opaque, 0);
}

// True when every pixel is opaque. A decoded photo arrives as ARGB32 with alpha 255
// everywhere; knowing it spares the premultiplied copy.
bool is_opaque(const QImage& image) {
    if (!image.hasAlphaChannel()) return true;
    if (image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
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
    const QImage::Format work_format =
        opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // Opaque 32-bit pixels are already what the passes read: skip a full-size copy.
    QImage src = opaque && image.depth() == 32 && image.format() != QImage::Format_RGBA8888 &&
                         image.format() != QImage::Format_RGBX8888
                     ? image
                     : image.convertToFormat(work_format);
    if (src.isNull()) throw Error(QStringLiteral("out of memory while resizing"));
    if (src.size() == size) return opaque ? src : src.convertToFormat(QImage::Format_ARGB32);

    // The vertical pass runs over whole rows and vectorises well, so it goes first unless
    // shrinking the width first saves much more work.
    const bool rows_first =
        qint64(size.width()) * src.height() < qint64(src.width()) * size.height() / 2;
    QImage mid(rows_first ? QSize(size.width(), src.height()) : QSize(src.width(), size.height()),
               work_format);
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
    const double ratio =
        std::min(double(box.width()) / source.width(), double(box.height()) / source.height());
    const int w = std::max(1, std::min(box.width(), int(std::lround(source.width() * ratio))));
    const int h = std::max(1, std::min(box.height(), int(std::lround(source.height() * ratio))));
    return {w, h};
}

}  // namespace tessavo
