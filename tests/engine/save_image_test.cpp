#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

#include <QDir>
#include <QtEndian>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/load_image.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

enum class Alpha {
    Kept,         // every pixel's alpha as it was, colour wherever alpha is above 0
    OnWhite,      // composited onto white, opaque
    Thresholded,  // alpha below 128 is the transparent colour, the rest opaque in its colour
};

struct FormatCase {
    const char* format;
    Alpha alpha;
    int tolerance;  // per channel, against the expected pixel
    // Lossy codecs store colour at half resolution and blend it back across the border
    // between two blocks: the pixels along each block's border are then exempt.
    bool blends_block_borders = false;
};

// 16 x 16 blocks, aligned with the blocks of JPEG and WebP so their error stays small.
// Columns of alpha 0, 96, 160, 255, 255; every block its own colour, red and blue far
// apart. The transparent blocks carry dark colours, so a writer that drops alpha instead
// of compositing onto white shows them.
constexpr int kBlock = 16;
constexpr int kAlphas[] = {0, 96, 160, 255, 255};
constexpr QRgb kColours[3][5] = {
    {qRgb(200, 30, 60), qRgb(30, 60, 200), qRgb(230, 180, 20), qRgb(20, 120, 40),
     qRgb(90, 10, 160)},
    {qRgb(10, 20, 30), qRgb(160, 40, 220), qRgb(40, 220, 160), qRgb(240, 120, 0), qRgb(0, 0, 0)},
    {qRgb(128, 128, 128), qRgb(220, 90, 90), qRgb(60, 200, 230), qRgb(180, 140, 60),
     qRgb(255, 255, 255)}};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format;
}

QImage alpha_patchwork() {
    QImage image(5 * kBlock, 3 * kBlock, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = kColours[y / kBlock][x / kBlock];
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), kAlphas[x / kBlock]));
        }
    return image;
}

// The sources the dispatch meets: RGBA from most loads, RGB, and a palette image (a GIF
// source kept for GIF) whose table holds the same colours and alphas.
QImage source_of_kind(const std::string& kind) {
    const QImage rgba = alpha_patchwork();
    if (kind == "rgba") return rgba;
    if (kind == "rgb") return rgba.convertToFormat(QImage::Format_RGB32);
    QImage indexed(rgba.size(), QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            qsizetype index = table.indexOf(rgba.pixel(x, y));
            if (index < 0) {
                index = table.size();
                table.append(rgba.pixel(x, y));
            }
            indexed.scanLine(y)[x] = uchar(index);
        }
    indexed.setColorTable(table);
    return indexed;
}

QRgb on_white(QRgb c) {
    const auto blend = [a = qAlpha(c)](int v) {
        return int(std::lround((v * a + 255.0 * (255 - a)) / 255));
    };
    return qRgb(blend(qRed(c)), blend(qGreen(c)), blend(qBlue(c)));
}

// Qt has no AVIF reader: libheif reads what libavif wrote.
QImage decode_output(const QByteArray& bytes, const char* format) {
    if (std::strcmp(format, "AVIF") != 0) return test::qt_decode(bytes);
    Sandbox box;
    return load_raster(box.write("out.avif", bytes));
}

// What a reader must find at a pixel of `source` (ARGB32) written under `rule`.
QRgb expected_pixel(QRgb source, Alpha rule) {
    switch (rule) {
        case Alpha::Kept:
            return source;
        case Alpha::OnWhite:
            return on_white(source);
        case Alpha::Thresholded:
            return qAlpha(source) < 128 ? qRgba(0, 0, 0, 0) : (source | 0xFF000000u);
    }
    return source;
}

int channel_error(QRgb got, QRgb want) {
    if (qAlpha(want) == 0) return qAlpha(got);  // a transparent pixel's colour is free
    return std::max({std::abs(qAlpha(got) - qAlpha(want)), std::abs(qRed(got) - qRed(want)),
                     std::abs(qGreen(got) - qGreen(want)), std::abs(qBlue(got) - qBlue(want))});
}

QString hex(QRgb c) {
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}

ConvertOptions single_size() {
    ConvertOptions options;
    options.ico_mode = IcoMode::Single;  // one entry of the image's own size
    return options;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<FormatCase, std::string>> {};

TEST_P(RoundTrip, EveryPixelDecodesBackUnderTheFormatsAlphaRule) {
    const auto& [c, kind] = GetParam();
    const QImage source = source_of_kind(kind);
    const QImage before = source.copy();
    const QByteArray bytes = encode_image(source, QString::fromLatin1(c.format), single_size());
    EXPECT_EQ(source, before) << "the encoder changed its input";

    const QImage decoded = decode_output(bytes, c.format).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(decoded.isNull()) << c.format << " output does not decode";
    ASSERT_EQ(decoded.size(), source.size());
    const QImage input = source.convertToFormat(QImage::Format_ARGB32);
    int failures = 0;
    const auto on_border = [](int v) { return v % kBlock == 0 || v % kBlock == kBlock - 1; };
    for (int y = 0; y < input.height() && failures < 5; ++y)
        for (int x = 0; x < input.width() && failures < 5; ++x) {
            if (c.blends_block_borders && (on_border(x) || on_border(y))) continue;
            const QRgb want = expected_pixel(input.pixel(x, y), c.alpha), got = decoded.pixel(x, y);
            if (channel_error(got, want) > c.tolerance) {
                ++failures;
                ADD_FAILURE() << c.format << " at " << x << "," << y << ": " << qPrintable(hex(got))
                              << ", expected " << qPrintable(hex(want)) << " within " << c.tolerance
                              << " (source " << qPrintable(hex(input.pixel(x, y))) << ")";
            }
        }
}

// The tolerance of 1 for ICO and TIFF is Qt's readers, which premultiply half-transparent
// pixels.
const FormatCase kRoundTrips[] = {
    {"ICO", Alpha::Kept, 1},        {"CUR", Alpha::Kept, 0},
    {"PNG", Alpha::Kept, 0},        {"JPG", Alpha::OnWhite, 4, true},
    {"BMP", Alpha::OnWhite, 0},     {"WebP", Alpha::Kept, 8, true},
    {"TIFF", Alpha::Kept, 1},       {"GIF", Alpha::Thresholded, 0},
    {"XPM", Alpha::Thresholded, 0}, {"AVIF", Alpha::Kept, 24, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips),
                                            ::testing::Values("rgba", "rgb", "palette")),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).format) + "_" +
                                    std::get<1>(row.param);
                         });

// XBM: width, height and the hex bytes of the file, in order.
struct Xbm {
    int width = -1, height = -1;
    QByteArray bits;
};

Xbm parse_xbm(const QByteArray& text) {
    Xbm xbm;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("#define image_width ")) xbm.width = line.mid(20).toInt();
        if (line.startsWith("#define image_height ")) xbm.height = line.mid(21).toInt();
    }
    const qsizetype open = text.indexOf('{'), close = text.indexOf('}');
    for (QByteArray token : text.mid(open + 1, close - open - 1).split(',')) {
        token = token.trimmed();
        if (token.isEmpty()) continue;
        bool ok = false;
        xbm.bits.append(char(token.toUInt(&ok, 16)));
        EXPECT_TRUE(ok && token.startsWith("0x")) << token.constData();
    }
    return xbm;
}

// XBM is the picture composited onto white, then Floyd-Steinberg dithered to black and
// white; one bit a pixel, set for black, least significant bit first, rows padded to a byte.
TEST(RoundTripXbm, BitForBitTheDitheredPictureOnWhite) {
    for (const char* kind : {"rgba", "rgb", "palette"}) {
        SCOPED_TRACE(kind);
        const QImage source = source_of_kind(kind).convertToFormat(QImage::Format_ARGB32);
        QImage flat(source.size(), QImage::Format_RGB32);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                flat.setPixel(x, y, on_white(source.pixel(x, y)));
        const QImage mono = flat.convertToFormat(QImage::Format_Mono, Qt::DiffuseDither);
        const int black = qGray(mono.color(0)) < qGray(mono.color(1)) ? 0 : 1;
        QByteArray expected;
        for (int y = 0; y < mono.height(); ++y)
            for (int x0 = 0; x0 < mono.width(); x0 += 8) {
                int byte = 0;
                for (int bit = 0; bit < 8 && x0 + bit < mono.width(); ++bit)
                    if (mono.pixelIndex(x0 + bit, y) == black) byte |= 1 << bit;
                expected.append(char(byte));
            }

        const QByteArray bytes = encode_image(source_of_kind(kind), QStringLiteral("XBM"), {});
        const Xbm xbm = parse_xbm(bytes);
        EXPECT_EQ(xbm.width, source.width());
        EXPECT_EQ(xbm.height, source.height());
        EXPECT_EQ(xbm.bits.toHex(' '), expected.toHex(' '));
        // Qt's reader agrees, and the transparent blocks are white.
        const QImage decoded = test::qt_decode(bytes).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(decoded.size(), source.size());
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                const bool is_black = mono.pixelIndex(x, y) == black;
                ASSERT_EQ(decoded.pixel(x, y), is_black ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                    << x << "," << y;
                if (qAlpha(source.pixel(x, y)) == 0) {
                    ASSERT_FALSE(is_black) << x << "," << y;
                }
            }
    }
}

// Each of these has its own suite of byte-level checks instead of a round trip: ICNS
// (square entries only) and SVG (no SVG reader among Qt's image plugins).
const char* const kOwnSuites[] = {"ICNS", "SVG"};

TEST(RoundTrip, EveryOutputFormatIsChecked) {
    for (const QString& format : output_format_names()) {
        const auto named = [&](const char* name) { return format == QLatin1String(name); };
        const bool listed = std::any_of(std::begin(kRoundTrips), std::end(kRoundTrips),
                                        [&](const FormatCase& c) { return named(c.format); }) ||
                            std::any_of(std::begin(kOwnSuites), std::end(kOwnSuites), named) ||
                            named("XBM");
        EXPECT_TRUE(listed) << qPrintable(format) << " has no round-trip row";
    }
}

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
    EXPECT_EQ(tiff_compression(encode_image(photo, QStringLiteral("TIFF"), {})), 8)
        << "TIFF must use Adobe Deflate";
    // Optimised Huffman tables: smaller than Qt's default tables at the same quality.
    EXPECT_LT(encode_image(photo, QStringLiteral("JPG"), {}).size(),
              test::qt_encode(photo, "JPEG", 92).size());
    ConvertOptions low;
    low.quality = 10;
    EXPECT_LT(encode_image(photo, QStringLiteral("jpg"), low).size(),
              encode_image(photo, QStringLiteral("JPG"), {}).size());
    EXPECT_LT(encode_image(photo, QStringLiteral("WEBP"), low).size(),
              encode_image(photo, QStringLiteral("WebP"), {}).size());
    EXPECT_TRUE(encode_image(photo, QStringLiteral("BMP"), {}).startsWith("BM"));
    EXPECT_EQ(
        qFromLittleEndian<quint16>(encode_image(photo, QStringLiteral("BMP"), {}).constData() + 28),
        24);
}

// Our PNG writer must be lossless on every pixel, whatever filter each row picks: noise
// with every alpha value, a one-pixel line and a picture whose rows are identical.
TEST(Dispatch, PngKeepsEveryPixelExactly) {
    std::mt19937 random(7);
    QImage noise(97, 61, QImage::Format_ARGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random());
    QImage stripes = test::gradient_image(300, 40);
    for (int y = 1; y < stripes.height(); ++y)
        std::memcpy(stripes.scanLine(y), stripes.constScanLine(0), stripes.bytesPerLine());
    // PNG colour types: 6 RGBA, 2 RGB (every pixel opaque; a 1 x 1 gradient is).
    for (const auto& [source, colour_type] :
         {std::pair{noise, 6},
          {test::gradient_image(1, 1), 2},
          {test::gradient_image(4000, 1), 6},
          {stripes, 6},
          {test::gradient_image(20, 20, 255).convertToFormat(QImage::Format_RGB32), 2}}) {
        const QByteArray bytes = encode_image(source, QStringLiteral("PNG"), {});
        ASSERT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(bytes[24], 8) << "bit depth";
        EXPECT_EQ(bytes[25], colour_type) << "colour type";
        const QImage decoded = test::qt_decode(bytes).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(decoded, source.convertToFormat(QImage::Format_ARGB32))
            << source.width() << "x" << source.height();
    }
}

TEST(Dispatch, GifKeepsAPaletteSourcesOwnColours) {
    const QImage indexed = source_of_kind("palette");
    const QImage decoded = test::qt_decode(encode_image(indexed, QStringLiteral("GIF"), {}));
    const QImage expected = indexed.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            if (qAlpha(expected.pixel(x, y)) == 255) {
                ASSERT_EQ(decoded.pixel(x, y), expected.pixel(x, y));
            }
}

TEST(Dispatch, UnknownFormatFails) {
    EXPECT_THROW(encode_image(test::gradient_image(4, 4), QStringLiteral("JPEG2000"), {}), Error);
}

}  // namespace
}  // namespace tessavo
