#include "engine/resize_passes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <QtGlobal>

namespace tessavo {
namespace {

// The first pass keeps kIntermediateBits of the 14 fractional bits of its sums; the second
// drops both its own weights' bits and those.
constexpr int kToIntermediateShift = kWeightBits - kIntermediateBits;
constexpr int kToByteShift = kWeightBits + kIntermediateBits;

// ARGB32 in memory is B,G,R,A on little-endian machines.
constexpr int kAlphaByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;

inline void store_pixel(int16_t* dst, const int32_t acc[4], bool /*opaque*/) {
    for (int c = 0; c < 4; ++c) {
        const int32_t v = (acc[c] + (1 << (kToIntermediateShift - 1))) >> kToIntermediateShift;
        dst[c] = int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
    }
}

inline void store_pixel(uint8_t* dst, const int32_t acc[4], bool opaque) {
    uint8_t v[4];
    for (int c = 0; c < 4; ++c) {
        const int32_t rounded = (acc[c] + (1 << (kToByteShift - 1))) >> kToByteShift;
        v[c] = uint8_t(std::clamp<int32_t>(rounded, 0, 255));
    }
    if (opaque) {
        v[kAlphaByte] = 255;
    } else {
        for (int c = 0; c < 4; ++c)
            if (c != kAlphaByte) v[c] = std::min(v[c], v[kAlphaByte]);
    }
    std::copy(v, v + 4, dst);
}

template <typename In, typename Out>
void resample_rows_portable(PixelRows<const In> src, PixelRows<Out> dst, const LanczosKernel& k,
                            bool opaque) {
    for (int y = 0; y < src.height; ++y) {
        const In* in = src.row(y);
        Out* out = dst.row(y);
        for (int x = 0; x < k.out_size; ++x) {
            const In* p = in + size_t(k.first[size_t(x)]) * 4;
            const int16_t* w = &k.weights[size_t(x) * size_t(k.taps)];
            int32_t acc[4] = {0, 0, 0, 0};
            for (int t = 0; t < k.taps; ++t, p += 4)
                for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[c];
            store_pixel(out + size_t(x) * 4, acc, opaque);
        }
    }
}

// Values [from, end of row) of every output row, from `taps` source rows.
template <typename In, typename Out>
void resample_columns_portable(PixelRows<const In> src, PixelRows<Out> dst, const LanczosKernel& k,
                               bool opaque, size_t from) {
    const size_t row_values = size_t(src.width) * 4;
    std::vector<int32_t> acc(row_values);
    for (int y = 0; y < k.out_size; ++y) {
        std::fill(acc.begin() + ptrdiff_t(from), acc.end(), 0);
        const int16_t* w = &k.weights[size_t(y) * size_t(k.taps)];
        for (int t = 0; t < k.taps; ++t) {
            if (w[t] == 0) continue;
            const In* in = src.row(k.first[size_t(y)] + t);
            for (size_t i = from; i < row_values; ++i) acc[i] += w[t] * in[i];
        }
        Out* out = dst.row(y);
        for (size_t i = from; i < row_values; i += 4) store_pixel(out + i, &acc[i], opaque);
    }
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TESSAVO_AVX2 1
// The AVX2 passes: the same sums as the portable ones, two taps to a multiply-add, so the
// result is the same to the bit. (Not under ThreadSanitizer, whose runtime is not started
// when the CPU is first asked.)

#define TESSAVO_TARGET_AVX2 __attribute__((target("avx2")))

// B, G, R, A sums of one pixel to the intermediate, in the low 8 bytes.
TESSAVO_TARGET_AVX2 inline __m128i to_intermediate(__m128i sums) {
    const __m128i rounded = _mm_srai_epi32(
        _mm_add_epi32(sums, _mm_set1_epi32(1 << (kToIntermediateShift - 1))), kToIntermediateShift);
    return _mm_packs_epi32(rounded, rounded);
}

// Colour no larger than alpha: the minimum with alpha spread over each pixel's bytes.
TESSAVO_TARGET_AVX2 inline __m256i finish_bytes(__m256i bytes, bool opaque) {
    const __m256i alpha_spread =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                         7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return opaque ? _mm256_or_si256(bytes, _mm256_set1_epi32(int(0xff000000u)))
                  : _mm256_min_epu8(bytes, _mm256_shuffle_epi8(bytes, alpha_spread));
}

TESSAVO_TARGET_AVX2 inline uint32_t to_byte_pixel(__m128i sums, bool opaque) {
    const __m128i rounded =
        _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << (kToByteShift - 1))), kToByteShift);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128());
    bytes = opaque ? _mm_or_si128(bytes, _mm_set1_epi32(int(0xff000000u)))
                   : _mm_min_epu8(bytes, _mm_shuffle_epi8(bytes, _mm_set1_epi8(3)));
    return uint32_t(_mm_cvtsi128_si32(bytes));
}

// Channel values as 16-bit lanes paired channel by channel (B0 B1 G0 G1 ...) in each half,
// from the four 16-bit channels of two pixels per half.
TESSAVO_TARGET_AVX2 inline __m256i pair_channels(__m256i pixels) {
    return _mm256_shuffle_epi8(
        pixels, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9,
                                 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}

TESSAVO_TARGET_AVX2 inline __m256i load_four_pixels(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
TESSAVO_TARGET_AVX2 inline __m256i load_four_pixels(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TESSAVO_TARGET_AVX2 inline __m128i load_one_pixel(const uint8_t* p) {
    int32_t px;
    std::memcpy(&px, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(px));
}
TESSAVO_TARGET_AVX2 inline __m128i load_one_pixel(const int16_t* p) {
    return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Sums of B, G, R, A over `taps` pixels at `p`: four taps a step against the weight pairs.
template <typename In>
TESSAVO_TARGET_AVX2 inline __m128i sum_taps(const In* p, const int16_t* w, int taps) {
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    __m256i acc = _mm256_setzero_si256();
    int t = 0;
    for (; t + 4 <= taps; t += 4) {
        const __m256i px = pair_channels(load_four_pixels(p + size_t(t) * 4));
        const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t));
        const __m256i weights = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(w4), spread);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, weights));
    }
    __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    for (; t < taps; ++t)
        sums = _mm_add_epi32(
            sums, _mm_mullo_epi32(load_one_pixel(p + size_t(t) * 4), _mm_set1_epi32(w[t])));
    return sums;
}

template <typename In, typename Out>
TESSAVO_TARGET_AVX2 void resample_rows_avx2(PixelRows<const In> src, PixelRows<Out> dst,
                                            const LanczosKernel& k, bool opaque) {
    for (int y = 0; y < src.height; ++y) {
        const In* in = src.row(y);
        Out* out = dst.row(y);
        for (int x = 0; x < k.out_size; ++x) {
            const __m128i s = sum_taps(in + size_t(k.first[size_t(x)]) * 4,
                                       &k.weights[size_t(x) * size_t(k.taps)], k.taps);
            if constexpr (std::is_same_v<Out, int16_t>) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4),
                                 to_intermediate(s));
            } else {
                const uint32_t pixel = to_byte_pixel(s, opaque);
                std::memcpy(out + size_t(x) * 4, &pixel, 4);
            }
        }
    }
}

// The source rows of output row `y` two at a time, with their weights as one 32-bit pair;
// an odd last tap is paired with its own row at weight zero, and pairs of zeros are left
// out. Returns the number of pairs.
template <typename In>
int row_pairs(PixelRows<const In> src, const LanczosKernel& k, int y, std::vector<const In*>& rows,
              std::vector<int32_t>& weight_pairs) {
    rows.resize(size_t(k.taps) + 1);
    weight_pairs.resize(size_t(k.taps + 1) / 2);
    const int16_t* w = &k.weights[size_t(y) * size_t(k.taps)];
    const int first = k.first[size_t(y)];
    int pairs = 0;
    for (int t = 0; t < k.taps; t += 2) {
        const bool odd_end = t + 1 == k.taps;
        const int16_t w0 = w[t], w1 = odd_end ? int16_t(0) : w[t + 1];
        if (w0 == 0 && w1 == 0) continue;
        rows[size_t(pairs) * 2] = src.row(first + t);
        rows[size_t(pairs) * 2 + 1] = src.row(first + (odd_end ? t : t + 1));
        weight_pairs[size_t(pairs)] =
            int32_t(uint32_t(uint16_t(w0)) | uint32_t(uint16_t(w1)) << 16);
        ++pairs;
    }
    return pairs;
}

TESSAVO_TARGET_AVX2 inline __m256i round_sums(__m256i sums, int shift) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << (shift - 1))), shift);
}

// The first pass reads `taps` whole source rows for each output row, and each source row
// again for the next five or so output rows. At photo widths those rows overflow the
// core's own caches and span more pages than its address translations cover: going down
// the picture one strip a page wide at a time keeps them close (a third less time for a
// 5120 x 2880 photo shrunk to 256).
constexpr size_t kStripBytes = 4096;

// `Blocks` times 32 bytes (8 pixels) of an output row from byte `i`, the sums kept in
// registers over all taps; the bytes of each two source rows interleaved into pairs.
template <int Blocks>
TESSAVO_TARGET_AVX2 inline void columns_block_avx2(const uint8_t* const* rows,
                                                   const int32_t* weight_pairs, int pairs, size_t i,
                                                   int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[Blocks][4];
    for (int b = 0; b < Blocks; ++b)
        for (int q = 0; q < 4; ++q) acc[b][q] = zero;
    for (int p = 0; p < pairs; ++p) {
        const __m256i wp = _mm256_set1_epi32(weight_pairs[p]);
        const uint8_t* ra = rows[size_t(p) * 2] + i;
        const uint8_t* rb = rows[size_t(p) * 2 + 1] + i;
        for (int b = 0; b < Blocks; ++b) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + b * 32));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + b * 32));
            const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
            acc[b][0] =
                _mm256_add_epi32(acc[b][0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
            acc[b][1] =
                _mm256_add_epi32(acc[b][1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
            acc[b][2] =
                _mm256_add_epi32(acc[b][2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
            acc[b][3] =
                _mm256_add_epi32(acc[b][3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
        }
    }
    for (int b = 0; b < Blocks; ++b) {
        // Per half: acc 0 has bytes 0-3, 1 has 4-7, 2 has 8-11 and 3 has 12-15 of that half.
        const __m256i low = _mm256_packs_epi32(round_sums(acc[b][0], kToIntermediateShift),
                                               round_sums(acc[b][1], kToIntermediateShift));
        const __m256i high = _mm256_packs_epi32(round_sums(acc[b][2], kToIntermediateShift),
                                                round_sums(acc[b][3], kToIntermediateShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + b * 32),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + b * 32 + 16),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
}

// First pass along y, for the bytes [from, to) of an output row: 64 bytes of each source
// row at a time, half the address translations of 32.
TESSAVO_TARGET_AVX2 void columns_avx2(const uint8_t* const* rows, const int32_t* weight_pairs,
                                      int pairs, size_t from, size_t to, int16_t* out) {
    size_t i = from;
    for (; i + 64 <= to; i += 64) columns_block_avx2<2>(rows, weight_pairs, pairs, i, out);
    if (i < to) columns_block_avx2<1>(rows, weight_pairs, pairs, i, out);
}

// The first pass over the first `vector_bytes` bytes of every output row, strip after
// strip.
TESSAVO_TARGET_AVX2 void columns_in_strips(PixelRows<const uint8_t> src, PixelRows<int16_t> dst,
                                           const LanczosKernel& k, size_t vector_bytes) {
    const size_t out_rows = size_t(k.out_size);
    std::vector<std::vector<const uint8_t*>> rows(out_rows);
    std::vector<std::vector<int32_t>> weight_pairs(out_rows);
    std::vector<int> pairs(out_rows);
    for (size_t y = 0; y < out_rows; ++y)
        pairs[y] = row_pairs(src, k, int(y), rows[y], weight_pairs[y]);
    for (size_t from = 0; from < vector_bytes; from += kStripBytes) {
        const size_t to = std::min(vector_bytes, from + kStripBytes);
        for (size_t y = 0; y < out_rows; ++y)
            columns_avx2(rows[y].data(), weight_pairs[y].data(), pairs[y], from, to,
                         dst.row(int(y)));
    }
}

TESSAVO_TARGET_AVX2 void resample_columns_avx2(PixelRows<const uint8_t> src, PixelRows<int16_t> dst,
                                               const LanczosKernel& k) {
    const size_t row_bytes = size_t(src.width) * 4;
    const size_t vector_bytes = row_bytes / 32 * 32;
    columns_in_strips(src, dst, k, vector_bytes);
    if (vector_bytes < row_bytes) resample_columns_portable(src, dst, k, false, vector_bytes);
}

// Second pass along y: 32 values (8 pixels) of an output row a step, as above; the values
// of two source rows interleaved into pairs.
TESSAVO_TARGET_AVX2 void resample_columns_avx2(PixelRows<const int16_t> src, PixelRows<uint8_t> dst,
                                               const LanczosKernel& k, bool opaque) {
    const size_t row_values = size_t(src.width) * 4;
    const size_t vector_values = row_values / 32 * 32;
    const __m256i zero = _mm256_setzero_si256();
    std::vector<const int16_t*> rows;
    std::vector<int32_t> weight_pairs;
    for (int y = 0; y < k.out_size; ++y) {
        const int pairs = row_pairs(src, k, y, rows, weight_pairs);
        uint8_t* out = dst.row(y);
        for (size_t i = 0; i < vector_values; i += 32) {
            __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
            for (int p = 0; p < pairs; ++p) {
                const int16_t* ra = rows[size_t(p) * 2] + i;
                const int16_t* rb = rows[size_t(p) * 2 + 1] + i;
                const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra));
                const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 16));
                const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb));
                const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 16));
                const __m256i wp = _mm256_set1_epi32(weight_pairs[size_t(p)]);
                acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), wp));
                acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), wp));
                acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), wp));
                acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), wp));
            }
            // acc0 holds values 0-3 and 8-11, acc1 4-7 and 12-15, acc2 and acc3 the same 16
            // further on: packing gives the quarters in the order 0, 2, 1, 3.
            const __m256i bytes = _mm256_packus_epi16(
                _mm256_packs_epi32(round_sums(acc0, kToByteShift), round_sums(acc1, kToByteShift)),
                _mm256_packs_epi32(round_sums(acc2, kToByteShift), round_sums(acc3, kToByteShift)));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(out + i),
                finish_bytes(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)), opaque));
        }
    }
    if (vector_values < row_values) resample_columns_portable(src, dst, k, opaque, vector_values);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void resample_rows(PixelRows<const uint8_t> src, PixelRows<int16_t> dst, const LanczosKernel& k) {
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_rows_avx2(src, dst, k, false);
#endif
    resample_rows_portable(src, dst, k, false);
}

void resample_rows(PixelRows<const int16_t> src, PixelRows<uint8_t> dst, const LanczosKernel& k,
                   bool opaque) {
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_rows_avx2(src, dst, k, opaque);
#endif
    resample_rows_portable(src, dst, k, opaque);
}

void resample_columns(PixelRows<const uint8_t> src, PixelRows<int16_t> dst,
                      const LanczosKernel& k) {
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_columns_avx2(src, dst, k);
#endif
    resample_columns_portable(src, dst, k, false, 0);
}

void resample_columns(PixelRows<const int16_t> src, PixelRows<uint8_t> dst, const LanczosKernel& k,
                      bool opaque) {
#ifdef TESSAVO_AVX2
    if (has_avx2()) return resample_columns_avx2(src, dst, k, opaque);
#endif
    resample_columns_portable(src, dst, k, opaque, 0);
}

}  // namespace tessavo
