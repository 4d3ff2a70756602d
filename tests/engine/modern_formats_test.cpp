// HEIC, AVIF and JPEG XL: the fixtures of tests/data/modern (made by the libraries' own
// encoders, see make_modern.py there) read back at the right size, orientation, colours and
// alpha; our AVIF decoded by libavif's own avifdec.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// avifdec's report of a file's chroma layout ("YUV420", "YUV444").
QString chroma_format(const QString& avif) {
    QProcess info;
    info.start(QStringLiteral("avifdec"), {QStringLiteral("--info"), avif});
    if (!info.waitForFinished(30000)) return QStringLiteral("avifdec did not finish");
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Format\\s*:\\s*(\\S+)"))
                                          .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1) : QStringLiteral("no format in avifdec's report");
}

// Red, with a blue band over the right half of the first `rows` rows. The band's left edge
// splits 2 x 2 blocks, the rest of the picture has no chroma detail at all: each block on the
// edge is all the picture loses to 4:2:0.
QImage red_with_blue_band(int rows) {
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(qRgb(255, 0, 0));
    for (int y = 0; y < rows; ++y)
        for (int x = 129; x < 256; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
    return image;
}

struct ChromaCase {
    const char* name;
    QImage (*picture)();
    int quality;
    const char* format;
};

void PrintTo(const ChromaCase& c, std::ostream* os) {
    *os << c.name;
}

class AvifChroma : public ::testing::TestWithParam<ChromaCase> {};

// 4:2:0 where it loses nothing visible, 4:4:4 where chroma detail would bleed; the colours
// that come back must be the source's either way.
TEST_P(AvifChroma, ChoosesTheLayoutFromThePicture) {
    const ChromaCase& c = GetParam();
    const QImage source = c.picture();
    Sandbox box;
    const QString avif = box.write("a.avif", encode_avif(source, c.quality));
    EXPECT_EQ(chroma_format(avif), QLatin1String(c.format));
    const QImage back = decode_with_avifdec(avif, box.file("a.png"));
    ASSERT_EQ(back.size(), source.size());
    if (QLatin1String(c.format) == QLatin1String("YUV444")) {
        EXPECT_LE(test::max_channel_difference(back, source), 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, AvifChroma,
    ::testing::ValuesIn(std::vector<ChromaCase>{
        // Colour that changes smoothly: 4:2:0 loses nothing, at any quality.
        {"smooth_gradient_q92", [] { return test::gradient_image(128, 96, 255); }, 92, "YUV420"},
        // A red and blue edge down the whole picture: bleeding at any quality.
        {"hard_edge_q40", [] { return red_with_blue_band(256); }, 40, "YUV444"},
        // A short edge (about 45 dB of loss to 4:2:0): below what quality 40 keeps anyway,
        // above what quality 92 keeps.
        {"short_edge_q40", [] { return red_with_blue_band(10); }, 40, "YUV420"},
        {"short_edge_q92", [] { return red_with_blue_band(10); }, 92, "YUV444"},
    }),
    [](const auto& row) { return std::string(row.param.name); });

// A soft alpha field (a fade) is stored at the colour's quantizer: a fraction of its
// lossless size, still close to the source. A cut-out's alpha stays exact.
TEST(AvifWriter, SoftAlphaIsLossyAndACutOutsAlphaIsExact) {
    QImage fade(256, 256, QImage::Format_ARGB32);
    QImage cut_out(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Ripples, so that lossless coding of the fade has work to do.
            const int a = 128 + int(100 * std::sin(x / 5.0) * std::cos(y / 7.0));
            fade.setPixel(x, y, qRgba(40, 90, 200, a));
            const bool inside = (x - 128) * (x - 128) + (y - 128) * (y - 128) < 90 * 90;
            cut_out.setPixel(x, y, inside ? qRgba(40, 90, 200, 255) : qRgba(0, 0, 0, 0));
        }
    Sandbox box;
    const QByteArray lossy = encode_avif(fade, 60);
    const QByteArray lossless = encode_avif(fade, 60, AvifTuning{8, true, 0, {}});
    EXPECT_LT(lossy.size() * 3, lossless.size());
    const QImage fade_back =
        decode_with_avifdec(box.write("fade.avif", lossy), box.file("fade.png"));
    const QImage cut_back =
        decode_with_avifdec(box.write("cut.avif", encode_avif(cut_out, 60)), box.file("cut.png"));
    ASSERT_EQ(fade_back.size(), fade.size());
    ASSERT_EQ(cut_back.size(), cut_out.size());
    int worst_fade = 0, worst_cut = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            worst_fade = std::max(
                worst_fade, std::abs(qAlpha(fade_back.pixel(x, y)) - qAlpha(fade.pixel(x, y))));
            worst_cut = std::max(
                worst_cut, std::abs(qAlpha(cut_back.pixel(x, y)) - qAlpha(cut_out.pixel(x, y))));
        }
    EXPECT_GT(worst_fade, 0) << "the fade's alpha was stored losslessly";
    EXPECT_LE(worst_fade, 24);
    EXPECT_EQ(worst_cut, 0);
}

}  // namespace
}  // namespace tessavo
