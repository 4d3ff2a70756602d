/*
 * Checks the ICNS encoder from the bytes up. The run-length packer comes first, judged by exact
 * packed sizes and by expanding its output again. Whole files are then encoded from generated
 * images and split into blocks: small_entry rebuilds the two small picture and mask pairs as
 * images, and the larger blocks are decoded as PNG. The last tests hand files to Qt and Pillow, so
 * that the writer is not judged by the test parser alone.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <QBuffer>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/resize.h"
#include "engine/writers/packbits.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/pillow.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::IcnsBlock;

// ---- the run-length code of the is32/il32 planes

struct PackBitsCase {
    const char* name;
    QByteArray input;
    qsizetype packed_size;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// PackBitsCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const PackBitsCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray repeated(int count, char value) {
    return QByteArray(count, value);
}

// Neighbouring bytes differ, also where the count wraps from 250 to 0, so the packer finds no run
// in it.
QByteArray distinct(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) out.append(char(i % 251));
    return out;
}

class IcnsPackBits : public ::testing::TestWithParam<PackBitsCase> {};

TEST_P(IcnsPackBits, PacksToTheExpectedSizeAndExpandsBack) {
    const PackBitsCase& c = GetParam();
    const auto* data = reinterpret_cast<const uint8_t*>(c.input.constData());
    QByteArray packed;
    append_icns_packbits(packed, data, size_t(c.input.size()));
    EXPECT_EQ(packed.size(), c.packed_size);
    EXPECT_EQ(test::unpack_icns_rle(packed, int(c.input.size()), 1), c.input);

    QByteArray literal;
    append_icns_packbits(literal, data, size_t(c.input.size()), true);
    // Literal mode costs one control byte per started block of 128: 129 bytes give 129 + 256 / 128
    // = 131.
    EXPECT_EQ(literal.size(), c.input.size() + (c.input.size() + 127) / 128);
    EXPECT_EQ(test::unpack_icns_rle(literal, int(c.input.size()), 1), c.input);
}

// A run of 3 to 130 bytes takes two bytes, a literal its length plus one. So 131 zeros are a full
// run and a one-byte literal, 2 + 2 = 4; 133 are two runs, also 4. RunInsideLiterals gives 6 + 2 +
// 6 = 14, and the pair between two runs stays a literal, 2 + 3 + 2 = 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcnsPackBits,
    ::testing::Values(
        PackBitsCase{"OneByte", repeated(1, 7), 2},
        PackBitsCase{"PairStaysLiteral", repeated(2, 7), 3},
        PackBitsCase{"ShortestRun", repeated(3, 7), 2},
        PackBitsCase{"LongestRun", repeated(130, 0), 2},
        PackBitsCase{"RunPlusOne", repeated(131, 0), 4},
        PackBitsCase{"RunPlusThree", repeated(133, 0), 4},
        PackBitsCase{"LongestLiteral", distinct(128), 129},
        PackBitsCase{"LiteralPlusOne", distinct(129), 131},
        PackBitsCase{"RunInsideLiterals", distinct(5) + repeated(4, 9) + distinct(5), 14},
        PackBitsCase{"PairsBetweenRuns", repeated(3, 1) + repeated(2, 2) + repeated(3, 3), 7}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IcnsPackBits, RandomDataExpandsBack) {
    // A fixed seed, and plain remainders rather than a library distribution, give the same input
    // on every platform, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray input;
    for (int i = 0; i < 5000; ++i) {
        // A small alphabet and occasional long stretches: runs of every length.
        const char value = char(random() % 4);
        // Lengths up to 200 pass the 130-byte limit of one run, so long stretches have to be
        // split.
        const qsizetype length = random() % 5 == 0 ? qsizetype(1 + random() % 200) : 1;
        input.append(length, value);
    }
    QByteArray packed;
    append_icns_packbits(packed, reinterpret_cast<const uint8_t*>(input.constData()),
                         size_t(input.size()));
    EXPECT_EQ(test::unpack_icns_rle(packed, int(input.size()), 1), input);
}

// ---- the file

std::vector<QByteArray> types_of(const std::vector<IcnsBlock>& blocks) {
    // File order is kept, so comparing the result also checks the order of the blocks.
    std::vector<QByteArray> types;
    for (const IcnsBlock& b : blocks) types.push_back(b.type);
    return types;
}

// Returns the first match or null; the pointer goes into the caller's vector and is valid as long
// as that is unchanged.
const IcnsBlock* find_block(const std::vector<IcnsBlock>& blocks, const char* type) {
    for (const IcnsBlock& b : blocks)
        if (b.type == type) return &b;
    return nullptr;
}

int png_side(const char* type) {
    static const std::map<QByteArray, int> sides = {{"ic11", 32},  {"ic12", 64},  {"ic07", 128},
                                                    {"ic13", 256}, {"ic08", 256}, {"ic14", 512},
                                                    {"ic09", 512}, {"ic10", 1024}};
    // at() throws for a type outside the table, so a mistyped case fails instead of passing with
    // side 0.
    return sides.at(type);
}

// The RGB planes and the mask of one of the small entries, as an image.
QImage small_entry(const std::vector<IcnsBlock>& blocks, const char* rgb_type,
                   const char* mask_type, int side) {
    const IcnsBlock* rgb = find_block(blocks, rgb_type);
    const IcnsBlock* mask = find_block(blocks, mask_type);
    if (!rgb || !mask) return {};
    const int pixels = side * side;
    // Readers take data exactly as long as the raw planes to be raw.
    EXPECT_NE(rgb->data.size(), qsizetype(pixels) * 3) << rgb_type;
    const std::optional<QByteArray> planes = test::unpack_icns_rle(rgb->data, pixels);
    EXPECT_TRUE(planes.has_value()) << rgb_type << " does not expand to " << side << "x" << side;
    EXPECT_EQ(mask->data.size(), pixels) << mask_type;
    // EXPECT does not stop the function, so this return keeps the loop from reading past short
    // data.
    if (!planes || mask->data.size() != pixels) return {};
    // The planes lie one after another: red, green, blue. At side 16, pixel (1, 2) has i = 33 and
    // takes bytes 33, 289 and 545, with its alpha from mask byte 33.
    QImage image(side, side, QImage::Format_ARGB32);
    for (int i = 0; i < pixels; ++i)
        image.setPixel(i % side, i / side,
                       qRgba(uint8_t(planes->at(i)), uint8_t(planes->at(pixels + i)),
                             uint8_t(planes->at(2 * pixels + i)), uint8_t(mask->data[i])));
    return image;
}

struct IcnsCase {
    const char* name;
    int w, h;
    std::vector<QByteArray> png_types;
};

void PrintTo(const IcnsCase& c, std::ostream* os) {
    *os << c.name;
}

class IcnsLayout : public ::testing::TestWithParam<IcnsCase> {};

TEST_P(IcnsLayout, WritesTheSmallPairsAndEveryPngUpToTheLongerSide) {
    const IcnsCase& c = GetParam();
    const QImage image =
        test::gradient_image(c.w, c.h, 255);  // opaque, so padding shows in the masks
    std::vector<IcnsBlock> blocks;
    ASSERT_NO_THROW(blocks = test::parse_icns(encode_icns(image)));
    // These four come first whatever the source size, so even a 10x6 image is enlarged to fill
    // them.
    std::vector<QByteArray> expected_types = {"is32", "s8mk", "il32", "l8mk"};
    expected_types.insert(expected_types.end(), c.png_types.begin(), c.png_types.end());
    ASSERT_EQ(types_of(blocks), expected_types);

    const int longer = std::max(c.w, c.h);
    for (const int side : {16, 32}) {
        SCOPED_TRACE(::testing::Message() << side << " px entry");
        const QImage entry = side == 16 ? small_entry(blocks, "is32", "s8mk", 16)
                                        : small_entry(blocks, "il32", "l8mk", 32);
        ASSERT_FALSE(entry.isNull());
        // The image's extent inside the square, centred; everything around it transparent.
        const QSize inner(int(std::lround(double(c.w) * side / longer)),
                          int(std::lround(double(c.h) * side / longer)));
        // Integer division puts an odd spare row below the picture: 300x200 at side 16 gives
        // 16x11, so the top is 5 / 2 = 2, with two empty rows above and three below.
        const QRect placed(QPoint((side - inner.width()) / 2, (side - inner.height()) / 2), inner);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                ASSERT_EQ(qAlpha(entry.pixel(x, y)), placed.contains(x, y) ? 255 : 0)
                    << x << "," << y;
        // With equal sizes, as for the 16x16 source at side 16, the source pixels have to come
        // through unresampled.
        const QImage expected = image.size() == inner ? image : resize_lanczos(image, inner);
        EXPECT_EQ(test::max_channel_difference(entry.copy(placed), expected), 0);
    }
    for (const QByteArray& type : c.png_types) {
        const IcnsBlock* block = find_block(blocks, type.constData());
        ASSERT_NE(block, nullptr);
        const int side = png_side(type.constData());
        EXPECT_EQ(test::png_stream_length(block->data), block->data.size()) << type.constData();
        EXPECT_EQ(test::qt_decode(block->data).size(), QSize(side, side)) << type.constData();
    }
}

// The longer side decides: 48 reaches ic11 (32) but not ic12 (64), and 300x200 gets both 256 px
// types, ic13 and ic08, but no 512.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcnsLayout,
    ::testing::Values(
        IcnsCase{"Source16EnlargesThe32Pair", 16, 16, {}}, IcnsCase{"Source10", 10, 6, {}},
        IcnsCase{"Source48", 48, 48, {"ic11"}},
        IcnsCase{"Source256", 256, 256, {"ic11", "ic12", "ic07", "ic13", "ic08"}},
        IcnsCase{"Source300x200Padded", 300, 200, {"ic11", "ic12", "ic07", "ic13", "ic08"}},
        IcnsCase{"Source200x300Padded", 200, 300, {"ic11", "ic12", "ic07", "ic13", "ic08"}},
        IcnsCase{"Source1024",
                 1024,
                 1024,
                 {"ic11", "ic12", "ic07", "ic13", "ic08", "ic14", "ic09", "ic10"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IcnsWriter, PlanesThatWouldPackToTheirRawLengthAreStoredAsLiterals) {
    // Each plane: a run of four then 252 bytes without runs, which packs to exactly 256
    // bytes, so the three planes would be as long as raw data.
    QImage image(16, 16, QImage::Format_ARGB32);
    for (int i = 0; i < 256; ++i) {
        // The 250 of the first four pixels does not recur, and the rest counts 0 to 249, then 0
        // and 1, so there is just one run. Packed: 2 + 252 + 2 control bytes = 256.
        const int v = i < 4 ? 250 : (i - 4) % 250;
        image.setPixel(i % 16, i / 16, qRgba(v, v, v, 255));
    }
    std::vector<IcnsBlock> blocks;
    ASSERT_NO_THROW(blocks = test::parse_icns(encode_icns(image)));
    const IcnsBlock* is32 = find_block(blocks, "is32");
    ASSERT_NE(is32, nullptr);
    // Two literals of 128 per plane, each with a control byte: 774 bytes in all, against 768 raw.
    EXPECT_EQ(is32->data.size(), 3 * (256 + 2));
    const QImage entry = small_entry(blocks, "is32", "s8mk", 16);
    EXPECT_EQ(test::max_channel_difference(entry, image), 0);
}

TEST(IcnsWriter, QtsIcnsReaderReadsTheFile) {
    QByteArray file = encode_icns(test::gradient_image(256, 256, 0));
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "icns");
    // Without images the loop below would pass having checked nothing.
    ASSERT_GT(reader.imageCount(), 0);
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        EXPECT_FALSE(reader.read().isNull())
            << "image " << i << ": " << reader.errorString().toStdString();
    }
}

TEST(IcnsWriter, PillowFindsEverySize) {
    const test::Sandbox sandbox;
    const QString small = sandbox.write("small.icns", encode_icns(test::gradient_image(16, 16, 0)));
    const QString padded =
        sandbox.write("padded.icns", encode_icns(test::gradient_image(300, 200, 0)));
    const QString large =
        sandbox.write("large.icns", encode_icns(test::gradient_image(1024, 1024, 0)));
    // The third number is the scale: 16x16x2 is a picture of 32 pixels a side. The padded 300x200
    // source lists squares up to 256.
    EXPECT_EQ(test::pillow_sizes({small, padded, large}).toStdString(),
              "ICNS 16x16x1:16x16 32x32x1:32x32\n"
              "ICNS 16x16x1:16x16 16x16x2:32x32 32x32x1:32x32 32x32x2:64x64 128x128x1:128x128 "
              "128x128x2:256x256 256x256x1:256x256\n"
              "ICNS 16x16x1:16x16 16x16x2:32x32 32x32x1:32x32 32x32x2:64x64 128x128x1:128x128 "
              "128x128x2:256x256 256x256x1:256x256 256x256x2:512x512 512x512x1:512x512 "
              "512x512x2:1024x1024");
}

TEST(IcnsWriter, RejectsAnEmptyImage) {
    EXPECT_THROW(encode_icns(QImage()), Error);
}

}  // namespace
}  // namespace tessavo
