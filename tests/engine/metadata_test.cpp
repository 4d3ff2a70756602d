// EXIF and XMP carried on request, read back with Pillow as an independent reader.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <exiv2/exiv2.hpp>

#include "engine/errors.h"
#include "engine/metadata.h"
#include "engine/prepare_source.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// A 40 x 20 picture in `qt_format` ("JPEG" or "TIFF") that says "turn 90 degrees clockwise
// to view", with a capture date, a GPS position and an XMP label, written with exiv2.
QByteArray tagged_source(const char* qt_format) {
    const QByteArray plain = test::qt_encode(test::gradient_image(40, 20, 255), qt_format, 90);
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(plain.constData()), long(plain.size()));
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Make"] = "Tessavo Test Camera";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(40);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "52/1 31/1 0/1";
    image->xmpData()["Xmp.dc.title"] = "tessavo-test-label";
    image->xmpData()["Xmp.tiff.Orientation"] = "6";
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf bytes = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(bytes.pData_), qsizetype(bytes.size_));
}

// One line per file: size, orientation, date, GPS latitude reference, pixel X dimension,
// whether the XMP has the label and its tiff:Orientation; for outputs other than TIFF also
// the image width tag, which belongs to a TIFF's own structure.
QString pillow_metadata(const QString& path) {
    static const char* const script = R"(
import sys, re
from PIL import Image
im = Image.open(sys.argv[1])
exif = im.getexif()
photo = exif.get_ifd(0x8769)
gps = exif.get_ifd(0x8825)
xmp = im.info.get("xmp") or im.info.get("XML:com.adobe.xmp") or ""
for marker, data in getattr(im, "applist", []):
    if marker == "APP1" and data.startswith(b"http://ns.adobe.com/xap/1.0/\0"):
        xmp = data
if hasattr(im, "tag_v2") and 700 in im.tag_v2:
    xmp = im.tag_v2[700]
if isinstance(xmp, bytes):
    xmp = xmp.decode("utf-8", "replace")
orientation = re.search(r'tiff:Orientation(?:="|>)(\d)', xmp)
print("%dx%d" % im.size, exif.get(274), photo.get(36867), gps.get(1), photo.get(40962),
      "label" if "tessavo-test-label" in xmp else "nolabel",
      orientation.group(1) if orientation else None,
      "" if im.format == "TIFF" else exif.get(256))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!python.waitForFinished(60000))
        return QStringLiteral("python3 did not run (the tests need python3-pil)");
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError())
        .trimmed();
}

struct MetadataCase {
    const char* source;  // the Qt format of the tagged source
    const char* format;
    bool keep;
    const char* expected;
};

void PrintTo(const MetadataCase& c, std::ostream* os) {
    *os << c.source << " to " << c.format << (c.keep ? " kept" : " dropped");
}

class KeepMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(KeepMetadata, CarriesExifWithOrientationResetAndXmp) {
    const MetadataCase& c = GetParam();
    test::Sandbox box;
    const QString source =
        box.write(QStringLiteral("photo.") + QString::fromLatin1(c.source).toLower(),
                  tagged_source(c.source));
    ConvertOptions options;
    options.resize_w = options.resize_h = 100;
    options.keep_metadata = c.keep;
    const QString format = QLatin1String(c.format);
    const QString output = box.file(QStringLiteral("out.") + format.toLower());
    _save_image(prepare_source(source, format, options), output, format, options);
    EXPECT_EQ(pillow_metadata(output).toStdString(), c.expected);
}

constexpr const char* kCarried = "20x40 1 2024:05:01 10:20:30 N None label 1 None";
constexpr const char* kCarriedTiff = "20x40 1 2024:05:01 10:20:30 N None label 1";

INSTANTIATE_TEST_SUITE_P(
    Formats, KeepMetadata,
    ::testing::Values(
        MetadataCase{"JPEG", "JPG", true, kCarried}, MetadataCase{"JPEG", "PNG", true, kCarried},
        MetadataCase{"JPEG", "WebP", true, kCarried},
        MetadataCase{"JPEG", "TIFF", true, kCarriedTiff},
        MetadataCase{"TIFF", "JPG", true, kCarried}, MetadataCase{"TIFF", "PNG", true, kCarried},
        MetadataCase{"JPEG", "JPG", false, "20x40 None None None None nolabel None None"},
        MetadataCase{"JPEG", "PNG", false, "20x40 None None None None nolabel None None"}),
    [](const auto& row) {
        return std::string(row.param.source) + "To" + row.param.format +
               (row.param.keep ? "Kept" : "DroppedByDefault");
    });

TEST(KeepMetadata, ASourceWithoutMetadataOrOfAKindWithoutItGivesNone) {
    test::Sandbox box;
    for (const char* format : {"PNG", "BMP"}) {
        SCOPED_TRACE(format);
        const QString path =
            box.write(QStringLiteral("plain.") + QString::fromLatin1(format).toLower(),
                      test::qt_encode(test::gradient_image(8, 8), format));
        const SourceMetadata metadata = read_metadata(path);
        EXPECT_TRUE(metadata.exif.isEmpty());
        EXPECT_TRUE(metadata.xmp.isEmpty());
    }
}

TEST(KeepMetadata, HostileSourcesGiveMetadataOrOneError) {
    const QDir hostile(QStringLiteral(TESSAVO_TEST_DATA "/hostile"));
    const QStringList names = hostile.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        try {
            read_metadata(hostile.filePath(name));
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(name)) << e.what();
        }
    }
}

}  // namespace
}  // namespace tessavo
