// PNG and TIFF files keep only the channels their pixels need: Pillow, an independent
// reader, must find the expected mode and every pixel of the source, exactly, and ImageMagick
// the same pixels in our TIFF files.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// The mode Pillow opens `path` in, and for a TIFF file also its compression, predictor and
// number of strips; the pixels, as RGBA, go to path + ".rgba".
QString pillow_mode(const QString& path) {
    static const char* const script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if im.format == "TIFF":
    print(im.mode, im.info["compression"], im.tag_v2.get(317), len(im.tag_v2[273]))
else:
    print(im.mode)
open(sys.argv[1] + ".rgba", "wb").write(im.convert("RGBA").tobytes())
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QStringLiteral("python3 failed (the tests need python3-pil): ") +
               QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

QByteArray rgba_bytes(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

QImage grey_ramp(int w, int h, bool translucent) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = (x * 7 + y * 13) % 256;
            image.setPixel(x, y, qRgba(v, v, v, translucent ? (x * 255) / (w - 1) : 255));
        }
    return image;
}

// Every sample different from its neighbours' (what a predictor gets wrong first), with
// alpha from 0 to 255.
QImage scrambled(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    quint32 state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y,
                           qRgba(int(state >> 24), int(state >> 16) & 255, int(state >> 8) & 255,
                                 (x + y) & 255));
        }
    return image;
}

// The pixels ImageMagick reads from `path`, as RGBA.
QByteArray imagemagick_rgba(const QString& path) {
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {path, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgba:-")});
    if (!convert.waitForFinished(60000) || convert.exitCode() != 0) return "convert failed";
    return convert.readAllStandardOutput();
}

QImage with_pixel(QImage image, int x, int y, QRgb pixel) {
    image.setPixel(x, y, pixel);
    return image;
}

struct ChannelsCase {
    const char* name;
    QImage (*source)();
    const char* mode;
    int tiff_strips = 1;
};

void PrintTo(const ChannelsCase& c, std::ostream* os) {
    *os << c.name;
}

const ChannelsCase kCases[] = {
    // A decoded JPEG: RGB32, no alpha channel at all.
    {"photo_without_alpha",
     [] { return test::gradient_image(37, 23, 255).convertToFormat(QImage::Format_RGB32); }, "RGB"},
    {"opaque_argb", [] { return test::gradient_image(37, 23, 255); }, "RGB"},
    {"one_translucent_pixel",
     [] { return with_pixel(test::gradient_image(37, 23, 255), 36, 22, qRgba(9, 8, 7, 254)); },
     "RGBA"},
    {"grey_opaque", [] { return grey_ramp(37, 23, false); }, "L"},
    {"grey_source_format",
     [] { return grey_ramp(37, 23, false).convertToFormat(QImage::Format_Grayscale8); }, "L"},
    {"grey_translucent", [] { return grey_ramp(37, 23, true); }, "LA"},
    // One pixel whose blue differs from its green by one: colour after all.
    {"grey_but_one_pixel",
     [] { return with_pixel(grey_ramp(37, 23, false), 0, 22, qRgb(40, 40, 41)); }, "RGB"},
    // Red that differs from green in the last pixel only.
    {"grey_but_last_red",
     [] { return with_pixel(grey_ramp(37, 23, false), 36, 22, qRgb(41, 40, 40)); }, "RGB"},
    // 256 KiB strips: 218 rows of 300 RGBA pixels, then a shorter one.
    {"rgba_in_two_strips", [] { return scrambled(300, 300); }, "RGBA", 2},
    {"grey_alpha_in_three_strips", [] { return grey_ramp(600, 500, true); }, "LA", 3},
};

class FewestChannels : public ::testing::TestWithParam<ChannelsCase> {};

TEST_P(FewestChannels, PillowFindsTheModeAndEveryPixel) {
    const ChannelsCase& c = GetParam();
    const QImage source = c.source();
    Sandbox box;
    // Adobe Deflate (8) with the horizontal predictor (2).
    const QString tiff_mode =
        QStringLiteral("%1 tiff_adobe_deflate 2 %2").arg(QLatin1String(c.mode)).arg(c.tiff_strips);
    for (const auto& [name, bytes, mode] :
         {std::tuple{"out.png", encode_png(source), QString::fromLatin1(c.mode)},
          std::tuple{"out.tiff", encode_tiff(source), tiff_mode}}) {
        const QString path = box.write(name, bytes);
        EXPECT_EQ(pillow_mode(path), mode) << name;
        QFile pixels(path + QStringLiteral(".rgba"));
        ASSERT_TRUE(pixels.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(pixels.readAll() == rgba_bytes(source)) << name << ": pixels differ";
    }
    EXPECT_TRUE(imagemagick_rgba(box.file(QStringLiteral("out.tiff"))) == rgba_bytes(source))
        << "ImageMagick reads other pixels";
}

INSTANTIATE_TEST_SUITE_P(Sources, FewestChannels, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The resolution unit and values Pillow reads: per centimetre where the dots per metre say
// it exactly, else whole dots per inch; a negative resolution (a BMP header may declare one)
// becomes 72 dpi, which libtiff accepts.
TEST(FewestChannels, TiffKeepsTheResolution) {
    struct Case {
        int x, y;
        const char* expected;
    };
    static const char* const script = R"(
import sys
from PIL import Image
t = Image.open(sys.argv[1]).tag_v2
print(t[296], float(t[282]), float(t[283]))
)";
    Sandbox box;
    for (const Case& c : {Case{2835, 2835, "2 72.0 72.0"}, Case{11800, 3900, "3 118.0 39.0"},
                          Case{11811, 5906, "2 300.0 150.0"}, Case{-100, 2835, "2 72.0 72.0"}}) {
        SCOPED_TRACE(c.expected);
        QImage image = test::gradient_image(8, 8, 255);
        image.setDotsPerMeterX(c.x);
        image.setDotsPerMeterY(c.y);
        const QString path = box.write("dpi.tiff", encode_tiff(image));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(script), path});
        ASSERT_TRUE(python.waitForFinished(60000));
        EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString(),
                  c.expected);
    }
}

// Icon readers expect RGBA entries, whatever the pixels.
TEST(FewestChannels, IconEntriesStayRgba) {
    Sandbox box;
    const QString path = box.write("entry.png", encode_png_rgba(grey_ramp(16, 16, false)));
    EXPECT_EQ(pillow_mode(path), QLatin1String("RGBA"));
}

}  // namespace
}  // namespace tessavo
