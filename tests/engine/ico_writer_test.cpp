/*
 * Encodes generated images as ICO, in both modes and with three kinds of entry storage, and takes
 * the results apart again. A file is parsed into its directory, expect_ico_layout checks the
 * records and that the blocks leave no gap, and the pixels are then decoded by read_bmp_block or
 * as PNG and compared with known colours or with a freshly resized image. Qt, Pillow and icotool
 * read files as well, which guards against an error shared by the writer and the test parser.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QProcess>

#include "engine/errors.h"
#include "engine/resize.h"
#include "engine/writers/icon_image.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/pillow.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::IconDir;
using test::IconDirEntry;
using test::u16_le;
using test::u32_le;

// Checks the directory fields every ICO entry shares and that the blocks follow the
// directory back to back up to the end of the file.
void expect_ico_layout(const QByteArray& file, const IconDir& dir,
                       const std::vector<QSize>& sizes) {
    EXPECT_EQ(dir.reserved, 0u);
    EXPECT_EQ(dir.type, 1u);
    // Ends the helper before the indexes of sizes are used on dir.entries.
    ASSERT_EQ(dir.count, sizes.size());
    // A 6-byte header and 16 bytes per record: with eight entries the first block starts at 134.
    uint32_t offset = 6 + 16 * dir.count;
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "entry " << i);
        const IconDirEntry& e = dir.entries[i];
        // One byte cannot hold 256, which is stored as 0; smaller sides stand as they are.
        EXPECT_EQ(e.width_byte, uint32_t(sizes[i].width() % 256));
        EXPECT_EQ(e.height_byte, uint32_t(sizes[i].height() % 256));
        EXPECT_EQ(e.colour_count, 0u);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.word_at_4, 1u);   // colour planes
        EXPECT_EQ(e.word_at_6, 32u);  // bits per pixel
        EXPECT_EQ(e.offset, offset);
        offset += e.size;
    }
    // The running sum of block sizes has to end at the file size, so trailing bytes fail too.
    EXPECT_EQ(offset, uint32_t(file.size()));
}

// Checks the header and the all-zero AND mask of a 32-bit BMP entry and returns its pixels.
QImage read_bmp_block(const QByteArray& block, QSize size) {
    const int w = size.width(), h = size.height();
    const qsizetype colour_bytes = qsizetype(w) * h * 4;
    // A mask row has one bit per pixel, padded to four bytes: width 100 gives 131 / 32 = 4 words,
    // 16 bytes, so 800 for 50 rows. A 32-bit colour row needs no padding.
    const qsizetype mask_bytes = qsizetype((w + 31) / 32 * 4) * h;
    EXPECT_EQ(u32_le(block, 0), 40u);
    EXPECT_EQ(u32_le(block, 4), uint32_t(w));
    // The header's height counts the colour rows and the mask rows together, hence twice the
    // picture's.
    EXPECT_EQ(u32_le(block, 8), uint32_t(2 * h));
    EXPECT_EQ(u16_le(block, 12), 1u);
    EXPECT_EQ(u16_le(block, 14), 32u);
    EXPECT_EQ(u32_le(block, 16), 0u);
    EXPECT_EQ(u32_le(block, 20), uint32_t(colour_bytes + mask_bytes));
    EXPECT_EQ(block.mid(24, 16), QByteArray(16, '\0'));
    EXPECT_EQ(block.size(), 40 + colour_bytes + mask_bytes);
    // A zero mask masks nothing out, so transparency comes from the alpha bytes alone.
    EXPECT_EQ(block.mid(40 + colour_bytes), QByteArray(mask_bytes, '\0'));

    QImage pixels(size, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        // For an 8x8 entry, y = 0 is read from 40 + 7 * 32 = 264, the last colour row.
        const qsizetype row = 40 + qsizetype(h - 1 - y) * w * 4;  // bottom row first
        for (int x = 0; x < w; ++x) {
            const qsizetype at = row + qsizetype(x) * 4;
            // The bytes are stored as blue, green, red, alpha, while qRgba takes red first.
            pixels.setPixel(x, y,
                            qRgba(test::byte_at(block, at + 2), test::byte_at(block, at + 1),
                                  test::byte_at(block, at), test::byte_at(block, at + 3)));
        }
    }
    return pixels;
}

bool is_png(const QByteArray& block) {
    return test::png_stream_length(block) == block.size();
}

// The pixels of an entry: BMP below 256, PNG at 256.
QImage read_entry(const IconDirEntry& e, QSize size) {
    // Either side at 256 is enough for PNG: 256x171 is one, 255x40 is a BMP. This holds for the
    // default entry kind; the test that chooses a kind picks the decoder itself.
    if (size.width() < 256 && size.height() < 256) return read_bmp_block(e.block, size);
    EXPECT_TRUE(is_png(e.block));
    return test::qt_decode(e.block);
}

TEST(IcoWriter, MultiSizeFitsAWideOrTallImageIntoEachSquareCentredOnTransparency) {
    // Half-transparent, so premultiplied or swapped channels would show.
    const QColor colour(200, 100, 50, 128);
    for (const QSize shape : {QSize(300, 200), QSize(200, 300)}) {
        SCOPED_TRACE(::testing::Message() << shape.width() << "x" << shape.height());
        const bool wide = shape.width() > shape.height();
        const QByteArray file =
            encode_ico(test::solid_image(shape.width(), shape.height(), colour), IcoMode::Multi);
        IconDir dir;
        ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
        const std::vector<int> sides = {16, 24, 32, 48, 64, 96, 128, 256};
        std::vector<QSize> sizes;
        for (int side : sides) sizes.emplace_back(side, side);
        expect_ico_layout(file, dir, sizes);

        for (size_t i = 0; i < sides.size(); ++i) {
            const int side = sides[i];
            SCOPED_TRACE(::testing::Message() << "side " << side);
            const QImage pixels = read_entry(dir.entries[i], sizes[i]);
            ASSERT_EQ(pixels.size(), sizes[i]);
            const int band =
                int(std::lround(200.0 * side / 300));  // the shorter side in the square
            const int start = (side - band) / 2;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    // The coordinate across the longer side decides between picture and padding: y
                    // for the wide image, x for the tall one.
                    const int across = wide ? y : x;
                    const QRgb p = pixels.pixel(x, y);
                    if (across < start || across >= start + band) {
                        ASSERT_EQ(qAlpha(p), 0) << "padding at " << x << "," << y;
                    } else {
                        // The source has one alpha throughout, so resampling must give back
                        // exactly 128 right up to the edge of the band; the colours may be two
                        // levels off through rounding.
                        ASSERT_EQ(qAlpha(p), 128) << x << "," << y;
                        ASSERT_NEAR(qRed(p), 200, 2) << x << "," << y;
                        ASSERT_NEAR(qGreen(p), 100, 2) << x << "," << y;
                        ASSERT_NEAR(qBlue(p), 50, 2) << x << "," << y;
                    }
                }
        }
    }
}

TEST(IcoWriter, MultiSizeEntriesHoldTheResampledImage) {
    const QImage image = test::gradient_image(300, 300, 40);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(encode_ico(image, IcoMode::Multi)));
    ASSERT_EQ(dir.count, 8u);
    for (const IconDirEntry& e : dir.entries) {
        const int side = e.width_byte == 0 ? 256 : int(e.width_byte);
        SCOPED_TRACE(::testing::Message() << "side " << side);
        // The source is square, so no entry is padded and a direct resize gives the whole expected
        // picture.
        const QImage expected = resize_lanczos(image, QSize(side, side));
        EXPECT_LE(test::max_channel_difference(read_entry(e, QSize(side, side)), expected), 1);
    }
}

TEST(IcoWriter, TooSmallForTheLadderGivesOneEntryOfTheShorterSide) {
    const QImage image = test::solid_image(12, 8, QColor(10, 20, 30));
    const QByteArray file = encode_ico(image, IcoMode::Multi);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
    // The shorter side, 8, lies below the ladder's first step of 16, so a single 8x8 entry is
    // expected even in Multi mode.
    expect_ico_layout(file, dir, {QSize(8, 8)});
    // 12 x 8 fitted into 8 x 8 is 8 x 5, one row of padding above and two below.
    const QImage pixels = read_bmp_block(dir.entries[0].block, QSize(8, 8));
    // The picture spans the full width, so one column is enough to show the padding.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(qAlpha(pixels.pixel(3, y)), y >= 1 && y < 6 ? 255 : 0) << "row " << y;
}

struct SingleCase {
    const char* name;
    int w, h;
    // The expected size; unlike Multi, Single keeps the proportions and adds no padding.
    QSize entry;
};

void PrintTo(const SingleCase& c, std::ostream* os) {
    *os << c.name;
}

class IcoSingleSize : public ::testing::TestWithParam<SingleCase> {};

TEST_P(IcoSingleSize, WritesOneEntryOfTheImagesOwnSizeWithin256) {
    const SingleCase& c = GetParam();
    const QImage image = test::gradient_image(c.w, c.h, 0);
    const QByteArray file = encode_ico(image, IcoMode::Single);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
    expect_ico_layout(file, dir, {c.entry});
    const QImage pixels = read_entry(dir.entries[0], c.entry);
    const QImage expected = image.size() == c.entry ? image : resize_lanczos(image, c.entry);
    // An entry of the image's own size is the image itself, untouched by resampling.
    EXPECT_LE(test::max_channel_difference(pixels, expected), image.size() == c.entry ? 0 : 1);
}

// 300x200 shrinks to 256 wide and lround(170.67) = 171 high. The 255 and 256 cases sit on either
// side of the change from BMP to PNG.
INSTANTIATE_TEST_SUITE_P(
    Cases, IcoSingleSize,
    ::testing::Values(SingleCase{"Small100x50AsBmp", 100, 50, QSize(100, 50)},
                      SingleCase{"OnePixel", 1, 1, QSize(1, 1)},
                      SingleCase{"Just255AsBmp", 255, 40, QSize(255, 40)},
                      SingleCase{"Exactly256AsPng", 256, 256, QSize(256, 256)},
                      SingleCase{"Wide300x200FittedAsPng", 300, 200, QSize(256, 171)},
                      SingleCase{"Tall200x300FittedAsPng", 200, 300, QSize(171, 256)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IcoWriter, QtsIconReaderReadsEveryEntry) {
    QByteArray file = encode_ico(test::gradient_image(256, 200, 0), IcoMode::Multi);
    // QBuffer works on the array itself, not on a copy, so file has to outlive it.
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    ASSERT_EQ(reader.imageCount(), 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage entry = reader.read();
        EXPECT_FALSE(entry.isNull()) << "entry " << i << ": " << reader.errorString().toStdString();
    }
}

TEST(IcoWriter, PillowReadsEveryEntry) {
    const test::Sandbox sandbox;
    const QImage image = test::gradient_image(300, 200, 0);
    const QString multi = sandbox.write("multi.ico", encode_ico(image, IcoMode::Multi));
    const QString single = sandbox.write("single.ico", encode_ico(image, IcoMode::Single));
    // Multi lists squares though the source is 3:2, while Single shows the fitted 256x171.
    EXPECT_EQ(test::pillow_sizes({multi, single}).toStdString(),
              "ICO 16x16:16x16 24x24:24x24 32x32:32x32 48x48:48x48 64x64:64x64 96x96:96x96 "
              "128x128:128x128 256x256:256x256\n"
              "ICO 256x171:256x171");
}

}  // namespace
}  // namespace tessavo

namespace tessavo {
namespace {

struct EntryKindCase {
    const char* name;
    IcoEntries kind;
    std::vector<bool> png;  // per entry of the 16 ... 256 ladder: a PNG stream, else a BMP
};

void PrintTo(const EntryKindCase& c, std::ostream* os) {
    *os << c.name;
}

class IcoEntryKinds : public ::testing::TestWithParam<EntryKindCase> {};

// Read back by three readers: our own parse of the bytes, icotool's listing, and Pillow,
// which names each entry's compression and hands its pixels back.
TEST_P(IcoEntryKinds, EveryEntryIsStoredAsChosenAndReadsBackExactly) {
    const EntryKindCase& c = GetParam();
    const test::Sandbox sandbox;
    const QImage image = test::gradient_image(256, 256, 0);
    // Just the entry kind is set; the other choices stay empty, and the full ladder is expected.
    const QByteArray file = encode_ico(image, IcoMode::Multi, IconChoices{{}, {}, c.kind, {}});
    const QString path = sandbox.write("kinds.ico", file);
    IconDir dir;
    ASSERT_NO_THROW(dir = test::parse_icon_dir(file));
    const std::vector<int> sides = {16, 24, 32, 48, 64, 96, 128, 256};
    std::vector<QSize> sizes;
    for (int side : sides) sizes.emplace_back(side, side);
    expect_ico_layout(file, dir, sizes);
    // Guards the c.png[i] accesses below against a case with too few flags.
    ASSERT_EQ(c.png.size(), sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "entry " << sides[i]);
        // The expected pixels come from the engine's own fitting helpers, so a difference here
        // points to storing or reading an entry rather than to scaling.
        const QImage expected = fitted_square(icon_rgba(image, "ICO"), sides[i]);
        // read_entry would pick the decoder by size, which does not fit here: Png stores 16 px as
        // PNG and Bmp stores 256 px as BMP.
        const QImage decoded = c.png[i] ? test::qt_decode(dir.entries[i].block)
                                        : read_bmp_block(dir.entries[i].block, sizes[i]);
        EXPECT_EQ(dir.entries[i].block.startsWith("\x89PNG"), bool(c.png[i]));
        EXPECT_EQ(test::max_channel_difference(decoded, expected), 0);
    }

    QProcess icotool;
    icotool.start(QStringLiteral("icotool"), {QStringLiteral("-l"), path});
    // Also false when the program cannot be started, so a missing icotool ends the test here.
    ASSERT_TRUE(icotool.waitForFinished(60000)) << "the tests need icoutils";
    QStringList listed;
    // The listing counts from 1. The side is passed once, for both places of %2, the width and the
    // height.
    for (size_t i = 0; i < sides.size(); ++i)
        listed << QStringLiteral(
                      "--icon --index=%1 --width=%2 --height=%2 --bit-depth=32 "
                      "--palette-size=0")
                      .arg(i + 1)
                      .arg(sides[i]);
    EXPECT_EQ(QString::fromUtf8(icotool.readAllStandardOutput()).trimmed().toStdString(),
              listed.join(u'\n').toStdString());

    // Pillow takes each entry by its own reader (PNG or DIB) and writes its pixels out.
    static const char* const script = R"(
import sys
from PIL import IcoImagePlugin
with open(sys.argv[1], "rb") as f:
    ico = IcoImagePlugin.IcoFile(f)
    # Pillow lists the entries largest first; by size, smallest first, as written.
    order = sorted(range(len(ico.entry)), key=lambda i: ico.entry[i]["square"])
    for n, i in enumerate(order):
        frame = ico.frame(i)
        # A PNG entry comes back as Pillow's PNG image; a BMP one as the image it built.
        kind = "PNG" if type(frame).__name__ == "PngImageFile" else "DIB"
        print(kind, "%dx%d" % frame.size)
        frame.convert("RGBA").save("%s/%d.png" % (sys.argv[2], n))
)";
    QProcess python;
    // With -c, sys.argv[0] is "-c" itself, so the script finds the icon in argv[1] and the output
    // directory in argv[2].
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path, sandbox.path()});
    ASSERT_TRUE(python.waitForFinished(60000));
    QStringList formats;
    for (size_t i = 0; i < sides.size(); ++i)
        formats << QStringLiteral("%1 %2x%2").arg(c.png[i] ? "PNG" : "DIB").arg(sides[i]);
    // A Python error shows up as missing lines, so its stderr is added to the message.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString(),
              formats.join(u'\n').toStdString())
        << python.readAllStandardError().toStdString();
    // The script numbers its files after sorting by size, so 0.png to 7.png match the order of
    // sides.
    for (size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "Pillow's entry " << sides[i]);
        const QImage read =
            test::qt_decode(test::read_file(sandbox.file(QString::number(i) + ".png")));
        EXPECT_EQ(
            test::max_channel_difference(read, fitted_square(icon_rgba(image, "ICO"), sides[i])),
            0);
    }
}

// Mixed stores just the 256 px entry as PNG; Png and Bmp use one form for the whole ladder, so a
// 16 px PNG and a 256 px BMP are covered too.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IcoEntryKinds,
    ::testing::Values(
        EntryKindCase{
            "Mixed", IcoEntries::Mixed, {false, false, false, false, false, false, false, true}},
        EntryKindCase{"Png", IcoEntries::Png, {true, true, true, true, true, true, true, true}},
        EntryKindCase{
            "Bmp", IcoEntries::Bmp, {false, false, false, false, false, false, false, false}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
