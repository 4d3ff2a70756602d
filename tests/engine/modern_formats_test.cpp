// HEIC, AVIF and JPEG XL: the fixtures of tests/data/modern (made by the libraries' own
// encoders, see make_modern.py there) read back at the right size, orientation, colours and
// alpha; our AVIF decoded by libavif's own avifdec.

#include <gtest/gtest.h>

#include <QColor>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

const QString kModernDir = QStringLiteral(TESSAVO_TEST_DATA "/modern/");
const QString kHostileDir = QStringLiteral(TESSAVO_TEST_DATA "/hostile/");

// The four quadrant colours of the fixtures' picture, as make_modern.py draws them.
const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kWhite = qRgb(255, 255, 255);

struct ModernCase {
    const char* file;
    QSize size;
    // Expected colour at the centre of the top-left, top-right, bottom-left and bottom-right
    // quadrant.
    QRgb corners[4];
    int alphas[4];  // -1: the image has no alpha channel
    int tolerance;  // per channel, for the lossy codecs
};

std::ostream& operator<<(std::ostream& out, const ModernCase& c) {
    return out << c.file;
}

QPoint quadrant_centre(QSize size, int quadrant) {
    return {(quadrant % 2) * size.width() / 2 + size.width() / 4,
            (quadrant / 2) * size.height() / 2 + size.height() / 4};
}

class ReadsModernFixture : public ::testing::TestWithParam<ModernCase> {};

TEST_P(ReadsModernFixture, AtItsSizeOrientationColoursAndAlpha) {
    const ModernCase& c = GetParam();
    const QImage image = load_raster(kModernDir + QLatin1String(c.file));
    ASSERT_EQ(image.size(), c.size);
    const bool has_alpha = c.alphas[0] >= 0;
    EXPECT_EQ(image.format(), has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    EXPECT_FALSE(image.colorSpace().isValid()) << "the pixels are meant to be untagged sRGB";
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        const QPoint at = quadrant_centre(c.size, q);
        const QRgb pixel = image.pixel(at);
        if (has_alpha) {
            EXPECT_NEAR(qAlpha(pixel), c.alphas[q], 2);
        }
        if (has_alpha && c.alphas[q] == 0) continue;  // no colour to speak of
        EXPECT_NEAR(qRed(pixel), qRed(c.corners[q]), c.tolerance);
        EXPECT_NEAR(qGreen(pixel), qGreen(c.corners[q]), c.tolerance);
        EXPECT_NEAR(qBlue(pixel), qBlue(c.corners[q]), c.tolerance);
    }
}

constexpr QSize kWide(32, 16), kTall(16, 32);

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadsModernFixture,
    ::testing::Values(
        ModernCase{"opaque.heic", kWide, {kRed, kGreen, kBlue, kWhite}, {-1, -1, -1, -1}, 12},
        ModernCase{"alpha.heic", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 12},
        ModernCase{"deep.heic", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 12},
        // irot three quarters anticlockwise: a quarter clockwise. Top-left is now the old
        // bottom-left.
        ModernCase{"turned.heic", kTall, {kBlue, kRed, kWhite, kGreen}, {-1, -1, -1, -1}, 12},
        ModernCase{"opaque.avif", kWide, {kRed, kGreen, kBlue, kWhite}, {-1, -1, -1, -1}, 12},
        ModernCase{"alpha.avif", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 12},
        ModernCase{"deep.avif", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 12},
        // irot a quarter anticlockwise, then imir top-bottom: the transpose.
        ModernCase{"turned.avif", kTall, {kRed, kBlue, kGreen, kWhite}, {-1, -1, -1, -1}, 12},
        ModernCase{"opaque.jxl", kWide, {kRed, kGreen, kBlue, kWhite}, {-1, -1, -1, -1}, 12},
        ModernCase{"alpha.jxl", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 12},
        ModernCase{"deep.jxl", kWide, {kRed, kGreen, kBlue, kWhite}, {255, 128, 255, 0}, 1},
        ModernCase{"turned.jxl", kTall, {kBlue, kRed, kWhite, kGreen}, {-1, -1, -1, -1}, 12}));

// The kind is decided by the bytes, whatever the name says.
TEST(ModernFormats, AreRecognisedByContentNotByName) {
    Sandbox box;
    for (const char* file : {"alpha.heic", "alpha.avif", "alpha.jxl"}) {
        SCOPED_TRACE(file);
        const QString renamed = box.write(QStringLiteral("%1.png").arg(QLatin1String(file)),
                                          test::read_file(kModernDir + QLatin1String(file)));
        EXPECT_EQ(open_for_conversion(renamed, QStringLiteral("PNG")).size(), kWide);
    }
    // A file may give a generic major brand and name the image brands among the compatible ones
    // only.
    QByteArray generic = test::read_file(kModernDir + QStringLiteral("opaque.heic"));
    ASSERT_EQ(generic.mid(4, 8), QByteArray("ftypheic"));
    generic.replace(8, 4, "miaf");
    EXPECT_EQ(load_raster(box.write("generic.bin", generic)).size(), kWide);
}

// The refusal must come from the size check, before a decoder allocates anything.
TEST(ModernFormats, HugeDeclaredSizesAreRefusedBeforeDecoding) {
    for (const char* file : {"refuse_huge.heic", "refuse_huge.avif", "refuse_huge.jxl"}) {
        SCOPED_TRACE(file);
        try {
            load_raster(kHostileDir + QLatin1String(file));
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("too large"))) << e.what();
        }
    }
}

// libavif's own decoder, to PNG, read back by Qt.
QImage decode_with_avifdec(const QString& avif, const QString& png) {
    QProcess avifdec;
    avifdec.start(QStringLiteral("avifdec"), {avif, png});
    if (!avifdec.waitForFinished(30000) || avifdec.exitCode() != 0) {
        ADD_FAILURE() << "avifdec failed: " << avifdec.readAllStandardError().toStdString();
        return {};
    }
    return QImage(png);
}

// At low quality the 4:2:0 chroma, a quarter of the picture, is coarse: how it is spread
// back over hard colour edges moves them by up to 80 levels. Ours is spread as libavif's own
// decoder spreads it.
TEST(ModernFormats, AvifChromaIsUpsampledAsLibavifsOwnDecoderDoes) {
    Sandbox box;
    // Saturated bars of odd widths, so that edges fall inside chroma samples too.
    const QRgb bars[] = {qRgb(255, 0, 0),   qRgb(0, 0, 255), qRgb(0, 255, 0),    qRgb(255, 255, 0),
                         qRgb(255, 0, 255), qRgb(0, 0, 0),   qRgb(255, 255, 255)};
    QImage picture(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, bars[((x + y / 8) / 3) % std::size(bars)]);
    const QString png = box.write("edges.png", test::qt_encode(picture, "PNG"));
    const QString avif = box.file("edges.avif");
    QProcess avifenc;
    avifenc.start(QStringLiteral("avifenc"),
                  {QStringLiteral("-y"), QStringLiteral("420"), QStringLiteral("--min"),
                   QStringLiteral("50"), QStringLiteral("--max"), QStringLiteral("60"), png, avif});
    ASSERT_TRUE(avifenc.waitForFinished(30000) && avifenc.exitCode() == 0)
        << avifenc.readAllStandardError().toStdString();
    const QImage theirs = decode_with_avifdec(avif, box.file("back.png"));
    const QImage ours = load_raster(avif);
    ASSERT_EQ(ours.size(), picture.size());
    EXPECT_LE(test::max_channel_difference(ours, theirs), 1);
    // The fixture is one that shows the difference: far from the picture it was made of.
    EXPECT_GE(test::max_channel_difference(ours, picture), 40);
}

TEST(AvifWriter, KeepsSizeColoursAndAlphaForLibavifsOwnDecoder) {
    Sandbox box;
    const QImage source = test::gradient_image(75, 41, 0);  // odd sides, alpha from 255 to 0
    const QString avif = box.write("a.avif", encode_avif(source, 92));
    const QImage back = decode_with_avifdec(avif, box.file("a.png"));
    ASSERT_EQ(back.size(), source.size());
    ASSERT_TRUE(back.hasAlphaChannel());
    EXPECT_LE(test::max_channel_difference(back, source), 24);
    const QImage argb = back.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(argb.pixel(0, 20)), 255);
    EXPECT_EQ(qAlpha(argb.pixel(74, 20)), 0);
}

TEST(AvifWriter, StoresNoAlphaPlaneForAnOpaquePicture) {
    Sandbox box;
    const QString avif = box.write("a.avif", encode_avif(test::gradient_image(40, 30, 255), 92));
    QProcess info;
    info.start(QStringLiteral("avifdec"), {QStringLiteral("--info"), avif});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Alpha\\s*: Absent"))))
        << text.toStdString();
}

TEST(AvifWriter, LowerQualityGivesASmallerFile) {
    const QImage source = test::gradient_image(128, 96, 255);
    EXPECT_LT(encode_avif(source, 30).size(), encode_avif(source, 90).size());
}

}  // namespace
}  // namespace tessavo
