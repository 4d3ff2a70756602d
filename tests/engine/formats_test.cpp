#include <gtest/gtest.h>

#include <QImageReader>
#include <QImageWriter>

#include "engine/formats.h"

namespace tessavo {
namespace {

struct PathCase {
    const char* path;
    const char* extension;
    const char* stem;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, ExtensionAndStem) {
    const PathCase& c = GetParam();
    EXPECT_EQ(path_extension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension));
    EXPECT_EQ(path_stem(QString::fromUtf8(c.path)), QString::fromUtf8(c.stem));
}

INSTANTIATE_TEST_SUITE_P(Paths, PathParts,
                         ::testing::Values(PathCase{"D:/pics/photo.jpeg", ".jpeg", "photo"},
                                           PathCase{"icon.tar.png", ".png", "icon.tar"},
                                           PathCase{"/a/Logo.PNG", ".png", "Logo"},
                                           PathCase{"/a/.png", "", ".png"},
                                           PathCase{"/a/..png", "", "..png"},
                                           PathCase{"/a.b/README", "", "README"},
                                           PathCase{"/a/name.", ".", "name"}));

#if defined(Q_OS_WIN)
INSTANTIATE_TEST_SUITE_P(Backslash, PathParts,
                         ::testing::Values(PathCase{"C:\\x\\y.SVG", ".svg", "y"}));
#else
// A backslash is part of a name.
INSTANTIATE_TEST_SUITE_P(Backslash, PathParts,
                         ::testing::Values(PathCase{"C:\\x\\y.SVG", ".svg", "C:\\x\\y"}));
#endif

// The names of the output formats whose row says `column`, in table order.
template <class Column>
QString formats_where(Column column) {
    QStringList names;
    for (const OutputFormat& format : OUTPUT_FORMATS)
        if (format.*column) names << format.qname();
    return names.join(u',');
}

TEST(Formats, TablesKeepTheirOrderSpellingAndRules) {
    EXPECT_EQ(output_format_names().join(u','),
              QStringLiteral("ICO,ICNS,CUR,PNG,JPG,BMP,WebP,TIFF,GIF,SVG,XBM,XPM,AVIF"));
    // The quality row also shows for PNG, TIFF and GIF, whose encoders ignore the value.
    EXPECT_EQ(formats_where(&OutputFormat::quality_row),
              QStringLiteral("PNG,JPG,WebP,TIFF,GIF,AVIF"));
    EXPECT_EQ(formats_where(&OutputFormat::icon_settings), QStringLiteral("ICO,CUR"));
    EXPECT_EQ(formats_where(&OutputFormat::keeps_palette), QStringLiteral("GIF"));
    for (const OutputFormat& format : OUTPUT_FORMATS) {
        EXPECT_NE(format.encode, nullptr) << format.name;
        EXPECT_FALSE(QString::fromUtf8(format.hint).isEmpty()) << format.name;
        EXPECT_EQ(find_output_format(format.qname().toLower()), &format);
    }
    EXPECT_EQ(find_output_format(QStringLiteral("jpeg")), nullptr);
    EXPECT_EQ(canonical_output_format(QStringLiteral("webp")), QStringLiteral("WebP"));
    EXPECT_EQ(canonical_output_format(QStringLiteral("Ico")), QStringLiteral("ICO"));
    EXPECT_TRUE(canonical_output_format(QStringLiteral("jpeg")).isEmpty());
    EXPECT_TRUE(is_input_extension(QStringLiteral(".tif")));
    EXPECT_TRUE(is_input_extension(QStringLiteral(".heic")));
    EXPECT_FALSE(is_input_extension(QStringLiteral(".TIF")));  // callers lower-case first
}

// Every plugin the loader and the dispatch rely on must be installed. PNG, JPEG (to shrink
// while decoding), GIF and SVG are read by our own code through their libraries, PNG written
// through libpng: their plugins only serve the tests as independent readers.
TEST(Formats, QtPluginsArePresent) {
    const QList<QByteArray> readers = QImageReader::supportedImageFormats();
    for (const char* f : {"png", "jpeg", "bmp", "webp", "tiff", "ico", "cur", "icns", "xbm", "xpm"})
        EXPECT_TRUE(readers.contains(f)) << "no reader for " << f;
    const QList<QByteArray> writers = QImageWriter::supportedImageFormats();
    for (const char* f : {"jpeg", "bmp", "webp", "tiff"})
        EXPECT_TRUE(writers.contains(f)) << "no writer for " << f;
}

}  // namespace
}  // namespace tessavo
