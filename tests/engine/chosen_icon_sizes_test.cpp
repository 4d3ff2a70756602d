// Icon entries at sizes the user chose are resampled from the source itself: the resize
// step's box, 256 by default, bounds only the default ladder, and an entry larger than
// that box is one Lanczos of the source, never an enlargement of the boxed picture.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <QBuffer>
#include <QImageReader>

#include "engine/prepare_source.h"
#include "engine/resize.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// Detail at several frequencies, which an enlarged smaller copy loses.
QImage detailed_source(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = qRgb(int(127.5 + 127.5 * std::sin(x * 0.05) * std::cos(y * 0.07)),
                          (x ^ y) & 255, int(127.5 + 127.5 * std::sin((x + y) * 0.2)));
    }
    return image;
}

double psnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            for (int shift : {0, 8, 16, 24}) {
                const int d = int(p[i] >> shift & 0xff) - int(q[i] >> shift & 0xff);
                squares += d * d;
            }
    }
    const double mse = squares / (4.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Every picture of an icon file, by size, as Qt's reader decodes it.
std::map<std::pair<int, int>, QImage> entries_by_size(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    std::map<std::pair<int, int>, QImage> entries;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        const QImage image = reader.read();
        if (!image.isNull()) entries[{image.width(), image.height()}] = image;
    }
    return entries;
}

struct ChosenCase {
    const char* name;
    const char* format;
    std::vector<int> sizes;
    int box;                   // the resize step's box, a square
    std::vector<int> checked;  // entries larger than the box
};

void PrintTo(const ChosenCase& c, std::ostream* os) {
    *os << c.name;
}

class ChosenIconSizes : public ::testing::TestWithParam<ChosenCase> {};

TEST_P(ChosenIconSizes, AreResampledFromTheSourceItself) {
    const ChosenCase& c = GetParam();
    const QImage source = detailed_source(1024);
    test::Sandbox box;
    const QString path = box.write("big.png", test::qt_encode(source, "PNG"));
    ConvertOptions options;
    options.resize_w = options.resize_h = c.box;
    options.icon_sizes = c.sizes;

    const auto entries = entries_by_size(
        encode_prepared(prepare_source(path, c.format, options), c.format, options));
    for (int side : c.checked) {
        SCOPED_TRACE(side);
        const auto it = entries.find({side, side});
        ASSERT_NE(it, entries.end()) << "no entry of that size";
        const QImage direct =
            side == source.width() ? source : resize_lanczos(source, {side, side});
        // An enlargement of the boxed picture scores 14 to 35 dB here.
        EXPECT_GT(psnr(it->second, direct), 50);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenIconSizes,
    ::testing::Values(ChosenCase{"IcnsUpTo1024InTheDefaultBox",
                                 "ICNS",
                                 {16, 32, 64, 128, 256, 512, 1024},
                                 256,
                                 {512, 1024}},
                      ChosenCase{"Ico256InA64Box", "ICO", {16, 256}, 64, {256}},
                      ChosenCase{"Cur128InA32Box", "CUR", {32, 128}, 32, {128}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
