#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/process_image.h"
#include "engine/resize.h"
#include "support/fixtures.h"

namespace tessavo {
namespace {

struct SizeCase {
    const char* name;
    QSize source;
    QSize target;
    bool keep_ratio;
    QSize expected;
};

class ResizeStep : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ResizeStep, GivesTheExpectedSize) {
    const SizeCase& c = GetParam();
    const QImage source = test::gradient_image(c.source.width(), c.source.height());
    const QImage before = source.copy();
    ConvertOptions options;
    options.resize_w = c.target.width();
    options.resize_h = c.target.height();
    options.keep_ratio = c.keep_ratio;
    const QImage out = process_image(source, options);
    EXPECT_EQ(out.size(), c.expected);
    EXPECT_EQ(source, before) << "the resize step changed its input";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeStep,
    ::testing::Values(SizeCase{"fit_shrinks", {600, 300}, {256, 256}, true, {256, 128}},
                      SizeCase{"fit_never_enlarges", {100, 50}, {256, 256}, true, {100, 50}},
                      SizeCase{"fit_tall", {300, 600}, {256, 256}, true, {128, 256}},
                      SizeCase{"fit_rounds_short_side", {1000, 333}, {100, 100}, true, {100, 33}},
                      SizeCase{"fit_keeps_one_pixel", {5000, 2}, {100, 100}, true, {100, 1}},
                      SizeCase{"stretch_down", {600, 300}, {64, 32}, false, {64, 32}},
                      SizeCase{"stretch_up_and_distort", {10, 40}, {64, 32}, false, {64, 32}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ResizeStep, RejectsSidesOfZeroOrLess) {
    ConvertOptions options;
    for (QSize bad : {QSize(0, 256), QSize(256, 0), QSize(-5, 10)}) {
        options.resize_w = bad.width();
        options.resize_h = bad.height();
        for (bool keep : {true, false}) {
            options.keep_ratio = keep;
            EXPECT_THROW(process_image(test::gradient_image(50, 50), options), Error);
        }
    }
}

TEST(ResizeStep, PaletteImageThatFitsKeepsItsMode) {
    QImage indexed = test::gradient_image(40, 20, 255).convertToFormat(QImage::Format_Indexed8);
    ConvertOptions options;
    EXPECT_EQ(process_image(indexed, options).format(), QImage::Format_Indexed8);
}

// Filtering straight (non-premultiplied) colour would pull the black under transparent
// pixels into the edge: a white shape on transparency must stay white at its border.
TEST(Lanczos, TransparentEdgesGetNoDarkFringe) {
    QImage img(200, 200, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 0, 0));
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x) img.setPixel(x, y, qRgba(255, 255, 255, 255));
    const QImage out = resize_lanczos(img, QSize(37, 37));
    ASSERT_EQ(out.format(), QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            if (qAlpha(p) >= 8) {
                EXPECT_GE(qRed(p), 240) << x << "," << y << " alpha " << qAlpha(p);
            }
        }
}

TEST(Lanczos, FlatColourStaysFlatAtEverySize) {
    const QImage flat = test::solid_image(97, 61, QColor(10, 200, 90, 180));
    for (QSize size : {QSize(13, 7), QSize(97, 61), QSize(300, 200), QSize(1, 1)}) {
        const QImage out = resize_lanczos(flat, size);
        ASSERT_EQ(out.size(), size);
        EXPECT_LE(test::max_channel_difference(out, test::solid_image(size.width(), size.height(),
                                                                      QColor(10, 200, 90, 180))),
                  1);
    }
}

TEST(Lanczos, OpaqueInputStaysOpaque) {
    const QImage rgb = test::gradient_image(300, 200, 255).convertToFormat(QImage::Format_RGB32);
    const QImage out = resize_lanczos(rgb, QSize(64, 40));
    EXPECT_FALSE(out.hasAlphaChannel());
}

// The fixed-point passes (vectorised where the CPU allows) against the same Lanczos-3 in
// double precision: premultiplied colour within one level nearly everywhere. Odd sizes put
// the row ends and the kernel ends between vector steps.
double exact_lanczos3(double x) {
    if (x == 0) return 1;
    if (x <= -3 || x >= 3) return 0;
    return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
}

std::vector<std::vector<std::pair<int, double>>> exact_weights(int in, int out) {
    const double scale = double(in) / out, stretch = std::max(scale, 1.0);
    std::vector<std::vector<std::pair<int, double>>> all{size_t(out)};
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        double total = 0;
        for (int j = std::max(0, int(centre - 3 * stretch) - 1);
             j < std::min(in, int(centre + 3 * stretch) + 2); ++j) {
            const double w = exact_lanczos3((j + 0.5 - centre) / stretch);
            if (w != 0) {
                all[size_t(i)].push_back({j, w});
                total += w;
            }
        }
        for (auto& [j, w] : all[size_t(i)]) w /= total;
    }
    return all;
}

// The exact resample of premultiplied `premultiplied` to `size`, along y and then along x:
// four doubles a pixel, in memory order.
std::vector<double> exact_resample(const QImage& premultiplied, QSize size) {
    const int width = premultiplied.width();
    const auto columns = exact_weights(width, size.width()),
               rows = exact_weights(premultiplied.height(), size.height());
    std::vector<double> mid(size_t(width) * 4), values;
    for (int y = 0; y < size.height(); ++y) {
        std::fill(mid.begin(), mid.end(), 0.0);
        for (const auto& [sy, wy] : rows[size_t(y)]) {
            const auto* line = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(sy));
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    mid[size_t(x) * 4 + size_t(c)] += wy * double((line[x] >> (8 * c)) & 0xff);
        }
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (const auto& [sx, wx] : columns[size_t(x)])
                    v += wx * mid[size_t(sx) * 4 + size_t(c)];
                values.push_back(v);
            }
    }
    return values;
}

// How far each channel of `image` (premultiplied) lies from the exact values.
struct Deviation {
    double worst = 0, mean = 0;
};
Deviation deviation(const QImage& image, const std::vector<double>& exact) {
    const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Deviation d;
    size_t i = 0;
    for (int y = 0; y < premultiplied.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(y));
        for (int x = 0; x < premultiplied.width(); ++x)
            for (int c = 0; c < 4; ++c, ++i) {
                const int got = int((line[x] >> (8 * c)) & 0xff);
                const double error = std::abs(got - std::clamp(exact[i], 0.0, 255.0));
                d.worst = std::max(d.worst, error);
                d.mean += error;
            }
    }
    d.mean /= double(exact.size());
    return d;
}

QImage noisy_gradient(QSize size) {
    QImage source(size, QImage::Format_ARGB32);
    uint32_t seed = 1;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const int a = 128 + (x % 203 + y % 157) * 127 / 360, noise = int(seed >> 27);
            source.setPixel(
                x, y,
                qRgba(20 + x * 200 / size.width(),
                      20 + (y * 255 / size.height() + noise) * 200 / 287, 100 + noise * 2, a));
        }
    return source;
}

TEST(Lanczos, MatchesAnExactLanczosWithinALevel) {
    // The wide source's rows are over two pages long: the first pass goes down it in strips,
    // and its last strip ends in every kind of step; at 150 rows the output is made in bands.
    const std::pair<QSize, std::vector<QSize>> cases[] = {
        {QSize(203, 157),
         {QSize(64, 49), QSize(37, 11), QSize(300, 200), QSize(203, 20), QSize(5, 157)}},
        {QSize(2111, 400), {QSize(2000, 40), QSize(1500, 7), QSize(2000, 150)}},
    };
    for (const auto& [source_size, sizes] : cases) {
        const QImage source = noisy_gradient(source_size);
        for (const bool opaque : {false, true}) {
            const QImage in = opaque ? source.convertToFormat(QImage::Format_RGB32) : source;
            const QImage premultiplied = in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (const QSize size : sizes) {
                const Deviation d =
                    deviation(resize_lanczos(in, size), exact_resample(premultiplied, size));
                EXPECT_LE(std::lround(d.worst), 2)
                    << size.width() << "x" << size.height() << " opaque " << opaque;
                EXPECT_LT(d.mean, 0.3) << size.width() << "x" << size.height();
            }
        }
    }
}

// Shrunk far, each output of a smooth picture is an average of hundreds of pixels. Were the
// image between the two passes rounded to whole levels, that rounding would not average out
// where the picture changes slowly, and would add up to half a level to the rounding of the
// result (0.99 here): no channel may be further from the exact value than the result's own
// rounding, give or take what the fixed-point weights cost.
TEST(Lanczos, SmoothPictureShrunkFarIsRoundedOnlyOnce) {
    QImage source(640, 480, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const auto wave = [&](double phase, double base, double swing) {
                return int(std::lround(base + swing * std::sin(x / 97.0 + y / 131.0 + phase)));
            };
            source.setPixel(
                x, y,
                qRgba(wave(0, 120, 90), wave(2, 100, 60), wave(4, 140, 100), wave(1, 190, 60)));
        }
    for (const bool opaque : {false, true}) {
        const QImage in = opaque ? source.convertToFormat(QImage::Format_RGB32) : source;
        const QImage premultiplied = in.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Columns first, then rows first (the width shrinks much more than the height).
        for (const QSize size : {QSize(40, 30), QSize(20, 300)}) {
            const Deviation d =
                deviation(resize_lanczos(in, size), exact_resample(premultiplied, size));
            EXPECT_LE(d.worst, 0.55)
                << size.width() << "x" << size.height() << " opaque " << opaque;
        }
    }
}

// Two threads, each on output rows (and intermediate rows) of its own, give the very bytes
// one thread gives: shrinking either side first, enlarging, odd sizes that split the rows
// unevenly, an output one row high (nothing to share) and a picture too small to share.
TEST(Lanczos, TwoThreadsGiveTheBytesOfOne) {
    const auto noisy = [](int w, int h, bool opaque) {
        QImage image(w, h, QImage::Format_ARGB32);
        quint32 state = 12345;
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                state = state * 1664525u + 1013904223u;
                line[x] = opaque ? (state >> 8) | 0xff000000u : state;
            }
        }
        return image;
    };
    const struct {
        QSize from, to;
    } cases[] = {
        {{701, 419}, {97, 53}},                           // columns first
        {{1201, 257}, {13, 250}},                         // rows first
        {{523, 511}, {1031, 517}},                        // enlarging
        {{999, 333}, {1000, 3}},   {{640, 480}, {7, 1}},  // one output row
        {{300, 200}, {31, 17}},                           // too small to share
    };
    for (const auto& c : cases)
        for (bool opaque : {true, false}) {
            const QImage source = noisy(c.from.width(), c.from.height(), opaque);
            const QImage one = resize_lanczos(source, c.to);
            const ResizeThreads two(2);
            const QImage shared = resize_lanczos(source, c.to);
            EXPECT_EQ(shared, one) << c.from.width() << "x" << c.from.height() << " to "
                                   << c.to.width() << "x" << c.to.height() << " opaque " << opaque;
        }
}

// The memory budget counts each thread's band of the intermediate when the columns go first;
// rows first, the threads share one intermediate.
TEST(Lanczos, WorkingBytesCountEveryThreadsIntermediate) {
    const QSize photo(4000, 3000);
    const QSize columns_first(3000, 1000), rows_first(200, 2900);
    const qint64 columns_one = resize_working_bytes(photo, columns_first);
    const qint64 rows_one = resize_working_bytes(photo, rows_first);
    const ResizeThreads two(2);
    // A band is 1 MiB of 8-byte pixels: 32 rows of 4000.
    EXPECT_EQ(resize_working_bytes(photo, columns_first) - columns_one, 4000 * 32 * 8);
    EXPECT_EQ(resize_working_bytes(photo, rows_first), rows_one);
}

TEST(FitWithin, NeverEnlargesAndKeepsAtLeastOnePixel) {
    EXPECT_EQ(fit_within({100, 50}, {256, 256}), QSize(100, 50));
    EXPECT_EQ(fit_within({4000, 3}, {256, 256}), QSize(256, 1));
    EXPECT_EQ(fit_within({2048, 1536}, {1024, 1024}), QSize(1024, 768));
}

}  // namespace
}  // namespace tessavo
