#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <QColorSpace>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/load_png.h"
#include "support/fixtures.h"
#include "support/png_chunks.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

using test::be32;

QByteArray chunk(const char* type, const QByteArray& data) {
    return test::png_chunk(type, data);
}

QByteArray ihdr(int w, int h, int depth, int colour, int interlace = 0) {
    return chunk("IHDR", be32(quint32(w)) + be32(quint32(h)) + QByteArray(1, char(depth)) +
                             QByteArray(1, char(colour)) + QByteArray(2, '\0') +
                             QByteArray(1, char(interlace)));
}

// Rows of `bpp`-byte pixels, each row filtered with filter (row % 5) so every filter is met.
QByteArray filtered_rows(const QByteArray& pixels, int w, int h, int bpp) {
    const int size = w * bpp;
    QByteArray out;
    const QByteArray zero(size, '\0');
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(pixels.constData()) + y * size;
        const auto* prev = y ? row - size : reinterpret_cast<const uchar*>(zero.constData());
        const int filter = y % 5;
        out += char(filter);
        for (int i = 0; i < size; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i],
                      c = i >= bpp ? prev[i - bpp] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted[] = {0, a, b, (a + b) / 2,
                                     pa <= pb && pa <= pc ? a
                                     : pb <= pc           ? b
                                                          : c};
            out += char(row[i] - predicted[filter]);
        }
    }
    return out;
}

QByteArray zlib(const QByteArray& data) {
    return qCompress(data, 6).mid(4);
}  // qCompress adds a length

QByteArray noise(int n, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(n, '\0');
    for (char& b : bytes) b = char(random() & 0xff);
    // Runs of equal pixels too, where the predictors cancel out.
    for (int i = n / 2; i < n * 3 / 4; ++i) bytes[i] = bytes[i - 4];
    return bytes;
}

// A complete file: the image data split across IDAT chunks of 100 bytes.
QByteArray png(const QByteArray& header, const QByteArray& before_data, const QByteArray& stream,
               const QByteArray& after_data = {}) {
    QByteArray file = QByteArray("\x89PNG\r\n\x1a\n", 8) + header + before_data;
    for (qsizetype i = 0; i < stream.size(); i += 100) file += chunk("IDAT", stream.mid(i, 100));
    return file + after_data + chunk("IEND", {});
}

QByteArray photo_png(int colour, const QByteArray& before_data = {}, int w = 37, int h = 23) {
    const int bpp = colour == 2 ? 3 : colour == 6 ? 4 : 2;
    return png(ihdr(w, h, 8, colour), before_data,
               zlib(filtered_rows(noise(w * h * bpp, 7), w, h, bpp)));
}

QImage load(const QString& path) {
    std::optional<QImage> image = load_png(path, test::read_file(path).left(8));
    return image ? *image : QImage();
}

// Few distinct levels, so that the Paeth distances often tie (left 110, above 80, above-left
// 100: the above and above-left distances are equal and the rule takes the one above).
QByteArray paeth_ties_png(int colour) {
    const int bpp = colour == 6 ? 4 : 3;
    QByteArray px = noise(37 * 23 * bpp, 11);
    const char levels[] = {char(80), char(100), char(110), char(120)};
    for (char& b : px) b = levels[uchar(b) % 4];
    return png(ihdr(37, 23, 8, colour), {}, zlib(filtered_rows(px, 37, 23, bpp)));
}

// What this reader decodes must be what Qt's reader decodes from the same bytes: format,
// every pixel, the colour space and the resolution.
struct SameAsQtCase {
    const char* name;
    std::function<QByteArray()> bytes;
};

class SameAsQt : public ::testing::TestWithParam<SameAsQtCase> {};

TEST_P(SameAsQt, DecodesTheSameImage) {
    Sandbox box;
    const QByteArray bytes = GetParam().bytes();
    const QImage ours = load(box.write("a.png", bytes));
    const QImage qt = test::qt_decode(bytes);
    ASSERT_FALSE(qt.isNull());
    ASSERT_FALSE(ours.isNull()) << "left to Qt's reader";
    EXPECT_EQ(ours.format(), qt.format());
    EXPECT_EQ(ours.colorSpace(), qt.colorSpace());
    EXPECT_EQ(ours.dotsPerMeterX(), qt.dotsPerMeterX());
    EXPECT_EQ(ours, qt);
}

QByteArray p3_profile_chunk() {
    return chunk("iCCP",
                 QByteArray("P3\0\0", 4) + zlib(QColorSpace(QColorSpace::DisplayP3).iccProfile()));
}

// What conversion opens (RGBA, sRGB, untagged) is Qt's decode of the same file put into
// that form: alpha 255 wherever the file has none, and a tagged file's colours converted.
TEST(LoadPng, OpensForConversionAsQtsDecodeConverted) {
    Sandbox box;
    for (const QByteArray& bytes : {photo_png(2), photo_png(2, p3_profile_chunk()), photo_png(6)}) {
        const QImage image = open_for_conversion(box.write("a.png", bytes), QStringLiteral("PNG"));
        ASSERT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image, test::as_opened_for_conversion(test::qt_decode(bytes)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameAsQt,
    ::testing::Values(
        SameAsQtCase{"rgb", [] { return photo_png(2); }},
        SameAsQtCase{"rgba", [] { return photo_png(6); }},
        SameAsQtCase{"grey_alpha", [] { return photo_png(4); }},
        SameAsQtCase{"one_pixel", [] { return photo_png(6, {}, 1, 1); }},
        SameAsQtCase{"one_column", [] { return photo_png(2, {}, 1, 9); }},
        SameAsQtCase{"rgb_transparent_colour",
                     [] {
                         // The noise repeats its first pixel in the run, so the key colour is met.
                         const QByteArray px = noise(37 * 23 * 3, 7);
                         return photo_png(
                             2, chunk("tRNS", QByteArray("\0", 1) + px[0] + QByteArray("\0", 1) +
                                                  px[1] + QByteArray("\0", 1) + px[2]));
                     }},
        SameAsQtCase{"srgb_chunk", [] { return photo_png(6, chunk("sRGB", QByteArray(1, '\0'))); }},
        SameAsQtCase{"icc_profile", [] { return photo_png(2, p3_profile_chunk()); }},
        SameAsQtCase{
            "resolution",
            [] { return photo_png(2, chunk("pHYs", be32(3780) + be32(3780) + QByteArray(1, 1))); }},
        SameAsQtCase{"suggested_palette_and_text",
                     [] {
                         return photo_png(2, chunk("PLTE", QByteArray(6, 'x')) +
                                                 chunk("tEXt", QByteArray("Title\0x", 7)));
                     }},
        SameAsQtCase{"damaged_ancillary_chunk_ignored",
                     [] {
                         QByteArray text = chunk("tEXt", QByteArray("Title\0x", 7));
                         text[text.size() - 1] = char(text[text.size() - 1] ^ 1);
                         return photo_png(6, text);
                     }},
        SameAsQtCase{"final_checksum_missing", [] { return photo_png(6).chopped(4); }},
        SameAsQtCase{"paeth_ties_rgba", [] { return paeth_ties_png(6); }},
        SameAsQtCase{"paeth_ties_rgb", [] { return paeth_ties_png(2); }}),
    [](const auto& row) { return std::string(row.param.name); });

// What this reader leaves to Qt's still opens, through Qt's.
struct LeftToQtCase {
    const char* name;
    std::function<QByteArray()> bytes;
};

class LeftToQt : public ::testing::TestWithParam<LeftToQtCase> {};

TEST_P(LeftToQt, IsLeftAndStillOpens) {
    Sandbox box;
    const QString path = box.write("a.png", GetParam().bytes());
    EXPECT_TRUE(load(path).isNull());
    const QImage opened = load_raster(path);
    EXPECT_EQ(opened.size(), test::qt_decode(GetParam().bytes()).size());
}

QImage sample_image() {
    return test::gradient_image(21, 13);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftToQt,
    ::testing::Values(
        LeftToQtCase{"palette",
                     [] {
                         return test::qt_encode(
                             sample_image().convertToFormat(QImage::Format_Indexed8), "PNG");
                     }},
        LeftToQtCase{"grey",
                     [] {
                         return test::qt_encode(
                             sample_image().convertToFormat(QImage::Format_Grayscale8), "PNG");
                     }},
        LeftToQtCase{"sixteen_bits",
                     [] {
                         return test::qt_encode(
                             sample_image().convertToFormat(QImage::Format_RGBA64), "PNG");
                     }},
        LeftToQtCase{
            "interlaced",
            [] { return png(ihdr(1, 1, 8, 6, 1), {}, zlib(QByteArray("\0\1\2\3\4", 5))); }},
        LeftToQtCase{"gamma_only", [] { return photo_png(2, chunk("gAMA", be32(100000))); }},
        LeftToQtCase{"more_data_than_rows",
                     [] {
                         return png(ihdr(2, 1, 8, 6), {},
                                    zlib(QByteArray(9, '\0') + QByteArray(50, '\1')));
                     }}),
    [](const auto& row) { return std::string(row.param.name); });

// Damaged files are one clear error naming the file, as Qt's reader fails on them.
struct DamagedCase {
    const char* name;
    std::function<QByteArray()> bytes;
};

class Damaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(Damaged, IsAnErrorNamingTheFile) {
    Sandbox box;
    const QString path = box.write("bad.png", GetParam().bytes());
    try {
        load_png(path, test::read_file(path).left(8));
        FAIL() << "decoded a damaged file";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
    EXPECT_TRUE(test::qt_decode(GetParam().bytes()).isNull()) << "Qt's reader opens it";
}

QByteArray flip_byte(QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] ^ 0x40);
    return bytes;
}

// The offset of the first IDAT chunk's data.
qsizetype first_data(const QByteArray& file) {
    return file.indexOf("IDAT") + 4;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(
        DamagedCase{"cut_in_the_data",
                    [] {
                        const QByteArray f = photo_png(6);
                        return f.left(first_data(f) + 150);
                    }},
        DamagedCase{"cut_before_the_end", [] { return photo_png(6).chopped(12); }},
        DamagedCase{"data_checksum",
                    [] {
                        const QByteArray f = photo_png(2);
                        return flip_byte(f, first_data(f) + 100);
                    }},
        DamagedCase{"header_checksum", [] { return flip_byte(photo_png(2), 29); }},
        DamagedCase{"data_too_short",
                    [] {
                        return png(ihdr(4, 4, 8, 6), {},
                                   zlib(filtered_rows(noise(4 * 3 * 4, 1), 4, 3, 4)));
                    }},
        DamagedCase{"unknown_row_filter",
                    [] { return png(ihdr(1, 1, 8, 6), {}, zlib(QByteArray("\7\1\2\3\4", 5))); }},
        DamagedCase{
            "not_deflate",
            [] { return png(ihdr(1, 1, 8, 6), {}, QByteArray("\x78\x9c\xff\xff\xff\xff", 6)); }},
        DamagedCase{"no_image_data", [] { return png(ihdr(1, 1, 8, 6), {}, {}); }},
        DamagedCase{"unknown_critical_chunk", [] { return photo_png(6, chunk("ABCD", "x")); }},
        DamagedCase{"chunk_longer_than_file",
                    [] {
                        return QByteArray("\x89PNG\r\n\x1a\n", 8) + ihdr(1, 1, 8, 6) +
                               be32(0x7fff0000u) + "IDAT";
                    }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadPng, RefusesAHugeDeclaredSizeByItsLimit) {
    Sandbox box;
    const QString path = box.write("huge.png", png(ihdr(100000, 100000, 8, 6), {}, zlib("\0")));
    try {
        load_png(path, test::read_file(path).left(8));
        FAIL() << "accepted 100000 x 100000";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("too large"))) << e.message().toStdString();
    }
}

TEST(LoadPng, OtherSignaturesAreNotItsBusiness) {
    Sandbox box;
    const QByteArray jpeg = test::qt_encode(sample_image(), "JPEG");
    EXPECT_FALSE(load_png(box.write("a.png", jpeg), jpeg.left(8)).has_value());
}

}  // namespace
}  // namespace tessavo
