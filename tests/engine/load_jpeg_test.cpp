#include <gtest/gtest.h>

#include <map>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QProcess>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/load_jpeg.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// JPEG files of every kind the reader meets, written by Pillow (an independent encoder):
// each chroma subsampling, progressive, an odd size, a density in dots per inch, a colour
// profile (added here),
// and the grey and CMYK files it leaves to Qt's reader.
const std::map<QString, QByteArray>& pillow_jpegs() {
    static const std::map<QString, QByteArray> files = [] {
        static const char* const script = R"(
import io, sys
from PIL import Image
def photo(w, h, mode="RGB"):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 255) // w, (y * 255) // h, ((x * 7) ^ (y * 13)) & 255)
                for y in range(h) for x in range(w)])
    return im.convert(mode)
cases = {
    "subsampled_420": (photo(64, 48), dict(subsampling=2)),
    "subsampled_422": (photo(64, 48), dict(subsampling=1)),
    "full_444": (photo(64, 48), dict(subsampling=0)),
    "odd_size": (photo(37, 23), dict(subsampling=2)),
    "progressive": (photo(64, 48), dict(progressive=True)),
    "dots_per_inch": (photo(16, 16), dict(dpi=(300, 150))),
    "grey": (photo(40, 30, "L"), {}),
    "cmyk": (photo(40, 30, "CMYK"), {}),
}
for name, (im, options) in cases.items():
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90, **options)
    sys.stdout.write(name + " " + out.getvalue().hex() + "\n")
)";
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(script)});
        std::map<QString, QByteArray> out;
        if (!python.waitForFinished(60000) || python.exitCode() != 0) {
            ADD_FAILURE() << "Pillow did not run (the tests need python3-pil): "
                          << python.readAllStandardError().toStdString();
            return out;
        }
        for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                out[QString::fromLatin1(line.left(space))] =
                    QByteArray::fromHex(line.mid(space + 1));
        }
        // A Display P3 profile in one APP2 segment after the SOI marker.
        const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        const int length = 2 + 14 + int(profile.size());
        out[QStringLiteral("profile")] =
            QByteArray(out[QStringLiteral("subsampled_420")])
                .insert(2, QByteArray("\xff\xe2", 2) + char(length >> 8) + char(length & 0xff) +
                               QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile);
        return out;
    }();
    return files;
}

QImage qt_read(const QByteArray& bytes, QSize scaled = {}) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    if (scaled.isValid()) reader.setScaledSize(scaled);
    return reader.read();
}

std::optional<QImage> ours(const Sandbox& box, const QByteArray& bytes, bool half = false) {
    const QString path = box.write("a.jpg", bytes);
    return load_jpeg(path, bytes.left(32), half);
}

class JpegSameAsQt : public ::testing::TestWithParam<const char*> {};

// Every pixel, the format, the colour space and the resolution that Qt's reader gives for the
// same bytes, at full size and at half size (for even sides only: asked for half of an odd
// side, Qt's reader takes a larger scale and resizes on its own).
TEST_P(JpegSameAsQt, DecodesTheSameImage) {
    const QByteArray bytes = pillow_jpegs().at(QLatin1String(GetParam()));
    Sandbox box;
    const QImage full = qt_read(bytes);
    for (const bool half : {false, true}) {
        if (half && (full.width() % 2 || full.height() % 2)) continue;
        SCOPED_TRACE(half ? "half" : "full");
        const QSize size = half ? full.size() / 2 : QSize();
        const QImage qt = qt_read(bytes, size);
        const std::optional<QImage> image = ours(box, bytes, half);
        ASSERT_FALSE(qt.isNull());
        ASSERT_TRUE(image.has_value()) << "left to Qt's reader";
        EXPECT_EQ(image->format(), qt.format());
        EXPECT_EQ(image->size(), qt.size());
        EXPECT_EQ(image->colorSpace(), qt.colorSpace());
        EXPECT_EQ(image->dotsPerMeterX(), qt.dotsPerMeterX());
        EXPECT_EQ(image->dotsPerMeterY(), qt.dotsPerMeterY());
        EXPECT_EQ(*image, qt);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegSameAsQt,
                         ::testing::Values("subsampled_420", "subsampled_422", "full_444",
                                           "odd_size", "progressive", "profile", "dots_per_inch"));

TEST(LoadJpeg, GreyAndCmykAreLeftToQtsReader) {
    Sandbox box;
    for (const char* name : {"grey", "cmyk"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = pillow_jpegs().at(QLatin1String(name));
        EXPECT_FALSE(ours(box, bytes).has_value());
        EXPECT_FALSE(load_raster(box.write("b.jpg", bytes)).isNull());
    }
    EXPECT_FALSE(ours(box, test::qt_encode(test::gradient_image(8, 8), "PNG")).has_value());
}

// A JPEG carrying EXIF orientation `value` in an APP1 segment right after the SOI marker.
QByteArray with_orientation(QByteArray jpeg, int value) {
    QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    tiff[18] = char(value);
    const int length = 2 + 6 + int(tiff.size());
    const QByteArray app1 = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) +
                            QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.insert(2, app1);
}

// The conversion turns and mirrors the picture exactly as Qt's reader does, for each of the
// eight EXIF orientations.
TEST(LoadJpeg, EveryExifOrientationAsQtsReaderAppliesIt) {
    Sandbox box;
    const QByteArray plain = pillow_jpegs().at(QStringLiteral("odd_size"));
    for (int value = 1; value <= 8; ++value) {
        SCOPED_TRACE(value);
        const QByteArray bytes = with_orientation(plain, value);
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        reader.setAutoTransform(true);
        const QImage qt = reader.read();
        const QImage image = load_raster(box.write("turned.jpg", bytes));
        EXPECT_EQ(image.size(), value >= 5 ? QSize(23, 37) : QSize(37, 23));
        EXPECT_EQ(image.convertToFormat(qt.format()), qt);
    }
}

// What conversion opens (RGBA, sRGB, untagged) is Qt's decode of the same file put into
// that form, for a tagged file too.
TEST(LoadJpeg, OpensForConversionAsQtsDecodeConverted) {
    Sandbox box;
    for (const char* name : {"subsampled_420", "profile"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = pillow_jpegs().at(QLatin1String(name));
        const QImage image = open_for_conversion(box.write("a.jpg", bytes), QStringLiteral("PNG"));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image, test::as_opened_for_conversion(qt_read(bytes)));
    }
}

// A file that lost data is an error, however much of the picture libjpeg could fill in; a
// file that lacks only its end marker, or has stray bytes before one, decodes as Qt decodes it.
TEST(LoadJpeg, DamageIsAnErrorButHarmlessQuirksAreNot) {
    Sandbox box;
    const QByteArray good = pillow_jpegs().at(QStringLiteral("subsampled_420"));
    const QByteArray progressive = pillow_jpegs().at(QStringLiteral("progressive"));
    const QString damaged = QStringLiteral("truncated or corrupt image data");
    const struct {
        const char* name;
        QByteArray bytes;
        QString error;  // empty: decodes the same as Qt's reader
    } cases[] = {
        {"cut_in_half", good.left(good.size() / 2), damaged},
        {"progressive_cut", progressive.left(progressive.size() * 2 / 3), damaged},
        {"no_end_marker", good.left(good.size() - 2), {}},
        {"stray_bytes_before_end", good.left(good.size() - 2) + "xyz" + good.right(2), {}},
        {"header_only", good.left(200), damaged},
        {"zero_width",
         QByteArray(good).replace(QByteArray("\xff\xc0\0\x11\x08\0\x30\0\x40", 9),
                                  QByteArray("\xff\xc0\0\x11\x08\0\x30\0\0", 9)),
         QStringLiteral("cannot decode: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.isEmpty()) {
            const std::optional<QImage> image = ours(box, c.bytes);
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(*image, qt_read(c.bytes));
            continue;
        }
        try {
            ours(box, c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().startsWith(box.file("a.jpg") + QStringLiteral(": ")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.error)) << e.message().toStdString();
        }
    }
}

}  // namespace
}  // namespace tessavo
