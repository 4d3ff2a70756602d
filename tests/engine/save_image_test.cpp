#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <QDir>
#include <QtEndian>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

enum class Alpha { Kept, OnWhite, Thresholded };

struct FormatCase {
    const char* format;
    Alpha alpha;
    int tolerance;  // on opaque pixels, against the source
};

// Sources the dispatch meets: RGBA from most loads, RGB, and a palette GIF kept for GIF.
QImage source_of_kind(const std::string& kind) {
    const QImage rgba = test::gradient_image(48, 32, 0);
    if (kind == "rgba") return rgba;
    if (kind == "rgb") return test::gradient_image(48, 32, 255).convertToFormat(QImage::Format_RGB32);
    QImage indexed = test::gradient_image(48, 32, 255).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QVector<QRgb> table = indexed.colorTable();
    table[0] = qRgba(0, 0, 0, 0);  // one transparent entry, as a GIF has
    indexed.setColorTable(table);
    return indexed;
}

// Qt has no AVIF reader: libheif reads what libavif wrote.
QImage decode_output(const QByteArray& bytes, const char* format) {
    if (std::strcmp(format, "AVIF") != 0) return test::qt_decode(bytes);
    Sandbox box;
    return load_raster(box.write("out.avif", bytes));
}

class EncodesEveryLibraryFormat
    : public ::testing::TestWithParam<std::tuple<FormatCase, std::string>> {};

TEST_P(EncodesEveryLibraryFormat, DecodesBackWithTheSameSizeAndAlphaRule) {
    const auto& [c, kind] = GetParam();
    const QImage source = source_of_kind(kind);
    const QImage before = source.copy();
    const QByteArray bytes = encode_image(source, QString::fromLatin1(c.format), ConvertOptions{});
    EXPECT_EQ(source, before) << "the encoder changed its input";

    const QImage decoded = decode_output(bytes, c.format).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(decoded.isNull()) << c.format << " output does not decode";
    ASSERT_EQ(decoded.size(), source.size());
    const QImage expected = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < expected.height(); y += 3)
        for (int x = 0; x < expected.width(); x += 3) {
            const QRgb want = expected.pixel(x, y), got = decoded.pixel(x, y);
            const int a = qAlpha(want);
            if (a == 255 && c.alpha != Alpha::Thresholded) {
                EXPECT_EQ(qAlpha(got), 255);
                EXPECT_NEAR(qRed(got), qRed(want), c.tolerance) << x << "," << y;
                EXPECT_NEAR(qBlue(got), qBlue(want), c.tolerance) << x << "," << y;
            }
            if (a == 0) {
                if (c.alpha == Alpha::OnWhite) {
                    EXPECT_EQ(got, qRgb(255, 255, 255)) << x << "," << y;
                } else {
                    EXPECT_EQ(qAlpha(got), 0) << x << "," << y;
                }
            }
            if (c.alpha == Alpha::Thresholded) { EXPECT_EQ(qAlpha(got), a < 128 ? 0 : 255) << x << "," << y; }
            if (c.alpha == Alpha::Kept) { EXPECT_NEAR(qAlpha(got), a, c.tolerance) << x << "," << y; }
        }
}

// XBM is dithered black and white: only its size and the white of transparency are checked.
INSTANTIATE_TEST_SUITE_P(Formats, EncodesEveryLibraryFormat, ::testing::Combine(
    ::testing::Values(FormatCase{"PNG", Alpha::Kept, 0}, FormatCase{"TIFF", Alpha::Kept, 0},
                      FormatCase{"WebP", Alpha::Kept, 40}, FormatCase{"JPG", Alpha::OnWhite, 24},
                      FormatCase{"BMP", Alpha::OnWhite, 0}, FormatCase{"GIF", Alpha::Thresholded, 64},
                      FormatCase{"XPM", Alpha::Thresholded, 64}, FormatCase{"XBM", Alpha::OnWhite, 255},
                      FormatCase{"AVIF", Alpha::Kept, 24}),
    ::testing::Values("rgba", "rgb", "palette")),
    [](const auto& info) { return std::string(std::get<0>(info.param).format) + "_" + std::get<1>(info.param); });

// The value of TIFF tag 259 (Compression) in the first IFD of a little-endian TIFF.
int tiff_compression(const QByteArray& tiff) {
    const auto* p = reinterpret_cast<const uchar*>(tiff.constData());
    if (tiff.left(2) != "II") return -1;
    const quint32 ifd = qFromLittleEndian<quint32>(p + 4);
    const int count = qFromLittleEndian<quint16>(p + ifd);
    for (int i = 0; i < count; ++i) {
        const uchar* entry = p + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) == 259) return qFromLittleEndian<quint16>(entry + 8);
    }
    return -1;
}

TEST(Dispatch, EncoderOptions) {
    const QImage photo = test::gradient_image(160, 120, 255);
    EXPECT_EQ(tiff_compression(encode_image(photo, QStringLiteral("TIFF"), {})), 5) << "TIFF must use LZW";
    // Optimised Huffman tables: smaller than Qt's default tables at the same quality.
    EXPECT_LT(encode_image(photo, QStringLiteral("JPG"), {}).size(), test::qt_encode(photo, "JPEG", 92).size());
    ConvertOptions low;
    low.quality = 10;
    EXPECT_LT(encode_image(photo, QStringLiteral("jpg"), low).size(), encode_image(photo, QStringLiteral("JPG"), {}).size());
    EXPECT_LT(encode_image(photo, QStringLiteral("WEBP"), low).size(), encode_image(photo, QStringLiteral("WebP"), {}).size());
    EXPECT_TRUE(encode_image(photo, QStringLiteral("BMP"), {}).startsWith("BM"));
    EXPECT_EQ(qFromLittleEndian<quint16>(encode_image(photo, QStringLiteral("BMP"), {}).constData() + 28), 24);
}

// Our PNG writer must be lossless on every pixel, whatever filter each row picks: noise
// with every alpha value, a one-pixel line and a picture whose rows are identical.
TEST(Dispatch, PngKeepsEveryPixelExactly) {
    std::mt19937 random(7);
    QImage noise(97, 61, QImage::Format_ARGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random());
    QImage stripes = test::gradient_image(300, 40);
    for (int y = 1; y < stripes.height(); ++y) std::memcpy(stripes.scanLine(y), stripes.constScanLine(0), stripes.bytesPerLine());
    for (const QImage& source : {noise, test::gradient_image(1, 1), test::gradient_image(4000, 1), stripes,
                                 test::gradient_image(20, 20, 255).convertToFormat(QImage::Format_RGB32)}) {
        const QByteArray bytes = encode_image(source, QStringLiteral("PNG"), {});
        ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(bytes[25], 6) << "colour type: RGBA, 8 bits";
        const QImage decoded = test::qt_decode(bytes).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(decoded, source.convertToFormat(QImage::Format_ARGB32)) << source.width() << "x" << source.height();
    }
}

TEST(Dispatch, GifKeepsAPaletteSourcesOwnColours) {
    const QImage indexed = source_of_kind("palette");
    const QImage decoded = test::qt_decode(encode_image(indexed, QStringLiteral("GIF"), {}));
    const QImage expected = indexed.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            if (qAlpha(expected.pixel(x, y)) == 255) { ASSERT_EQ(decoded.pixel(x, y), expected.pixel(x, y)); }
}

TEST(Dispatch, UnknownFormatFails) {
    EXPECT_THROW(encode_image(test::gradient_image(4, 4), QStringLiteral("JPEG2000"), {}), Error);
}

TEST(SaveImage, FailureLeavesTheExistingFileAndNoTemporary) {
    Sandbox box;
    const QString path = box.write("out.webp", QByteArray("old bytes"));
    const QImage too_wide(20000, 1, QImage::Format_ARGB32);
    try {
        _save_image(too_wide, path, QStringLiteral("WebP"), {});
        FAIL() << "a WebP wider than 16383 pixels was written";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(path));
        EXPECT_TRUE(e.message().contains(QStringLiteral("16383")));
    }
    EXPECT_EQ(test::read_file(path), QByteArray("old bytes"));
    EXPECT_EQ(QDir(box.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.webp")});
}

TEST(SaveImage, ReplacesTheSourceItselfSafely) {
    Sandbox box;
    const QString path = box.write("self.png", test::qt_encode(test::gradient_image(30, 20), "PNG"));
    const QImage image = open_for_conversion(path, QStringLiteral("PNG"));
    _save_image(image, path, QStringLiteral("PNG"), {});
    EXPECT_EQ(test::max_channel_difference(open_for_conversion(path, QStringLiteral("PNG")), image), 0);
}

TEST(SaveImage, AFolderInTheWayIsAnError) {
    Sandbox box;
    const QString folder = box.mkdir("taken.png");
    EXPECT_THROW(_save_image(test::gradient_image(4, 4), folder, QStringLiteral("PNG"), {}), Error);
}

}  // namespace
}  // namespace tessavo
