// Every file of tests/data/hostile converted to every output format: one counted failure or
// a correct output, never a crash, never an output left behind, memory bounded.
// make_hostile.py there says what each file is and what its name prefix expects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QImageReader>
#include <QTcpServer>
#include <QXmlStreamReader>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/load_image.h"
#include "jobs/convert_file.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSAVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSAVO_SANITIZED 1
#endif
#endif

namespace tessavo {
namespace {

using test::Sandbox;

const QString kHostileDir = QStringLiteral(TESSAVO_TEST_DATA "/hostile");
// Where render_outside_file.svg looks by absolute path; render_remote_url.svg asks this port.
const QString kAbsoluteOutside = QStringLiteral("/tmp/tessavo-hostile-outside.png");
constexpr quint16 kListenerPort = 47613;
// A hostile header that got past the size check would allocate gigabytes; the legitimate
// work here stays far below this.
constexpr long kPeakRssLimitMiB = 600;

// The files of the folder whose name starts with one of `prefixes` (all when none is given).
std::vector<std::string> hostile_names(std::initializer_list<const char*> prefixes = {}) {
    std::vector<std::string> names;
    for (const QString& name : QDir(kHostileDir).entryList(QDir::Files, QDir::Name)) {
        if (name.endsWith(QLatin1String(".py")) || name == QLatin1String("README.md")) continue;
        const bool wanted = prefixes.size() == 0 ||
                            std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) {
                                return name.startsWith(QLatin1String(prefix));
                            });
        if (wanted) names.push_back(name.toStdString());
    }
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string id = info.param;
    for (char& c : id)
        if (!std::isalnum(uchar(c))) c = '_';
    return id;
}

[[maybe_unused]] long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QStringList folder_entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

QImage red_square() {
    return test::solid_image(16, 16, Qt::red);
}

// The Qt reader of each output format, or nullptr where the output is our SVG text or AVIF.
const char* qt_reader(const QString& format) {
    static const QHash<QString, const char*> readers = {
        {"ICO", "ico"}, {"ICNS", "icns"}, {"CUR", "cur"},   {"PNG", "png"}, {"JPG", "jpeg"},
        {"BMP", "bmp"}, {"WebP", "webp"}, {"TIFF", "tiff"}, {"GIF", "gif"}, {"SVG", nullptr},
        {"XBM", "xbm"}, {"XPM", "xpm"},   {"AVIF", nullptr}};
    return readers.value(format);
}

// A converted file must decode in full, within the 256 x 256 box of the default settings.
void expect_decodes(const QString& path, const QString& format) {
    SCOPED_TRACE(path.toStdString());
    if (const char* reader_format = qt_reader(format)) {
        QImageReader reader(path, reader_format);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_LE(image.width(), 256);
        EXPECT_LE(image.height(), 256);
        return;
    }
    if (format ==
        QLatin1String("AVIF")) {  // Qt has no AVIF reader: libheif decodes what libavif wrote
        const QImage image = load_raster(path);
        EXPECT_LE(image.width(), 256);
        EXPECT_LE(image.height(), 256);
        return;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QLatin1String("svg"));
    while (!svg.atEnd()) svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

bool has_visible_pixel(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 0) return true;
    return false;
}

class HostileSource : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        QFile outside(kAbsoluteOutside);
        if (outside.open(QIODevice::WriteOnly)) outside.write(test::qt_encode(red_square(), "PNG"));
        listener_ = new QTcpServer;
        // When the port is taken, the check that nothing connects is skipped.
        listener_->listen(QHostAddress::LocalHost, kListenerPort);
    }
    static void TearDownTestSuite() {
        QFile::remove(kAbsoluteOutside);
        delete listener_;
        listener_ = nullptr;
    }

    // The source copied into box/in/, with red pictures and text one folder up, where a
    // reference that escapes the source's folder would find them.
    QString arrange() {
        box.write("outside.png", test::qt_encode(red_square(), "PNG"));
        box.write("outside.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                  "<rect width=\"16\" height=\"16\" fill=\"red\"/></svg>");
        box.write("outside.txt", "XXXXXXXXXXXXXXXX");
        return box.write("in/" + name(), test::read_file(kHostileDir + u'/' + name()));
    }
    QString name() const { return QString::fromStdString(GetParam()); }

    static QTcpServer* listener_;
    Sandbox box;
};

QTcpServer* HostileSource::listener_ = nullptr;

TEST_P(HostileSource, EveryFormatFailsOnceOrWritesACompleteFile) {
    const QString source = arrange();
    const bool must_refuse = name().startsWith(QLatin1String("refuse_"));
    const bool must_convert =
        name().startsWith(QLatin1String("render_")) || name().startsWith(QLatin1String("valid_"));
    for (const QString& format : output_format_names()) {
        SCOPED_TRACE(format.toStdString());
        const QString out_dir = box.file("out/" + format);
        const FileOutcome outcome = convert_file(source, out_dir, format, JobSettings{});
        if (must_refuse) {
            EXPECT_FALSE(outcome.ok);
        }
        if (must_convert) {
            EXPECT_TRUE(outcome.ok) << outcome.error.english().toStdString();
        }
        if (outcome.ok) {
            EXPECT_EQ(folder_entries(out_dir), QStringList{QFileInfo(outcome.output).fileName()});
            expect_decodes(outcome.output, format);
        } else {
            EXPECT_TRUE(outcome.error.english().contains(source))
                << outcome.error.english().toStdString();
            EXPECT_EQ(folder_entries(out_dir), QStringList{})
                << "left behind after: " << outcome.error.english().toStdString();
        }
    }
#ifndef TESSAVO_SANITIZED
    EXPECT_LT(peak_rss_mib(), kPeakRssLimitMiB);
#endif
}

// References that leave the source's folder, go to the network or pull in other files must
// not reach the picture.
class OutsideReference : public HostileSource {};

TEST_P(OutsideReference, NothingOutsideTheSourceFolderIsRead) {
    const QString source = arrange();
    try {
        EXPECT_FALSE(has_visible_pixel(open_for_conversion(source, QStringLiteral("PNG"))));
    } catch (const Error& e) {
        EXPECT_TRUE(name().startsWith(QLatin1String("blank_"))) << e.what();
    }
    if (listener_->isListening()) {
        EXPECT_FALSE(listener_->waitForNewConnection(50)) << "a URL was fetched";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSource, ::testing::ValuesIn(hostile_names()), test_name);
INSTANTIATE_TEST_SUITE_P(Files, OutsideReference,
                         ::testing::ValuesIn(hostile_names({"render_", "blank_"})), test_name);

// The check above can only pass if an image in the source's own folder does show: the same
// kind of reference, kept inside, must be followed.
TEST(HostileSvg, AReferenceInsideTheSourceFolderIsFollowed) {
    Sandbox box;
    box.write("in/inside.png", test::qt_encode(red_square(), "PNG"));
    const QString source = box.write(
        "in/inside.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"16\" height=\"16\"><image width=\"16\" height=\"16\" "
        "xlink:href=\"inside.png\"/></svg>");
    const QImage image = open_for_conversion(source, QStringLiteral("PNG"));
    EXPECT_EQ(image.pixel(8, 8), qRgb(255, 0, 0));
}

}  // namespace
}  // namespace tessavo
