// RowDeflater's streams, inflated by zlib (an independent reader, which also checks the
// header and the Adler-32): every byte back, across block, window and strip-end edges; and
// what repeats one row up or one pixel back is found.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <zlib.h>

#include "engine/writers/row_deflate.h"

namespace tessavo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kRow = 3000, kPixel = 3;

Bytes random_bytes(size_t size, uint32_t seed, int spread = 256) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random() % unsigned(spread));
    return bytes;
}

// Small residuals, as the predictor leaves them in a photo, with flat runs and rows that
// repeat the one above now and then.
Bytes photo_like(size_t rows) {
    std::mt19937 random(7);
    Bytes bytes;
    for (size_t y = 0; y < rows; ++y) {
        const size_t start = bytes.size();
        if (y > 0 && y % 5 == 0) {
            const Bytes above(bytes.end() - kRow, bytes.end());
            bytes.insert(bytes.end(), above.begin(), above.end());
            bytes[start + random() % kRow] ^= 1;  // a repeat broken once
            continue;
        }
        for (size_t x = 0; x < kRow; ++x)
            bytes.push_back(x % 700 < 200 ? 0 : uint8_t(int(random() % 9) - 4));
    }
    return bytes;
}

// One random row, then copies of it: only a match one row back (or a long chain) finds that.
Bytes repeated_row(size_t copies) {
    const Bytes row = random_bytes(kRow, 3);
    Bytes bytes;
    for (size_t i = 0; i < copies; ++i) bytes.insert(bytes.end(), row.begin(), row.end());
    return bytes;
}

// A random block that recurs exactly 32768 bytes later (the farthest Deflate can reach) and
// once more 32769 bytes after that (one too far).
Bytes window_edges() {
    Bytes bytes = random_bytes(100000, 11);
    std::copy_n(bytes.begin() + 1000, 300, bytes.begin() + 1000 + 32768);
    std::copy_n(bytes.begin() + 40000, 300, bytes.begin() + 40000 + 32769);
    return bytes;
}

Bytes inflate(const std::vector<uint8_t>& stream, size_t expected) {
    Bytes out(expected + 16);
    uLongf size = uLongf(out.size());
    const int result = uncompress(out.data(), &size, stream.data(), uLong(stream.size()));
    if (result != Z_OK) return Bytes{uint8_t('E'), uint8_t(-result)};
    out.resize(size);
    return out;
}

struct StreamCase {
    const char* name;
    Bytes (*input)();
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

const StreamCase kStreams[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{42}; }},
    {"shorter_than_a_hash", [] { return Bytes{1, 2, 3, 1, 2, 3, 1}; }},
    // Runs longer than the longest match, ending on every remainder.
    {"long_run", [] { return Bytes(1000, 9); }},
    {"incompressible", [] { return random_bytes(70000, 1); }},
    {"few_symbols", [] { return random_bytes(50000, 2, 3); }},
    {"repeated_row", [] { return repeated_row(40); }},
    {"window_edges", [] { return window_edges(); }},
    // More than one block of symbols.
    {"photo_like", [] { return photo_like(120); }},
};

class RowDeflate : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RowDeflate, ZlibInflatesEveryByte) {
    const Bytes input = GetParam().input();
    RowDeflater deflater(kRow, kPixel);
    const auto stream = deflater.compress(input.data(), input.size());
    EXPECT_EQ(inflate(Bytes(stream.begin(), stream.end()), input.size()), input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RowDeflate, ::testing::ValuesIn(kStreams),
                         [](const auto& row) { return std::string(row.param.name); });

// One compressor serves every strip of a file: nothing of one stream leaks into the next.
TEST(RowDeflateStrips, EachStreamStandsAlone) {
    const Bytes first = photo_like(20), second = repeated_row(12);
    RowDeflater deflater(kRow, kPixel);
    const auto a = deflater.compress(first.data(), first.size());
    const Bytes first_stream(a.begin(), a.end());
    const auto b = deflater.compress(second.data(), second.size());
    EXPECT_EQ(inflate(Bytes(b.begin(), b.end()), second.size()), second);
    EXPECT_EQ(inflate(first_stream, first.size()), first);
}

// Each width of row and of pixel a TIFF strip can have: rows of one byte, rows shorter than a
// hash, and rows wider than the window, where the row above lies out of reach. The rows
// repeat the one above, the pixel before, or neither, at random.
TEST(RowDeflateShapes, EveryRowAndPixelWidthComesBack) {
    const struct {
        size_t row, pixel;
    } shapes[] = {{1, 1},   {2, 2},    {5, 1},     {6, 3},     {8, 4},
                  {301, 1}, {2048, 4}, {32768, 4}, {32769, 1}, {80000, 4}};
    for (const auto& shape : shapes) {
        std::mt19937 random(unsigned(shape.row * 7 + shape.pixel));
        Bytes input;
        while (input.size() < 300000) {
            const size_t start = input.size();
            const unsigned kind = random() % 3;
            for (size_t x = 0; x < shape.row; ++x) {
                if (kind == 0 && start >= shape.row)
                    input.push_back(uint8_t(input[start + x - shape.row] + (random() % 16 == 0)));
                else if (kind == 1 && x >= shape.pixel)
                    input.push_back(input[start + x - shape.pixel]);
                else
                    input.push_back(uint8_t(int(random() % 7) - 3));
            }
        }
        RowDeflater deflater(shape.row, shape.pixel);
        const auto stream = deflater.compress(input.data(), input.size());
        EXPECT_EQ(inflate(Bytes(stream.begin(), stream.end()), input.size()), input)
            << "rows of " << shape.row << " bytes, pixels of " << shape.pixel;
    }
}

// Random rows repeated: 40 copies cost little more than one.
TEST(RowDeflateStrips, FindsTheRowAbove) {
    const Bytes input = repeated_row(40);
    RowDeflater deflater(kRow, kPixel);
    EXPECT_LT(deflater.compress(input.data(), input.size()).size(), 2 * kRow);
}

}  // namespace
}  // namespace tessavo
