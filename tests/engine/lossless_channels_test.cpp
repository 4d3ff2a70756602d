// PNG and TIFF files keep only the channels their pixels need: Pillow, an independent
// reader, must find the expected mode and every pixel of the source, exactly.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "engine/writers/writers.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// The mode Pillow opens `path` in; the pixels, as RGBA, go to path + ".rgba".
QString pillow_mode(const QString& path) {
    static const char* const script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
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

QImage with_pixel(QImage image, int x, int y, QRgb pixel) {
    image.setPixel(x, y, pixel);
    return image;
}

struct ChannelsCase {
    const char* name;
    QImage (*source)();
    const char* png_mode;
    const char* tiff_mode;  // Qt's TIFF plugin has no grey-and-alpha layout
};

void PrintTo(const ChannelsCase& c, std::ostream* os) {
    *os << c.name;
}

const ChannelsCase kCases[] = {
    // A decoded JPEG: RGB32, no alpha channel at all.
    {"photo_without_alpha",
     [] { return test::gradient_image(37, 23, 255).convertToFormat(QImage::Format_RGB32); }, "RGB",
     "RGB"},
    {"opaque_argb", [] { return test::gradient_image(37, 23, 255); }, "RGB", "RGB"},
    {"one_translucent_pixel",
     [] { return with_pixel(test::gradient_image(37, 23, 255), 36, 22, qRgba(9, 8, 7, 254)); },
     "RGBA", "RGBA"},
    {"grey_opaque", [] { return grey_ramp(37, 23, false); }, "L", "L"},
    {"grey_source_format",
     [] { return grey_ramp(37, 23, false).convertToFormat(QImage::Format_Grayscale8); }, "L", "L"},
    {"grey_translucent", [] { return grey_ramp(37, 23, true); }, "LA", "RGBA"},
    // One pixel whose blue differs from its green by one: colour after all.
    {"grey_but_one_pixel",
     [] { return with_pixel(grey_ramp(37, 23, false), 0, 22, qRgb(40, 40, 41)); }, "RGB", "RGB"},
    // Red that differs from green in the last pixel only.
    {"grey_but_last_red",
     [] { return with_pixel(grey_ramp(37, 23, false), 36, 22, qRgb(41, 40, 40)); }, "RGB", "RGB"},
};

class FewestChannels : public ::testing::TestWithParam<ChannelsCase> {};

TEST_P(FewestChannels, PillowFindsTheModeAndEveryPixel) {
    const ChannelsCase& c = GetParam();
    const QImage source = c.source();
    Sandbox box;
    for (const auto& [name, bytes, mode] :
         {std::tuple{"out.png", encode_png(source), c.png_mode},
          std::tuple{"out.tiff", encode_tiff(source), c.tiff_mode}}) {
        const QString path = box.write(name, bytes);
        EXPECT_EQ(pillow_mode(path), QLatin1String(mode)) << name;
        QFile pixels(path + QStringLiteral(".rgba"));
        ASSERT_TRUE(pixels.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(pixels.readAll() == rgba_bytes(source)) << name << ": pixels differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FewestChannels, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Icon readers expect RGBA entries, whatever the pixels.
TEST(FewestChannels, IconEntriesStayRgba) {
    Sandbox box;
    const QString path = box.write("entry.png", encode_png_rgba(grey_ramp(16, 16, false)));
    EXPECT_EQ(pillow_mode(path), QLatin1String("RGBA"));
}

}  // namespace
}  // namespace tessavo
