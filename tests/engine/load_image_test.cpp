/*
 * Writes small image files into a temporary sandbox, opens them through the loading functions and
 * checks the size, pixel format and colours that come back. Conversion and preview are compared
 * where they treat palettes differently, and load_raster is called directly to see the decoded
 * size before any resizing. Files that cannot be decoded must raise Error with the path in its
 * message. Most inputs are encoded on the spot; the icon containers come from stored fixtures.
 */
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/load_image.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// Built on the first call and kept until the program ends, so the returned reference stays valid
// across tests.
const QImage& sample() {
    static const QImage image = test::gradient_image(40, 30, 60);
    return image;
}

// TESSAVO_TEST_DATA must expand to a string literal, because it is joined to the slash at compile
// time.
QByteArray fixture(const char* name) {
    return test::read_file(QStringLiteral(TESSAVO_TEST_DATA "/") + QLatin1String(name));
}

// The attributes are pasted into the root element, so a caller controls the size information
// alone. The drawing stays a half-transparent red square covering 10x10 user units at the origin.
QByteArray svg_bytes(const char* size_attributes) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + size_attributes +
           "><rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"rgba(255,0,0,0.5)\"/></svg>";
}

// A JPEG whose EXIF orientation says "rotate 90 degrees clockwise to view".
QByteArray jpeg_with_orientation_6(const QImage& image) {
    QByteArray jpeg = test::qt_encode(image, "JPEG", 90);
    // The explicit length is needed because the data contains zero bytes, which would otherwise
    // end the string early.
    const QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    QByteArray app1("\xff\xe1", 2);
    // The segment length counts its own two bytes and the six-byte Exif header but not the marker:
    // 2 + 6 + 26 = 34, stored high byte first as 0x00 0x22.
    const int length = 2 + 6 + int(tiff.size());
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += QByteArray("Exif\0\0", 6) + tiff;
    // Offset 2 is just past the start-of-image marker, which must remain the first thing in the
    // file.
    return jpeg.insert(2, app1);
}

struct SourceCase {
    const char* file;
    QSize size;
};

// The sandbox is shared by the tests of a suite because they only read from it. GoogleTest treats
// the TEST_P and TEST_F tests on this class as two separate suites, so setup and teardown run for
// both and box is assigned afresh each time. The TEST_F tests have no parameter and must not call
// GetParam.
class OpensEveryInputKind : public ::testing::TestWithParam<SourceCase> {
protected:
    static void SetUpTestSuite() {
        box = new Sandbox;
        const QImage& s = sample();
        box->write("a.png", test::qt_encode(s, "PNG"));
        box->write("a.jpg", test::qt_encode(s, "JPEG"));
        box->write("a.jpeg", test::qt_encode(s, "JPEG"));
        box->write("a.bmp", test::qt_encode(s, "BMP"));
        box->write("a.webp", test::qt_encode(s, "WEBP"));
        box->write("a.tiff", test::qt_encode(s, "TIFF"));
        box->write("a.tif", test::qt_encode(s, "TIFF"));
        box->write("a.xbm", test::qt_encode(s, "XBM"));
        box->write("a.xpm", test::qt_encode(s, "XPM"));
        box->write("a.gif", encode_gif(s));
        box->write("a.svg", svg_bytes("width=\"40\" height=\"30\""));
        box->write("multi.ico", fixture("multi.ico"));
        box->write("multi.icns", fixture("multi.icns"));
        QByteArray cur = fixture("multi.ico");
        cur[2] = 2;  // resource type 2: the same directory read as a cursor
        box->write("multi.cur", cur);
        box->write("named-wrong.png", test::qt_encode(s, "BMP"));  // content decides, not the name
        box->write("jpeg-named.png", test::qt_encode(s, "JPEG"));
        box->write("png-named.jpg", test::qt_encode(s, "PNG"));
    }
    static void TearDownTestSuite() { delete box; }
    static inline Sandbox* box = nullptr;
};

TEST_P(OpensEveryInputKind, AsRgbaForConversion) {
    // PNG as the target makes the GIF source arrive as ARGB32 as well; with a target that keeps
    // palettes it would stay indexed and fail the format check.
    const QImage image =
        open_for_conversion(box->file(QLatin1String(GetParam().file)), QStringLiteral("PNG"));
    EXPECT_EQ(image.size(), GetParam().size);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_FALSE(image.colorSpace().isValid()) << "outputs must not embed a profile";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpensEveryInputKind,
    ::testing::Values(SourceCase{"a.png", {40, 30}}, SourceCase{"a.jpg", {40, 30}},
                      SourceCase{"a.jpeg", {40, 30}}, SourceCase{"a.bmp", {40, 30}},
                      SourceCase{"a.webp", {40, 30}}, SourceCase{"a.tiff", {40, 30}},
                      SourceCase{"a.tif", {40, 30}}, SourceCase{"a.xbm", {40, 30}},
                      SourceCase{"a.xpm", {40, 30}}, SourceCase{"a.gif", {40, 30}},
                      SourceCase{"a.svg", {40, 30}}, SourceCase{"multi.ico", {32, 32}},
                      SourceCase{"multi.icns", {32, 32}}, SourceCase{"multi.cur", {32, 32}},
                      SourceCase{"named-wrong.png", {40, 30}},
                      SourceCase{"jpeg-named.png", {40, 30}},
                      SourceCase{"png-named.jpg", {40, 30}}));

TEST_F(OpensEveryInputKind, IconContainersGiveTheirLargestEntry) {
    // The 32 px entry is lime; it is neither the first nor the last entry of the ICO.
    for (const char* name : {"multi.ico", "multi.icns", "multi.cur"}) {
        const QImage image =
            open_for_conversion(box->file(QLatin1String(name)), QStringLiteral("PNG"));
        const QRgb centre = image.pixel(16, 16);
        EXPECT_EQ(qGreen(centre), 255) << name;
        EXPECT_EQ(qRed(centre), 0) << name;
    }
}

TEST_F(OpensEveryInputKind, GifKeepsItsPaletteOnlyWhereTheFormatSaysAndForPreview) {
    const QString gif = box->file(QStringLiteral("a.gif"));
    // The lower-case name is tried too, so the palette decision must not depend on the case in
    // which the caller writes the format.
    for (const OutputFormat& format : OUTPUT_FORMATS)
        for (const QString& name : {format.qname(), format.qname().toLower()})
            EXPECT_EQ(open_for_conversion(gif, name).format(),
                      format.keeps_palette ? QImage::Format_Indexed8 : QImage::Format_ARGB32)
                << qPrintable(name);
    // A preview has no target format, so a palette image stays indexed, while the PNG source still
    // becomes ARGB32.
    EXPECT_EQ(open_for_preview(gif).format(), QImage::Format_Indexed8);
    EXPECT_EQ(open_for_preview(box->file(QStringLiteral("a.png"))).format(), QImage::Format_ARGB32);
    // Transparent pixels survive the palette as a colour with alpha 0.
    const QImage opened = open_for_conversion(gif, QStringLiteral("PNG"));
    EXPECT_EQ(qAlpha(opened.pixel(39, 0)), 0);
    EXPECT_EQ(qAlpha(opened.pixel(0, 0)), 255);
}

TEST(LoadImage, ExifOrientationIsApplied) {
    Sandbox box;
    const QString path =
        box.write("sideways.jpg", jpeg_with_orientation_6(test::gradient_image(40, 20, 255)));
    // Turning the picture by 90 degrees swaps its sides, so 40x20 must come back as 20x40.
    EXPECT_EQ(open_for_conversion(path, QStringLiteral("PNG")).size(), QSize(20, 40));
}

// A JPEG that the resize step shrinks a lot is decoded at 1/2 of its size, and only where
// 11 times the final size remains; never at 1/4 or 1/8, however small the result.
struct ShrinkCase {
    const char* name;
    int box;
    QSize decoded;
};

class JpegShrinkOnLoad : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(JpegShrinkOnLoad, KeepsElevenTimesTheFinalSize) {
    Sandbox box;
    const QString path =
        box.write("photo.jpg", test::qt_encode(test::gradient_image(800, 600, 255), "JPEG"));
    ConvertOptions options;
    // Both limits get the same value, so the 800x600 photo is bounded by its width.
    options.resize_w = options.resize_h = GetParam().box;
    // load_raster returns the decoded image before the resize step, which makes the chosen
    // decoding scale visible as a size.
    EXPECT_EQ(load_raster(path, &options).size(), GetParam().decoded);
}

// Half size is 400 wide. A final width of 36 needs 11 * 36 = 396, which fits, but 37 needs 407, so
// the full size is kept. Widths 18 and 9 need 198 and 99, which a quarter (200) and an eighth
// (100) would still cover, yet half is expected.
INSTANTIATE_TEST_SUITE_P(Cases, JpegShrinkOnLoad,
                         ::testing::Values(ShrinkCase{"too_little_shrink_for_half", 37, {800, 600}},
                                           ShrinkCase{"half", 36, {400, 300}},
                                           ShrinkCase{"half_not_quarter", 18, {400, 300}},
                                           ShrinkCase{"half_not_eighth", 9, {400, 300}}),
                         [](const auto& row) { return std::string(row.param.name); });

// Pixels are brought to sRGB and the profile dropped, so outputs need not embed one.
TEST(LoadImage, ColourProfilesAreConvertedToSrgb) {
    Sandbox box;
    QImage p3 = test::solid_image(8, 8, QColor(200, 100, 50));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage loaded =
        open_for_conversion(box.write("p3.png", test::qt_encode(p3, "PNG")), QStringLiteral("PNG"));
    EXPECT_FALSE(loaded.colorSpace().isValid());
    QImage expected = p3.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    // One step per channel is allowed for rounding.
    EXPECT_LE(test::max_channel_difference(loaded, expected), 1);
    // Comparing with the raw Display P3 numbers shows that the pixels were really converted;
    // merely dropping the profile would leave them equal.
    EXPECT_GT(test::max_channel_difference(loaded, test::solid_image(8, 8, QColor(200, 100, 50))),
              5);
}

struct SvgCase {
    const char* name;
    const char* attributes;
    QSize size;
};

class SvgSizes : public ::testing::TestWithParam<SvgCase> {};

TEST_P(SvgSizes, RenderAtTheirIntrinsicSize) {
    Sandbox box;
    // The upper-case suffix checks that an SVG is recognised whatever the case of its extension.
    const QString path = box.write("logo.SVG", svg_bytes(GetParam().attributes));
    const QImage image = open_for_conversion(path, QStringLiteral("GIF"));
    EXPECT_EQ(image.size(), GetParam().size);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);  // SVG arrives RGBA even for GIF
}

// Inches count as 96 pixels, so 0.5in gives 48. Percentages have nothing to refer to and yield to
// the viewBox. A lone width takes its height from the viewBox ratio: 100 * 25 / 50 = 50.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SvgSizes,
    ::testing::Values(
        SvgCase{"pixels", "width=\"48\" height=\"20\"", {48, 20}},
        SvgCase{"inches_at_96dpi", "width=\"1in\" height=\"0.5in\"", {96, 48}},
        SvgCase{"viewbox_only", "viewBox=\"0 0 64 32\"", {64, 32}},
        SvgCase{"percentages_fall_back",
                "width=\"100%\" height=\"100%\" viewBox=\"0 0 30 60\"",
                {30, 60}},
        SvgCase{"one_side_keeps_aspect", "width=\"100\" viewBox=\"0 0 50 25\"", {100, 50}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadSvg, DrawsRgbaColoursAsTheyAre) {
    Sandbox box;
    const QImage image = _load_svg(box.write("a.svg", svg_bytes("width=\"20\" height=\"20\"")));
    // With no viewBox one unit is one pixel, so (5, 5) lies inside the square and (15, 15) on the
    // bare canvas. Opacity 0.5 becomes an alpha of about 128, and red must read back near full
    // strength, not darkened by that alpha.
    const QRgb p = image.pixel(5, 5);
    EXPECT_NEAR(qAlpha(p), 128, 2);
    EXPECT_GE(qRed(p), 250);
    EXPECT_EQ(qAlpha(image.pixel(15, 15)), 0);
}

struct BadCase {
    const char* name;
    const char* file;
    QByteArray bytes;
};

// Overwrites the width at bytes 16 to 19 and the height at 20 to 23 of a real 4x4 PNG, high byte
// first. For 100000 the shifts by 24, 16, 8 and 0 give 00 01 86 A0.
QByteArray png_with_declared_size(quint32 w, quint32 h) {
    QByteArray png = test::qt_encode(test::gradient_image(4, 4), "PNG");
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(w >> (24 - 8 * i));
        png[20 + i] = char(h >> (24 - 8 * i));
    }
    return png;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsAClearErrorNamingTheFile) {
    Sandbox box;
    const QString path = box.write(QLatin1String(GetParam().file), GetParam().bytes);
    try {
        open_for_conversion(path, QStringLiteral("PNG"));
        // Reached only when nothing was thrown. An exception of another type is not caught below,
        // and GoogleTest then reports the test as failed.
        FAIL() << "opened a bad file";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
}

// Byte strings holding zeros carry an explicit length so that they are not cut short. The
// oversized inputs are tiny files that merely declare huge dimensions: 100000x100000 at four bytes
// a pixel would need 40 GB.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"zero_bytes", "empty.png", QByteArray()},
        BadCase{"text_named_png", "text.png", QByteArray("this is not an image\n")},
        BadCase{"truncated_png", "cut.png",
                test::qt_encode(test::gradient_image(64, 64), "PNG").left(60)},
        BadCase{"jpeg_signature_only", "cut.jpg", QByteArray("\xff\xd8\xff\xe0 not really", 15)},
        BadCase{"png_signature_only", "sig.png", QByteArray("\x89PNG\r\n\x1a\n", 8)},
        BadCase{"truncated_gif", "cut.gif", QByteArray("GIF89a\x10\0\x10\0", 10)},
        BadCase{"huge_declared_png", "huge.png", png_with_declared_size(100000, 100000)},
        BadCase{"huge_gif_screen", "huge.gif", QByteArray("GIF89a\xff\xff\xff\xff\0\0\0", 13)},
        BadCase{"svg_without_size", "nosize.svg", svg_bytes("")},
        BadCase{"svg_too_large", "big.svg", svg_bytes("width=\"100000\" height=\"100000\"")},
        BadCase{"broken_svg", "broken.svg",
                QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadImage, MissingFileIsAnError) {
    // Goes through the preview path, since the bad files above are opened for conversion.
    EXPECT_THROW(open_for_preview(QStringLiteral("/nonexistent/x.png")), Error);
}

}  // namespace
}  // namespace tessavo
