#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The two passes of the Lanczos resampler (resize.cpp), each along one axis. The first
// reads 8-bit premultiplied pixels and writes an intermediate image of 16-bit signed
// values; the second reads that and writes 8-bit pixels again. Rounding the intermediate
// to 8 bits would put a bias of up to half a level into every pixel of a smooth area,
// which the second pass then averages into the result instead of averaging it away.

namespace tessavo {

// Weights are 16-bit, 14 fractional bits, so that two taps multiply and add in one step
// (vpmaddwd); a weight up to 2 fits. Each output's weights sum to exactly one.
constexpr int kWeightBits = 14;
// The intermediate holds a channel times 64: six bits below the 8-bit level, room for the
// overshoot of the negative lobes on either side of 0..255 without clipping, and sums of
// the second pass (value times weight) far inside 32 bits.
constexpr int kIntermediateBits = 6;

// For each output index: the first source index and the fixed-point weights of its taps.
struct LanczosKernel {
    int in_size = 0, out_size = 0;
    int taps = 0;                  // taps per output index (padded with zero weights)
    std::vector<int> first;        // first source index per output index
    std::vector<int16_t> weights;  // `taps` weights per output index
};

// Rows of four-channel pixels (B, G, R, A on little-endian machines); `stride` counts
// elements of T.
template <typename T>
struct PixelRows {
    T* data = nullptr;
    int width = 0, height = 0;
    ptrdiff_t stride = 0;
    T* row(int y) const { return data + ptrdiff_t(y) * stride; }
    operator PixelRows<const T>() const { return {data, width, height, stride}; }
};

// Along x: every row of `src` to the width of `dst`, with `k` made for those widths.
void resample_rows(PixelRows<const uint8_t> src, PixelRows<int16_t> dst, const LanczosKernel& k);
// `opaque`: the source is opaque, and alpha is written as 255; otherwise colour is held at
// or below alpha, as premultiplied pixels must be (the negative lobes can overshoot).
void resample_rows(PixelRows<const int16_t> src, PixelRows<uint8_t> dst, const LanczosKernel& k,
                   bool opaque);

// Along y: every column of `src` to the height of `dst`.
void resample_columns(PixelRows<const uint8_t> src, PixelRows<int16_t> dst, const LanczosKernel& k);
void resample_columns(PixelRows<const int16_t> src, PixelRows<uint8_t> dst, const LanczosKernel& k,
                      bool opaque);

}  // namespace tessavo
