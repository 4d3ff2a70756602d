#pragma once
// A Deflate compressor for rows of predicted image samples, writing zlib streams (TIFF's
// Adobe Deflate strips). After the horizontal predictor much of a picture repeats what lies
// one row above or one pixel before, and long runs of texture recur further away; zlib finds
// those only at the end of long hash chains (its level 9 took 40 times its level 1 on
// photos). This one tries the row and pixel distances at every position, then a short chain
// of places whose first 8 bytes hash alike, and codes each block with its own Huffman tables.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessavo {

class RowDeflater {
public:
    // `row_bytes` and `pixel_bytes`: the two distances worth trying everywhere.
    RowDeflater(size_t row_bytes, size_t pixel_bytes);

    // `size` bytes from `in` as one zlib stream, valid until the next call. Throws
    // std::bad_alloc.
    std::span<uint8_t> compress(const uint8_t* in, size_t size);

private:
    size_t row_bytes_, pixel_bytes_;
    std::vector<int32_t> head_;
    std::vector<uint16_t> chain_;
    std::vector<uint16_t> symbols_, distances_;  // a block's literals (or lengths) and distances
    std::vector<uint8_t> out_;
};

}  // namespace tessavo
