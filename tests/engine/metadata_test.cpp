// EXIF and XMP carried on request, read back with Pillow and exiftool as independent readers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <exiv2/exiv2.hpp>

#include "decode/source_metadata.h"
#include "engine/errors.h"
#include "engine/file_output.h"
#include "engine/metadata.h"
#include "engine/prepare_source.h"
#include "engine/save_image.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

// exiv2 keeps every XMP namespace it meets registered until told to forget them: a helper
// forgets them after each file, and this process, which reads metadata itself, as it ends.
class ForgetXmpNamespaces : public ::testing::Environment {
public:
    void TearDown() override { forget_xmp_namespaces(); }
};
const ::testing::Environment* const forget_at_end =
    ::testing::AddGlobalTestEnvironment(new ForgetXmpNamespaces);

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
im.load()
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
    write_file_atomically(
        output, encode_prepared(prepare_for_output(source, format, options), format, options));
    EXPECT_EQ(pillow_metadata(output).toStdString(), c.expected);
}

// The EXIF pixel width is the output's, not the source's 40; a TIFF's own structure states
// its size, where the EXIF standard does not allow the pixel dimensions.
constexpr const char* kCarried = "20x40 1 2024:05:01 10:20:30 N 20 label 1 None";
constexpr const char* kCarriedTiff = "20x40 1 2024:05:01 10:20:30 N None label 1";

INSTANTIATE_TEST_SUITE_P(
    Formats, KeepMetadata,
    ::testing::Values(
        MetadataCase{"JPEG", "JPG", true, kCarried}, MetadataCase{"JPEG", "PNG", true, kCarried},
        MetadataCase{"JPEG", "WebP", true, kCarried},
        MetadataCase{"JPEG", "TIFF", true, kCarriedTiff},
        MetadataCase{"TIFF", "JPG", true, kCarried}, MetadataCase{"TIFF", "PNG", true, kCarried},
        MetadataCase{"TIFF", "TIFF", true, kCarriedTiff},
        MetadataCase{"JPEG", "JPG", false, "20x40 None None None None nolabel None None"},
        MetadataCase{"JPEG", "PNG", false, "20x40 None None None None nolabel None None"}),
    [](const auto& row) {
        return std::string(row.param.source) + "To" + row.param.format +
               (row.param.keep ? "Kept" : "DroppedByDefault");
    });

// The window and the converter carry the parser only for the helpers they fork. The refusal
// lasts as long as the process, so it is made in a child of its own: the later tests of this
// binary still read metadata when it runs as one process.
TEST(KeepMetadata, AProcessThatRefusedItReadsNoMetadata) {
    test::Sandbox box;
    const QString source =
        box.write(QStringLiteral("tagged.jpg"), test::jpeg_with_xmp(test::xmp_with_namespaces(3)));
    EXPECT_FALSE(read_metadata(source, QStringLiteral("JPG"), QSize(8, 8)).xmp.isEmpty());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            refuse_reading_metadata_here();
            try {
                read_metadata(source, QStringLiteral("JPG"), QSize(8, 8));
                std::fputs("the metadata was read", stderr);
            } catch (const Error& e) {
                std::fputs(qPrintable(e.message()), stderr);
            }
            forget_xmp_namespaces();
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        testing::HasSubstr("/tagged.jpg: its metadata is read by the decode helper only"));
    EXPECT_FALSE(read_metadata(source, QStringLiteral("JPG"), QSize(8, 8)).xmp.isEmpty());
}

TEST(KeepMetadata, ASourceWithoutMetadataOrOfAKindWithoutItGivesNone) {
    test::Sandbox box;
    for (const char* format : {"PNG", "BMP"}) {
        SCOPED_TRACE(format);
        const QString path =
            box.write(QStringLiteral("plain.") + QString::fromLatin1(format).toLower(),
                      test::qt_encode(test::gradient_image(8, 8), format));
        const SourceMetadata metadata = read_metadata(path, QStringLiteral("JPG"), QSize(8, 8));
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
            read_metadata(hostile.filePath(name), QStringLiteral("JPG"), QSize(8, 8));
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(name)) << e.what();
        }
    }
}

// Runs `program` with `arguments`; its standard output, or what went wrong.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("%1 did not run: %2").arg(program, process.errorString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What exiftool reads of the tags a phone's photo carries, "|"-separated: make, capture
// date, GPS latitude, orientation, the EXIF pixel size, the XMP title and pixel width ("-"
// for a missing one).
QString exiftool_tags(const QString& path) {
    return run(QStringLiteral("exiftool"),
               {QStringLiteral("-f"), QStringLiteral("-n"), QStringLiteral("-p"),
                QStringLiteral(
                    "$Make|$DateTimeOriginal|$GPSLatitude|$Orientation|"
                    "$EXIF:ExifImageWidth x $EXIF:ExifImageHeight|$XMP:Title|$XMP:ExifImageWidth"),
                path});
}

// A phone's photo as JPEG, and as HEIC, AVIF and JPEG XL made from it by each format's own
// encoder, which copies the JPEG's Exif and XMP (cjxl keeps them Brotli-compressed). Made
// once for the suite. The folder and file names must never reach an output.
class ContainerSources : public ::testing::Test {
protected:
    static constexpr const char* kFolder = "private-holiday-folder";
    static constexpr const char* kStem = "IMG_4105";

    static void SetUpTestSuite() {
        sources = new test::Sandbox;
        const QString jpeg = sources->write(
            source_name("jpg"), test::qt_encode(test::gradient_image(64, 32, 255), "JPEG", 95));
        EXPECT_EQ(
            run(QStringLiteral("exiftool"),
                {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                 QStringLiteral("-Make=TestPhone"),
                 QStringLiteral("-DateTimeOriginal=2023:07:14 09:08:07"),
                 QStringLiteral("-GPSLatitude=48.8"), QStringLiteral("-GPSLatitudeRef=N"),
                 QStringLiteral("-Orientation#=6"), QStringLiteral("-ExifImageWidth=64"),
                 QStringLiteral("-ExifImageHeight=32"), QStringLiteral("-YCbCrPositioning#=2"),
                 QStringLiteral("-XMP-dc:Title=xmplabel"),
                 QStringLiteral("-XMP-exif:ExifImageWidth=64"), jpeg}),
            QString());
        run(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("90"), jpeg,
                                         QStringLiteral("-o"), sources->file(source_name("heic"))});
        run(QStringLiteral("avifenc"), {jpeg, sources->file(source_name("avif"))});
        run(QStringLiteral("cjxl"), {jpeg, sources->file(source_name("jxl"))});
    }

    static void TearDownTestSuite() {
        delete sources;
        sources = nullptr;
    }

    static QString source_name(const char* extension) {
        return QStringLiteral("%1/%2.%3")
            .arg(QLatin1String(kFolder), QLatin1String(kStem), QLatin1String(extension));
    }

    static QString source(const char* extension) {
        const QString path = sources->file(source_name(extension));
        EXPECT_TRUE(QFile::exists(path))
            << "the tests need libheif-examples, libavif-bin and libjxl-tools";
        return path;
    }

    static test::Sandbox* sources;
    test::Sandbox box;  // the outputs
};

test::Sandbox* ContainerSources::sources = nullptr;

struct ContainerCase {
    const char* source;  // extension of the container the encoder writes
    const char* format;
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.source << " to " << c.format;
}

class KeepContainerMetadata : public ContainerSources,
                              public ::testing::WithParamInterface<ContainerCase> {};

// The photo's own EXIF and XMP, the orientation reset (the pixels come upright) and the
// pixel size the output's; nothing about the file: no trace of its name or folder.
TEST_P(KeepContainerMetadata, CarriesThePhotosTagsAndNothingOfTheFile) {
    const ContainerCase& c = GetParam();
    const QString source = ContainerSources::source(c.source);
    ConvertOptions options;
    options.keep_metadata = true;
    const QString format = QLatin1String(c.format);
    const QString output = box.file(QStringLiteral("out.") + format.toLower());
    write_file_atomically(
        output, encode_prepared(prepare_for_output(source, format, options), format, options));

    const QStringList tags = exiftool_tags(output).split(QLatin1Char('|'));
    ASSERT_EQ(tags.size(), 7) << exiftool_tags(output).toStdString();
    EXPECT_EQ(tags.mid(0, 4).join(QLatin1Char('|')).toStdString(),
              "TestPhone|2023:07:14 09:08:07|48.8|1");
    const QString size =
        run(QStringLiteral("exiftool"),
            {QStringLiteral("-p"), QStringLiteral("$ImageWidth x $ImageHeight"), output});
    EXPECT_EQ(tags[4].toStdString(),
              format == QLatin1String("TIFF") ? "- x -" : size.toStdString());
    EXPECT_EQ(tags[5].toStdString(), "xmplabel");
    EXPECT_EQ(tags[6].toStdString(), size.section(QLatin1Char(' '), 0, 0).toStdString());
    const QByteArray bytes = test::read_file(output);
    EXPECT_FALSE(bytes.contains(kFolder));
    EXPECT_FALSE(bytes.contains(kStem));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, KeepContainerMetadata,
    ::testing::Values(ContainerCase{"heic", "JPG"}, ContainerCase{"heic", "PNG"},
                      ContainerCase{"heic", "WebP"}, ContainerCase{"heic", "TIFF"},
                      ContainerCase{"avif", "JPG"}, ContainerCase{"avif", "PNG"},
                      ContainerCase{"jxl", "JPG"}, ContainerCase{"jxl", "TIFF"}),
    [](const auto& row) { return std::string(row.param.source) + "To" + row.param.format; });

// exiftool's own check of what a JPEG's and a TIFF's EXIF must hold finds nothing to say of
// ours, whichever kind of source the EXIF came from, but that a TIFF's GPS directory lacks
// the name of the positioning method, which the photo does not say and is not invented, and
// that Deflate (8) is not among the compressions of the TIFF 6.0 text it checks against
// (Deflate came in a later supplement; every TIFF reader we know decodes it).
TEST_F(ContainerSources, OutputsPassExiftoolsValidation) {
    const std::pair<const char*, const char*> checks[] = {
        {"JPG", "Validate                        : OK"},
        {"TIFF",
         "Validate                        : 2 Warnings\n"
         "Warning                         : Missing required TIFF GPS tag 0x001b "
         "GPSProcessingMethod\n"
         "Warning                         : Invalid value for IFD0 tag 0x0103 Compression"}};
    for (const QString& source :
         {ContainerSources::source("jpg"), ContainerSources::source("heic")}) {
        for (const auto& [format, expected] : checks) {
            SCOPED_TRACE(testing::Message() << source.toStdString() << " to " << format);
            ConvertOptions options;
            options.keep_metadata = true;
            const QString output =
                box.file(QStringLiteral("valid.") + QString::fromLatin1(format).toLower());
            write_file_atomically(
                output, encode_prepared(prepare_for_output(source, QLatin1String(format), options),
                                        QLatin1String(format), options));
            EXPECT_EQ(run(QStringLiteral("exiftool"),
                          {QStringLiteral("-validate"), QStringLiteral("-warning"),
                           QStringLiteral("-a"), QStringLiteral("-s"), output})
                          .toStdString(),
                      expected);
        }
    }
}

}  // namespace
}  // namespace tessavo

namespace tessavo {
namespace {

// The title, the orientation and the last namespace's property, as exiftool reads them
// (extended XMP included).
QString exiftool_xmp(const QString& path, int namespaces) {
    return run(QStringLiteral("exiftool"),
               {QStringLiteral("-f"), QStringLiteral("-n"), QStringLiteral("-p"),
                QStringLiteral("$XMP:Title|$XMP:Orientation|$XMP:P%1 $Warning").arg(namespaces - 1),
                path});
}

// A packet that fills its source's JPEG segment fits in ours: once it is encoded anew (the
// orientation reset), it loses its padding, or, larger still, goes out as extended XMP.
TEST(KeepMetadata, AnXmpPacketThatFillsItsJpegSegmentFitsInOurs) {
    struct Case {
        const char* name;
        int namespaces, padding;
    };
    for (const Case& c : {Case{"padded to the segment's limit", 700, 0},
                          Case{"past the segment's limit", 1500, 0}}) {
        SCOPED_TRACE(c.name);
        test::Sandbox box;
        QByteArray packet = test::xmp_with_namespaces(c.namespaces);
        const qsizetype room = 65533 - 29;
        if (packet.size() < room)
            packet = test::xmp_with_namespaces(c.namespaces, room - packet.size());
        const QString source = box.write(
            QStringLiteral("big.jpg"),
            c.namespaces < 1000 ? test::jpeg_with_xmp(packet)
                                : test::qt_encode(test::gradient_image(40, 20, 255), "JPEG", 90));
        ConvertOptions options;
        options.keep_metadata = true;
        const QString output = box.file(QStringLiteral("out.jpg"));
        if (c.namespaces < 1000) {
            write_file_atomically(
                output, encode_prepared(prepare_for_output(source, QStringLiteral("JPG"), options),
                                        QStringLiteral("JPG"), options));
        } else {
            PreparedSource prepared = prepare_source(source, QStringLiteral("JPG"), options);
            prepared.metadata = lay_out_metadata({{}, packet}, QStringLiteral("JPG"), source);
            write_file_atomically(output,
                                  encode_prepared(prepared, QStringLiteral("JPG"), options));
        }
        EXPECT_EQ(
            exiftool_xmp(output, c.namespaces).toStdString(),
            c.namespaces < 1000 ? "tessavo-test-label|1|last -" : "tessavo-test-label|6|last -");
    }
}

// Each block a helper lays out is checked for its size and kind before it is placed, and a
// refusal says why.
TEST(KeepMetadata, BlocksThatDoNotAddUpAreRefusedWithTheReason) {
    const QByteArray jpeg = test::qt_encode(test::gradient_image(8, 8, 255), "JPEG", 90);
    const QByteArray png = test::qt_encode(test::gradient_image(8, 8, 255), "PNG");
    const QByteArray webp = test::qt_encode(test::gradient_image(8, 8, 255), "WEBP", 90);
    const QByteArray tiff = test::qt_encode(test::gradient_image(8, 8, 255), "TIFF");
    QByteArray entry;  // tag 270 (ImageDescription), ASCII, 8 bytes at offset 0 of the blocks
    entry.append("\x0e\x01\x02\x00\x08\x00\x00\x00\x00\x00\x00\x00", 12);
    struct Case {
        const char* name;
        const QByteArray& encoded;
        const char* format;
        OutputMetadata metadata;
        const char* reason;
    };
    const Case cases[] = {
        {"JPEG segment longer than the blocks",
         jpeg,
         "JPG",
         {QByteArray("\xff\xe1\x00\x40xx", 6), {}, {}},
         "a APP1 segment from the decoder has a wrong size"},
        {"JPEG segment of another kind",
         jpeg,
         "JPG",
         {QByteArray("\xff\xda\x00\x02", 4), {}, {}},
         "the decoder sent no APP1 segment there"},
        {"PNG chunk of another kind",
         png,
         "PNG",
         {QByteArray("\0\0\0\0IDAT\0\0\0\0", 12), {}, {}},
         "the decoder sent no eXIf or iTXt chunk there"},
        {"WebP chunk past the blocks",
         webp,
         "WebP",
         {QByteArray("EXIF\xff\0\0\0", 8), {}, {}},
         "a EXIF or XMP chunk from the decoder has a wrong size"},
        {"TIFF entries for a JPEG",
         jpeg,
         "JPG",
         {{}, entry, {}},
         "the decoder sent TIFF entries for it"},
        {"TIFF offset outside the blocks",
         tiff,
         "TIFF",
         {QByteArray(4, 'x'), entry, {8}},
         "an offset from the decoder points outside its data"},
        {"TIFF offset not at an entry's value",
         tiff,
         "TIFF",
         {QByteArray(16, 'x'), entry, {4}},
         "an offset from the decoder points outside its data"},
        {"TIFF entries out of order",
         tiff,
         "TIFF",
         {{}, entry + entry, {}},
         "the decoder's directory entries are not in ascending tag order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            embed_metadata(c.encoded, QLatin1String(c.format), c.metadata);
            ADD_FAILURE() << "placed";
        } catch (const Error& e) {
            EXPECT_EQ(e.message().toStdString(),
                      QStringLiteral("cannot write the metadata into the %1 output: %2")
                          .arg(QLatin1String(c.format), QLatin1String(c.reason))
                          .toStdString());
        }
    }
}

}  // namespace
}  // namespace tessavo
