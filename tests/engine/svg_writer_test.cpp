/*
 * Checks the exact text `encode_svg` produces for a `QImage`: a start tag, a white background
 * rect, one 1 x 1 rect per drawn pixel, then the end tag. Small helpers build each expected line,
 * and the tests compare them with the output, either as whole bytes or split by `lines_of`.
 * Between them the tests pin the 1024 pixel size limit, the alpha threshold, the cap on
 * rectangles, the line endings and the error for an empty image.
 */
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// The platform's text line ending.
#ifdef Q_OS_WIN
const QByteArray kEol = "\r\n";
#else
const QByteArray kEol = "\n";
#endif

// A trailing line ending would show up as an extra empty last element, so comparing whole lists
// also catches one.
QList<QByteArray> lines_of(const QByteArray& svg) {
    QList<QByteArray> lines = svg.split('\n');
    for (QByteArray& line : lines)
        if (kEol.size() == 2 && line.endsWith('\r')) line.chop(1);
    return lines;
}

// `%1` and `%2` each occur twice; `arg` replaces every occurrence, so size and viewBox agree.
QByteArray start_tag(int w, int h) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
               "viewBox=\"0 0 %1 %2\">")
        .arg(w)
        .arg(h)
        .toUtf8();
}

QByteArray white_rect(int w, int h) {
    return QStringLiteral("  <rect width=\"%1\" height=\"%2\" fill=\"white\"/>")
        .arg(w)
        .arg(h)
        .toUtf8();
}

QByteArray pixel_rect(int x, int y, int r, int g, int b) {
    return QStringLiteral(
               "  <rect x=\"%1\" y=\"%2\" width=\"1\" height=\"1\" fill=\"rgb(%3,%4,%5)\"/>")
        .arg(x)
        .arg(y)
        .arg(r)
        .arg(g)
        .arg(b)
        .toUtf8();
}

struct LimitCase {
    const char* name;
    int w, h;
    int out_w, out_h;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `LimitCase`.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class SvgSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SvgSizeLimit, ScalesTheLongerSideToTheLimitTruncating) {
    const LimitCase& c = GetParam();
    // With every pixel transparent no pixel rects follow, leaving just three lines to compare.
    const QByteArray svg = encode_svg(test::solid_image(c.w, c.h, Qt::transparent));
    EXPECT_EQ(lines_of(svg), (QList<QByteArray>{start_tag(c.out_w, c.out_h),
                                                white_rect(c.out_w, c.out_h), "</svg>"}));
}

// 1025x10 gives 10 * 1024 / 1025 = 9.99, cut to 9. For 1122 the exact result would be 1024; the
// expected 1023 pins a scale rounded slightly low before truncation.
INSTANTIATE_TEST_SUITE_P(Cases, SvgSizeLimit,
                         ::testing::Values(LimitCase{"Wide2000x1000", 2000, 1000, 1024, 512},
                                           LimitCase{"AtTheLimit", 1024, 1024, 1024, 1024},
                                           LimitCase{"JustOver1025x10", 1025, 10, 1024, 9},
                                           LimitCase{"TruncatesTo1023", 1122, 10, 1023, 9},
                                           LimitCase{"Tall10x3000", 10, 3000, 3, 1024},
                                           // A side that truncates to 0 is kept at one pixel.
                                           LimitCase{"OnePixelHigh2000x1", 2000, 1, 1024, 1},
                                           LimitCase{"OnePixelWide1x5000", 1, 5000, 1, 1024},
                                           LimitCase{"Small", 3, 2, 3, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SvgWriter, DrawsPixelsAboveHalfAlphaOpaqueInTheirColour) {
    QImage image(3, 2, QImage::Format_ARGB32);
    // A new `QImage` has uninitialised pixels, so the three not set below need this fill.
    image.fill(Qt::transparent);
    image.setPixel(0, 0, qRgba(10, 20, 30, 128));  // not drawn
    image.setPixel(1, 0, qRgba(40, 50, 60, 129));  // drawn, and opaque
    image.setPixel(2, 1, qRgba(255, 0, 7, 255));
    const QByteArray expected = start_tag(3, 2) + kEol + white_rect(3, 2) + kEol +
                                pixel_rect(1, 0, 40, 50, 60) + kEol + pixel_rect(2, 1, 255, 0, 7) +
                                kEol + "</svg>";
    EXPECT_EQ(encode_svg(image), expected);
}

TEST(SvgWriter, StopsAfter50001RectanglesLeavingTheRestWhite) {
    const QByteArray svg = encode_svg(test::solid_image(300, 300, QColor(1, 2, 3)));
    const QList<QByteArray> lines = lines_of(svg);
    // Fatal on mismatch, because the indexing below relies on this count.
    ASSERT_EQ(lines.size(), 2 + 50001 + 1);
    EXPECT_EQ(lines[2], pixel_rect(0, 0, 1, 2, 3));
    EXPECT_EQ(lines[2 + 299], pixel_rect(299, 0, 1, 2, 3));
    EXPECT_EQ(lines[2 + 300], pixel_rect(0, 1, 1, 2, 3));
    EXPECT_EQ(lines[2 + 166 * 300 - 1], pixel_rect(299, 165, 1, 2, 3));  // rows 0-165 in full
    // The last rectangle has index 50000; 166 full rows use 49800, leaving column 200.
    EXPECT_EQ(lines[2 + 50000], pixel_rect(200, 166, 1, 2, 3));  // then row 166 to column 200
    EXPECT_EQ(lines.last(), "</svg>");
}

TEST(SvgWriter, FileEndsWithTheEndTagAndNoLineEnding) {
    const QImage image = test::solid_image(40, 20, QColor(1, 2, 3));
    const QByteArray written = encode_svg(image);
    EXPECT_TRUE(written.endsWith("\"/>" + kEol + "</svg>")) << written.right(40).toStdString();
    // One ending follows the start tag, one the white rect and one each of the 800 pixel rects:
    // 802.
    EXPECT_EQ(written.count(kEol), 2 + 40 * 20);
}

TEST(SvgWriter, EmptyImageFails) {
    EXPECT_THROW(encode_svg(QImage()), Error);
}

}  // namespace
}  // namespace tessavo
