// A vector source is drawn at the size of its output and of each icon entry. The design is
// on an 8-unit grid, so at every size that is a multiple of 8 each edge falls on a pixel
// boundary: what the SVG library draws there is the 8 x 8 design with every unit blown up
// into a block of pixels. A resample of another size blurs those edges.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QProcess>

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
        {{30, 10}, {256, 256}, true, {256, 86}},  // 85.33 covered, as rsvg-convert -a
        {{10, 30}, {256, 256}, true, {86, 256}},
        {{16.000004, 16}, {48, 20}, true, {20, 20}},  // a float's error is no pixel
        {{16, 16.000004}, {UNBOUNDED_SIDE, UNBOUNDED_SIDE}, true, {16, 16}},
        {{15.99, 16.4}, {UNBOUNDED_SIDE, UNBOUNDED_SIDE}, true, {16, 17}},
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

// rsvg-convert (librsvg2-bin) as the reference for sizes and pixels: a document a float's
// error wider than its 16 px grid is drawn on that grid, not stretched across 17 columns,
// and a non-square one fitted into a box covers it as rsvg-convert -a does.
struct RsvgCase {
    const char* name;
    const char* size_attributes;
    QSize box;  // empty: the document's own size
    QSize expected;
};

void PrintTo(const RsvgCase& c, std::ostream* os) {
    *os << c.name;
}

class SameAsRsvgConvert : public ::testing::TestWithParam<RsvgCase> {};

TEST_P(SameAsRsvgConvert, InSizeAndPixels) {
    const RsvgCase& c = GetParam();
    // One-pixel columns, every other one filled: a stretch smears them.
    QByteArray svg = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + c.size_attributes +
                     " viewBox=\"0 0 16 16\" preserveAspectRatio=\"none\">";
    for (int x = 0; x < 16; x += 2)
        svg += "<rect x=\"" + QByteArray::number(x) + "\" y=\"0\" width=\"1\" height=\"16\"/>";
    svg += "</svg>";
    test::Sandbox box;
    const QString path = box.write("grid.svg", svg);
    const QString png = box.file("rsvg.png");

    ConvertOptions options = target(UNBOUNDED_SIDE, UNBOUNDED_SIDE);
    QStringList arguments{QStringLiteral("-o"), png};
    if (c.box.isEmpty()) {
        // At its own size rsvg-convert, too, makes 17 columns of 16.000004: its picture at
        // the size we give is the reference.
        arguments << QStringLiteral("-w") << QString::number(c.expected.width())
                  << QStringLiteral("-h") << QString::number(c.expected.height());
    } else {
        options = target(c.box.width(), c.box.height());
        arguments << QStringLiteral("-a") << QStringLiteral("-w") << QString::number(c.box.width())
                  << QStringLiteral("-h") << QString::number(c.box.height());
    }
    QProcess rsvg;
    rsvg.start(QStringLiteral("rsvg-convert"), arguments << path);
    ASSERT_TRUE(rsvg.waitForFinished(30000) && rsvg.exitCode() == 0)
        << "rsvg-convert did not run (the tests need librsvg2-bin): "
        << rsvg.errorString().toStdString() << rsvg.readAllStandardError().toStdString();
    const QImage reference = test::as_opened_for_conversion(QImage(png));

    const QImage ours = prepare_source(path, QStringLiteral("PNG"), options).image;
    EXPECT_EQ(ours.size(), c.expected);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LE(test::max_channel_difference(ours, reference), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SameAsRsvgConvert,
    ::testing::Values(RsvgCase{"FloatWider", "width=\"16.000004\" height=\"16\"", {}, {16, 16}},
                      RsvgCase{"FloatNarrower", "width=\"15.999996\" height=\"16\"", {}, {16, 16}},
                      RsvgCase{"WideFitted", "width=\"48\" height=\"16\"", {40, 40}, {40, 14}},
                      RsvgCase{"TallFitted", "width=\"16\" height=\"48\"", {64, 64}, {22, 64}}),
    [](const auto& row) { return std::string(row.param.name); });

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
