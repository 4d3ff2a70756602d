// The PngSuite reference images decode as libpng's readers decode them: ImageMagick's decode
// at 16 bits a sample, read at test time, rounded to 8 bits.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "support/fixtures.h"
#include "support/png_chunks.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

const QString kSuiteDir = QStringLiteral(TESSAVO_TEST_DATA "/pngsuite");

std::vector<std::string> suite_files() {
    std::vector<std::string> names;
    for (const QString& name : QDir(kSuiteDir).entryList({QStringLiteral("*.png")}, QDir::Files))
        names.push_back(name.chopped(4).toStdString());
    return names;
}

// Chunk types in file order: 8-byte signature, then length (4, big-endian), type (4), data
// and CRC (4) a chunk.
QStringList chunk_types(const QByteArray& bytes) {
    QStringList types;
    for (qsizetype at = 8; at + 12 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + at);
        const qsizetype length = qsizetype(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        types << QString::fromLatin1(bytes.mid(at + 4, 4));
        at += length + 12;
    }
    return types;
}

struct Reference {
    QByteArray rgba16;  // big-endian R, G, B, A samples
    QString error;      // ImageMagick's, when it refuses the file
};

Reference imagemagick_decode(const QString& path) {
    QProcess convert;
    convert.start(QStringLiteral("/usr/bin/convert"),
                  {path, QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-endian"),
                   QStringLiteral("MSB"), QStringLiteral("rgba:-")});
    if (!convert.waitForFinished(60000) || convert.exitStatus() != QProcess::NormalExit)
        return {{}, QStringLiteral("convert did not run (the tests need imagemagick)")};
    if (convert.exitCode() != 0) return {{}, QString::fromUtf8(convert.readAllStandardError())};
    return {convert.readAllStandardOutput(), {}};
}

// Transparency exactly; colours exactly too unless the file asks for colour management
// (gamma, a profile, chromaticities), which conversion applies as a browser does.
void expect_as_imagemagick_decodes(const QString& path) {
    const Reference reference = imagemagick_decode(path);
    if (!reference.error.isEmpty()) {
        ASSERT_FALSE(reference.error.contains(QLatin1String("did not run")))
            << reference.error.toStdString();
        EXPECT_THROW(open_for_conversion(path, QStringLiteral("PNG")), Error)
            << "ImageMagick refuses it: " << reference.error.toStdString();
        return;
    }
    const QImage ours = open_for_conversion(path, QStringLiteral("PNG"));
    ASSERT_EQ(ours.format(), QImage::Format_ARGB32);
    ASSERT_EQ(reference.rgba16.size(), qsizetype(ours.width()) * ours.height() * 8)
        << "not the size ImageMagick decodes";
    const QStringList types = chunk_types(test::read_file(path));
    const bool managed = types.contains(QStringLiteral("gAMA")) ||
                         types.contains(QStringLiteral("iCCP")) ||
                         types.contains(QStringLiteral("cHRM"));
    const auto* sample = reinterpret_cast<const uchar*>(reference.rgba16.constData());
    const auto to_8_bits = [&](int i) {
        return (int(sample[2 * i] << 8 | sample[2 * i + 1]) * 255 + 32767) / 65535;
    };
    int wrong_alpha = 0, wrong_colour = 0;
    QString first;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
            const int i = 4 * (y * ours.width() + x);
            const QRgb expected =
                qRgba(to_8_bits(i), to_8_bits(i + 1), to_8_bits(i + 2), to_8_bits(i + 3));
            const QRgb got = ours.pixel(x, y);
            const bool alpha_differs = qAlpha(got) != qAlpha(expected);
            const bool colour_differs =
                !managed && qAlpha(expected) > 0 && (got & 0xffffffu) != (expected & 0xffffffu);
            wrong_alpha += alpha_differs;
            wrong_colour += colour_differs;
            if ((alpha_differs || colour_differs) && first.isEmpty())
                first = QStringLiteral("at %1,%2: %3 where ImageMagick has %4")
                            .arg(x)
                            .arg(y)
                            .arg(got, 8, 16, QChar(u'0'))
                            .arg(expected, 8, 16, QChar(u'0'));
        }
    }
    EXPECT_EQ(wrong_alpha, 0) << first.toStdString();
    EXPECT_EQ(wrong_colour, 0) << first.toStdString();
}

class PngSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(PngSuite, DecodesAsLibpngsReaders) {
    expect_as_imagemagick_decodes(kSuiteDir + u'/' + QString::fromStdString(GetParam()) +
                                  QStringLiteral(".png"));
}

// A 16-bit transparent colour is matched on all 48 bits: pixels one step away from it in
// any sample's low or high byte stay opaque. Qt writes the 16-bit RGB file; its tRNS chunk
// (length 6, "tRNS", the key's red, green and blue, 2 bytes each, big-endian, CRC) is put
// in after the 25-byte IHDR.
TEST(PngColourKey, SixteenBitKeyMatchesEveryBit) {
    QImage image(4, 2, QImage::Format_RGBX64);
    // The key first and last, and in between one sample off by one step.
    const quint16 near[][3] = {{0x1234, 0x5678, 0x9abc}, {0x1235, 0x5678, 0x9abc},
                               {0x1334, 0x5678, 0x9abc}, {0x1234, 0x5679, 0x9abc},
                               {0x1234, 0x5778, 0x9abc}, {0x1234, 0x5678, 0x9abd},
                               {0x1234, 0x5678, 0x9bbc}, {0x1234, 0x5678, 0x9abc}};
    for (int i = 0; i < 8; ++i)
        image.setPixelColor(
            i % 4, i / 4, QColor(QRgba64::fromRgba64(near[i][0], near[i][1], near[i][2], 0xffff)));
    QByteArray png = test::qt_encode(image, "PNG");
    ASSERT_EQ(png.mid(24, 2), QByteArray("\x10\x02", 2)) << "Qt did not write 16-bit RGB";
    png.insert(33, test::png_chunk("tRNS", QByteArray::fromHex("123456789abc")));
    test::Sandbox box;
    expect_as_imagemagick_decodes(box.write("keyed16.png", png));
    const QImage ours = open_for_conversion(box.file("keyed16.png"), QStringLiteral("PNG"));
    EXPECT_EQ(qAlpha(ours.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(ours.pixel(3, 1)), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PngSuite, ::testing::ValuesIn(suite_files()),
                         [](const auto& row) { return row.param; });

}  // namespace
}  // namespace tessavo
