/*
 * Checks the bytes of cursor files made by encode_cur, from the directory fields to the PNG stream
 * and mask of each entry. One parameterised suite rebuilds the expected layout from the entry
 * sizes alone, and a plain test repeats some results as fixed numbers, so a mistake shared by
 * formula and writer would still show. Qt's own reader then serves as an independent check. The
 * remaining tests cover the hot spot, both centred by default and chosen by the caller, and the
 * errors raised when it cannot be stored or lies off the cursor.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/resize.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::IconDir;
using test::IconDirEntry;

struct CurCase {
    const char* name;
    int w, h;
    IcoMode mode;
    // Expected entries in directory order, smallest first.
    std::vector<QSize> sizes;
};

// GoogleTest finds this by name and prints the case's name in a failure instead of the raw bytes
// of the struct.
void PrintTo(const CurCase& c, std::ostream* os) {
    *os << c.name;
}

class CurLayout : public ::testing::TestWithParam<CurCase> {};

// Every case is parsed field by field; each block must be a PNG stream of the entry's size
// followed by its all-zero mask.
TEST_P(CurLayout, WritesHeaderEntriesAndBlocksByteForByte) {
    const CurCase& c = GetParam();
    const QImage image = test::gradient_image(c.w, c.h, 0);
    const QByteArray file = encode_cur(image, c.mode);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
    EXPECT_EQ(dir.reserved, 0u);
    EXPECT_EQ(dir.type, 2u);
    ASSERT_EQ(dir.count, c.sizes.size());

    // The first block starts right after the 6-byte header and the 16-byte directory entries.
    // Adding each entry's size in turn demands that blocks follow one another in directory order
    // with no gap.
    uint32_t offset = 6 + 16 * uint32_t(c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const int w = c.sizes[i].width(), h = c.sizes[i].height();
        SCOPED_TRACE(::testing::Message() << "entry " << i << ", " << w << "x" << h);
        const IconDirEntry& e = dir.entries[i];
        // The field is one byte, so a side of 256 or more is stored as 0: 300x200 gives 0 and 200.
        EXPECT_EQ(e.width_byte, uint32_t(w < 256 ? w : 0));
        EXPECT_EQ(e.height_byte, uint32_t(h < 256 ? h : 0));
        EXPECT_EQ(e.colour_count, 0u);
        EXPECT_EQ(e.reserved, 0u);
        // With no spot chosen it is the centre, rounded down: 9x3 gives (4, 1) and 1x1 gives (0,
        // 0).
        EXPECT_EQ(e.word_at_4, uint32_t(w / 2));  // hot spot
        EXPECT_EQ(e.word_at_6, uint32_t(h / 2));
        EXPECT_EQ(e.offset, offset);
        offset += e.size;

        const std::optional<qsizetype> png_length = test::png_stream_length(e.block);
        ASSERT_TRUE(png_length.has_value());
        const QByteArray png = e.block.left(*png_length);
        const QImage decoded = test::qt_decode(png);
        EXPECT_EQ(decoded.size(), QSize(w, h));
        // Stretched to exactly w x h from the one source image, never padded.
        const QImage expected = image.size() == QSize(w, h) ? image : resize_lanczos(image, {w, h});
        // A bound of 0 asks for identical pixels: PNG is lossless, so any difference comes from
        // the scaling or the pixel conversion.
        EXPECT_LE(test::max_channel_difference(decoded, expected), 0);
        // The mask has one bit per pixel, with rows padded to whole bytes and not to four: 9x3
        // takes 2 bytes a row, 6 in all. Comparing the whole rest of the block also rules out
        // extra bytes after the mask.
        EXPECT_EQ(e.block.mid(*png_length), QByteArray(qsizetype((w + 7) / 8) * h, '\0'));
    }
    // The last block must end where the file does.
    EXPECT_EQ(offset, uint32_t(file.size()));
}

std::vector<QSize> squares(std::initializer_list<int> sides) {
    std::vector<QSize> out;
    for (int side : sides) out.emplace_back(side, side);
    return out;
}

// In Multi mode the ladder stops at the longer side, so 64x32 still gets a 64x64 entry. A 10x10
// image, below the smallest step of 16, gets one entry at its own size.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurLayout,
    ::testing::Values(
        CurCase{"Multi48", 48, 48, IcoMode::Multi, squares({16, 24, 32, 48})},
        CurCase{"Multi300", 300, 300, IcoMode::Multi, squares({16, 24, 32, 48, 64, 96, 128, 256})},
        CurCase{"Multi64x32Stretched", 64, 32, IcoMode::Multi, squares({16, 24, 32, 48, 64})},
        CurCase{"Multi10", 10, 10, IcoMode::Multi, squares({10})},
        CurCase{"Single300x200", 300, 200, IcoMode::Single, {QSize(300, 200)}},
        CurCase{"Single1x1", 1, 1, IcoMode::Single, {QSize(1, 1)}},
        CurCase{"Single9x3", 9, 3, IcoMode::Single, {QSize(9, 3)}}),
    [](const auto& row) { return std::string(row.param.name); });

// The figures the layout must come to, spelled out.
TEST(CurWriter, KnownOffsetsMasksAndHotSpots) {
    IconDir multi;
    ASSERT_NO_THROW(
        multi = test::parse_icon_dir(encode_cur(test::gradient_image(48, 48), IcoMode::Multi)));
    ASSERT_EQ(multi.count, 4u);
    // 6 + 4 * 16 = 70.
    EXPECT_EQ(multi.entries[0].offset, 70u);
    // Row bytes times rows: 2 * 16, 3 * 24, 4 * 32 and 6 * 48.
    const uint32_t masks[] = {32, 72, 128, 288};
    const uint32_t hot[] = {8, 12, 16, 24};
    for (int i = 0; i < 4; ++i) {
        const IconDirEntry& e = multi.entries[size_t(i)];
        EXPECT_EQ(e.size - uint32_t(*test::png_stream_length(e.block)), masks[i]) << i;
        EXPECT_EQ(e.word_at_4, hot[i]) << i;
        EXPECT_EQ(e.word_at_6, hot[i]) << i;
    }

    IconDir big;
    ASSERT_NO_THROW(
        big = test::parse_icon_dir(encode_cur(test::gradient_image(300, 300), IcoMode::Multi)));
    ASSERT_EQ(big.count, 8u);
    EXPECT_EQ(big.entries[7].width_byte, 0u);
    EXPECT_EQ(big.entries[7].height_byte, 0u);
    // The size bytes wrap to 0 at 256, but the hot spot must come from the real side.
    EXPECT_EQ(big.entries[7].word_at_4, 128u);
    EXPECT_EQ(big.entries[7].word_at_6, 128u);

    IconDir single;
    ASSERT_NO_THROW(
        single = test::parse_icon_dir(encode_cur(test::gradient_image(300, 200), IcoMode::Single)));
    ASSERT_EQ(single.count, 1u);
    const IconDirEntry& e = single.entries[0];
    EXPECT_EQ(e.width_byte, 0u);
    EXPECT_EQ(e.height_byte, 200u);
    EXPECT_EQ(e.word_at_4, 150u);
    EXPECT_EQ(e.word_at_6, 100u);
    EXPECT_EQ(e.offset, 22u);
    // A row of 300 bits takes 38 bytes, and 38 * 200 = 7600.
    EXPECT_EQ(e.size - uint32_t(*test::png_stream_length(e.block)), 7600u);
}

TEST(CurWriter, QtsIconReaderReadsEveryEntry) {
    QByteArray file = encode_cur(test::gradient_image(48, 48, 0), IcoMode::Multi);
    // The buffer works on `file` itself, which has to outlive the reader.
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "cur");
    ASSERT_EQ(reader.imageCount(), 4);
    for (const int side : {16, 24, 32, 48}) {
        EXPECT_EQ(reader.read().size(), QSize(side, side));
        reader.jumpToNextImage();
    }
}

TEST(CurWriter, LargestHotSpotFitsAndOneMoreFails) {
    IconDir dir;
    // The hot spot field has 16 bits: 131071 / 2 rounds down to 65535, the largest value it holds,
    // while 131072 / 2 is 65536. The first half tries the width and the second the height, so both
    // coordinates are covered.
    ASSERT_NO_THROW(dir = test::parse_icon_dir(
                        encode_cur(test::solid_image(131071, 1, Qt::red), IcoMode::Single)));
    EXPECT_EQ(dir.entries[0].word_at_4, 65535u);

    try {
        encode_cur(test::solid_image(1, 131072, Qt::red), IcoMode::Single);
        FAIL() << "a hot spot of 65536 was written";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("hot spot"))) << e.what();
    }
}

TEST(CurWriter, EncodingLeavesTheImageAsItWas) {
    const QImage image =
        test::gradient_image(64, 32, 0).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A deep copy: a plain assignment would share pixels with `image`, and a write through the
    // shared data could go unseen.
    const QImage before = image.copy();
    encode_cur(image, IcoMode::Multi);
    EXPECT_EQ(image, before);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
}

}  // namespace
}  // namespace tessavo

namespace tessavo {
namespace {

struct HotSpotCase {
    const char* name;
    int w, h;
    IcoMode mode;
    std::vector<int> sizes;  // chosen entry sides; empty for the ladder
    // In pixels of the largest entry, not of the source image.
    QPoint chosen;
    std::vector<QPoint> expected;  // per entry, in directory order
};

void PrintTo(const HotSpotCase& c, std::ostream* os) {
    *os << c.name;
}

class CurHotSpot : public ::testing::TestWithParam<HotSpotCase> {};

// Read from each entry's directory bytes 4-7: the chosen spot on the largest entry, scaled
// down (rounded down) on the others.
TEST_P(CurHotSpot, EachEntryCarriesTheSpotScaledToItsSize) {
    const HotSpotCase& c = GetParam();
    IconChoices choices;
    choices.sizes = c.sizes;
    choices.hotspot = c.chosen;
    const QByteArray file = encode_cur(test::gradient_image(c.w, c.h, 0), c.mode, choices);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
    ASSERT_EQ(dir.entries.size(), c.expected.size());
    // Both coordinates scale by entry side over largest side. In LadderTo256 the 48 entry gets 100
    // * 48 / 256 = 18.75 and 40 * 48 / 256 = 7.5, stored as (18, 7).
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(dir.entries[i].word_at_4, uint32_t(c.expected[i].x())) << "entry " << i;
        EXPECT_EQ(dir.entries[i].word_at_6, uint32_t(c.expected[i].y())) << "entry " << i;
    }
}

// ChosenSizes asks for 48 before 32 and expects 32 first, so the directory is sorted. Its spot is
// measured on the 48 entry although the source is 512 wide: 47 * 32 / 48 gives 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurHotSpot,
    ::testing::Values(
        HotSpotCase{"LadderTo256",
                    256,
                    256,
                    IcoMode::Multi,
                    {},
                    QPoint(100, 40),
                    {{6, 2}, {9, 3}, {12, 5}, {18, 7}, {25, 10}, {37, 15}, {50, 20}, {100, 40}}},
        HotSpotCase{
            "ChosenSizes", 512, 512, IcoMode::Multi, {48, 32}, QPoint(47, 0), {{31, 0}, {47, 0}}},
        HotSpotCase{"TopLeftStaysTopLeft",
                    64,
                    64,
                    IcoMode::Multi,
                    {},
                    QPoint(0, 0),
                    {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        HotSpotCase{
            "SingleSizeNotSquare", 300, 200, IcoMode::Single, {}, QPoint(299, 199), {{299, 199}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CurHotSpot, ASpotOffTheLargestEntryIsRefusedNamingIt) {
    IconChoices choices;
    // Valid positions on a 256 wide entry run from 0 to 255, so x is one too far while y fits: one
    // bad coordinate is enough.
    choices.hotspot = QPoint(256, 3);
    try {
        encode_cur(test::gradient_image(256, 256, 0), IcoMode::Multi, choices);
        FAIL() << "a hot spot off the cursor was written";
    } catch (const Error& e) {
        EXPECT_EQ(e.message().toStdString(),
                  "the hot spot (256, 3) lies outside the largest cursor entry, 256x256");
    }
}

}  // namespace
}  // namespace tessavo
