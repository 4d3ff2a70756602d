// A vector source is drawn at the size of its output and of each icon entry. The design is
// on an 8-unit grid, so at every size that is a multiple of 8 each edge falls on a pixel
// boundary: what the SVG library draws there is the 8 x 8 design with every unit blown up
// into a block of pixels. A resample of another size blurs those edges.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/prepare_source.h"
#include "engine/process_image.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

const char* const kGridSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\" viewBox=\"0 0 8 8\">"
    "<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" fill=\"#ff0000\"/>"
    "<rect x=\"4\" y=\"0\" width=\"4\" height=\"4\" fill=\"#00ff00\"/>"
    "<rect x=\"0\" y=\"4\" width=\"8\" height=\"2\" fill=\"#0000ff\" fill-opacity=\"0.5\"/>"
    "<rect x=\"3\" y=\"6\" width=\"1\" height=\"2\" fill=\"#000000\"/>"
    "</svg>";

// The design unit by unit.
QImage grid_design() {
    QImage design(8, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            QRgb colour = qRgba(0, 0, 0, 0);
            if (y < 4)
                colour = x < 4 ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
            else if (y < 6)
                colour = qRgba(0, 0, 255, 128);
            else if (x == 3)
                colour = qRgb(0, 0, 0);
            design.setPixel(x, y, colour);
        }
    return design;
}

// What the SVG library draws at `size` (both sides multiples of 8).
QImage drawn_at(QSize size) {
    return grid_design().scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Half-transparent blue comes back as alpha 127 or 128 depending on rounding.
constexpr int kRounding = 1;

ConvertOptions target(int w, int h, bool keep_ratio = true) {
    ConvertOptions options;
    options.resize_w = w;
    options.resize_h = h;
    options.keep_ratio = keep_ratio;
    return options;
}

// Every image of an icon file, as Qt's reader finds them.
std::vector<QImage> entries_of(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    std::vector<QImage> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        images.push_back(reader.read().convertToFormat(QImage::Format_ARGB32));
    }
    return images;
}

struct DrawnCase {
    const char* name;
    QSize target;
    bool keep_ratio;
};

void PrintTo(const DrawnCase& c, std::ostream* os) {
    *os << c.name;
}

class VectorDrawnAtOutputSize : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(VectorDrawnAtOutputSize, ThroughPng) {
    const DrawnCase& c = GetParam();
    test::Sandbox box;
    const QString svg = box.write("grid.svg", kGridSvg);
    const ConvertOptions options = target(c.target.width(), c.target.height(), c.keep_ratio);
    const PreparedSource source = prepare_source(svg, QStringLiteral("PNG"), options);
    EXPECT_TRUE(source.icon_entries.empty());
    const QImage written =
        test::qt_decode(encode_image(source.image, QStringLiteral("PNG"), options));
    ASSERT_EQ(written.size(), c.target);
    EXPECT_LE(test::max_channel_difference(written, drawn_at(c.target)), kRounding);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VectorDrawnAtOutputSize,
                         ::testing::Values(DrawnCase{"Own16", {16, 16}, true},
                                           DrawnCase{"Enlarged64", {64, 64}, true},
                                           DrawnCase{"Enlarged256", {256, 256}, true},
                                           DrawnCase{"StretchedTo64x32", {64, 32}, false}),
                         [](const auto& row) { return std::string(row.param.name); });

struct IconCase {
    const char* name;
    const char* format;
    IcoMode mode;
    int target;
    std::vector<int> chosen;  // --sizes; empty for the default
    std::vector<int> sides;   // the entries expected, in the order Qt lists them
};

void PrintTo(const IconCase& c, std::ostream* os) {
    *os << c.name;
}

class VectorIconEntries : public ::testing::TestWithParam<IconCase> {};

TEST_P(VectorIconEntries, EachEntryIsDrawnAtItsOwnSize) {
    const IconCase& c = GetParam();
    test::Sandbox box;
    const QString svg = box.write("grid.svg", kGridSvg);
    ConvertOptions options = target(c.target, c.target);
    options.ico_mode = c.mode;
    options.icon_sizes = c.chosen;
    const QString format = QLatin1String(c.format);
    const PreparedSource source = prepare_source(svg, format, options);
    const std::vector<QImage> entries =
        entries_of(encode_image(source.image, format, options, source.icon_entries));

    std::vector<int> sides;
    for (const QImage& entry : entries) sides.push_back(entry.width());
    ASSERT_EQ(sides, c.sides);
    for (const QImage& entry : entries) {
        SCOPED_TRACE(::testing::Message() << entry.width() << " px entry");
        ASSERT_EQ(entry.height(), entry.width());
        EXPECT_LE(test::max_channel_difference(entry, drawn_at(entry.size())), kRounding);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VectorIconEntries,
    ::testing::Values(
        IconCase{
            "IcoLadderUpTo256", "ICO", IcoMode::Multi, 256, {}, {16, 24, 32, 48, 64, 96, 128, 256}},
        IconCase{"IcoLadderFollowsTheTarget", "ICO", IcoMode::Multi, 48, {}, {16, 24, 32, 48}},
        IconCase{"IcoChosenSizes", "ICO", IcoMode::Multi, 64, {24, 40, 200}, {24, 40, 200}},
        IconCase{"IcoSingleFittedTo256", "ICO", IcoMode::Single, 512, {}, {256}},
        IconCase{"CurLadder", "CUR", IcoMode::Multi, 128, {}, {16, 24, 32, 48, 64, 96, 128}},
        IconCase{"IcnsSet", "ICNS", IcoMode::Multi, 256, {}, {16, 32, 32, 64, 128, 256, 256}},
        IconCase{"IcnsChosenSizes", "ICNS", IcoMode::Multi, 64, {16, 512}, {16, 512, 512}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(VectorSource, RasterEntriesAreStillResampledFromTheImage) {
    // Proof that the entries above are not resampled: a 256 px drawing resampled to 24 px
    // blurs the design's edges well beyond rounding.
    const QImage resampled =
        entries_of(encode_image(drawn_at({256, 256}), QStringLiteral("ICO"), target(256, 256)))[1];
    ASSERT_EQ(resampled.size(), QSize(24, 24));
    EXPECT_GT(test::max_channel_difference(resampled, drawn_at({24, 24})), 8);
}

struct OutputSizeCase {
    QSizeF document;
    QSize box;
    bool keep_ratio;
    QSize expected;
};

TEST(VectorSource, OutputSizeKeepsTheDocumentsAspectAndMayGrow) {
    const std::vector<OutputSizeCase> cases = {
        {{30, 10}, {256, 256}, true, {256, 85}},  // 85.33 rounds down
        {{10, 30}, {256, 256}, true, {85, 256}},
        {{16, 16}, {48, 20}, true, {20, 20}},
        {{1000, 500}, {100, 100}, true, {100, 50}},  // shrinks as well
        {{16, 16}, {64, 32}, false, {64, 32}},
        {{2000, 1}, {16, 16}, true, {16, 1}},  // never below one pixel
    };
    for (const OutputSizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.document.width() << "x" << c.document.height());
        EXPECT_EQ(
            vector_output_size(c.document, target(c.box.width(), c.box.height(), c.keep_ratio)),
            c.expected);
    }
    EXPECT_THROW(vector_output_size({16, 16}, target(0, 16)), Error);
}

TEST(VectorSource, AnOutputBeyondTheDecodeBudgetFailsNamingTheFile) {
    test::Sandbox box;
    const QString svg = box.write("grid.svg", kGridSvg);
    try {
        prepare_source(svg, QStringLiteral("PNG"), target(60000, 60000));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(svg)) << e.message().toStdString();
    }
}

}  // namespace
}  // namespace tessavo
