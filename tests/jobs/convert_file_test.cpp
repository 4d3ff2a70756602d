/*
 * Checks how one source file becomes one output file: how the output is named, what size it gets,
 * and what is left on disk when a conversion is skipped or fails. The ConvertFile fixture gives
 * its tests a fresh sandbox holding a 600 by 300 JPEG and default settings, which a test may alter
 * before it calls convert_file. Failures come back inside the FileOutcome instead of as
 * exceptions, so the tests read ok and error and then look at the output folder. The parameterized
 * cases each arrange a broken source or setting and share one set of expectations.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFileInfo>

#include "jobs/convert_file.h"
#include "jobs/output_paths.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

TEST(OutputPath, StemDotLowerCaseFormat) {
    EXPECT_EQ(output_path(QStringLiteral("D:/pics"), QStringLiteral("D:/pics/photo.jpeg"),
                          QStringLiteral("WebP")),
              QStringLiteral("D:/pics/photo.webp"));
    // Just the last suffix is replaced, so "icon.tar.png" keeps its ".tar", and the folder's
    // trailing slash is not doubled.
    EXPECT_EQ(output_path(QStringLiteral("/out/"), QStringLiteral("/in/icon.tar.png"),
                          QStringLiteral("ICO")),
              QStringLiteral("/out/icon.tar.ico"));
    // The leading dot belongs to the name and does not begin a suffix: ".hidden" stays whole as
    // the stem and ".png" is appended.
    EXPECT_EQ(
        output_path(QStringLiteral("/out"), QStringLiteral("/in/.hidden"), QStringLiteral("PNG")),
        QStringLiteral("/out/.hidden.png"));
}

class ConvertFile : public ::testing::Test {
protected:
    // Must stay declared before photo: members are initialized in declaration order, and photo's
    // initializer writes through the sandbox.
    Sandbox box;
    QString photo =
        box.write("in/photo.jpeg", test::qt_encode(test::gradient_image(600, 300, 255), "JPEG"));
    JobSettings settings;
};

TEST_F(ConvertFile, WritesAFittedOutputIntoANewFolder) {
    const FileOutcome out =
        convert_file(photo, box.file("out/deeper"), QStringLiteral("WebP"), settings);
    ASSERT_TRUE(out.ok) << out.error.english().toStdString();
    EXPECT_EQ(out.output, box.file("out/deeper/photo.webp"));
    // The default size limits scale 600 by 300 by 256/600, which gives 256 by 128, so the aspect
    // ratio is kept.
    EXPECT_EQ(test::qt_decode(test::read_file(out.output)).size(), QSize(256, 128));
}

TEST_F(ConvertFile, OverwriteOffLeavesAnExistingOutputAndCountsASuccess) {
    // These bytes are not an image, so the decode at the end of the test can succeed only if the
    // second call really replaced them.
    const QString existing = box.write("out/photo.png", QByteArray("keep me"));
    settings.overwrite = false;
    const FileOutcome out = convert_file(photo, box.file("out"), QStringLiteral("PNG"), settings);
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.skipped);
    EXPECT_EQ(test::read_file(existing), QByteArray("keep me"));
    settings.overwrite = true;
    EXPECT_TRUE(convert_file(photo, box.file("out"), QStringLiteral("PNG"), settings).ok);
    EXPECT_EQ(test::qt_decode(test::read_file(existing)).size(), QSize(256, 128));
}

// Source and output are the same path here, so the source has to be read before its file is
// replaced. The new size proves the replacement: 400 by 100 scaled by 256/400 is 256 by 64.
TEST_F(ConvertFile, ConvertingOntoItselfReplacesTheSource) {
    const QString png =
        box.write("in/self.png", test::qt_encode(test::gradient_image(400, 100), "PNG"));
    const FileOutcome out = convert_file(png, box.file("in"), QStringLiteral("PNG"), settings);
    ASSERT_TRUE(out.ok) << out.error.english().toStdString();
    EXPECT_EQ(out.output, png);
    EXPECT_EQ(test::qt_decode(test::read_file(png)).size(), QSize(256, 64));
}

TEST_F(ConvertFile, AnEncoderFailureLeavesTheExistingOutputAndNoTemporary) {
    const QString wide =
        box.write("in/wide.png", test::qt_encode(test::gradient_image(20000, 1), "PNG"));
    const QString existing = box.write("out/wide.webp", QByteArray("old bytes"));
    // Asking for the source's own size keeps the width at 20000, beyond WebP's limit of 16383
    // pixels a side, so the resize cannot shrink the image into range and the encoder has to
    // refuse it.
    settings.convert.resize_w = 20000;
    settings.convert.resize_h = 1;
    const FileOutcome out = convert_file(wide, box.file("out"), QStringLiteral("WebP"), settings);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.error.english().contains(QStringLiteral("16383")))
        << out.error.english().toStdString();
    EXPECT_EQ(test::read_file(existing), QByteArray("old bytes"));
    // Hidden entries are listed too, so a leftover temporary whose name starts with a dot would
    // also fail this check.
    EXPECT_EQ(QDir(box.file("out")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("wide.webp")});
}

// One way for a conversion to fail. The name becomes the suffix of the generated test, so it may
// hold only letters, digits and underscores.
struct FailureCase {
    const char* name;
    // Prepares the sandbox and the settings; returns the source path.
    std::function<QString(const Sandbox&, JobSettings&)> arrange;
};

// A valid image for the cases where a setting alone is at fault. It has the same name as the
// broken sources, because the shared test looks for out/bad.png.
QString good_source(const Sandbox& box) {
    return box.write("in/bad.png", test::qt_encode(test::gradient_image(8, 8), "PNG"));
}

class ConvertFileFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConvertFileFailures, NeverThrowAndWriteNothing) {
    Sandbox box;
    JobSettings settings;
    const QString source = GetParam().arrange(box, settings);
    const FileOutcome out = convert_file(source, box.file("out"), QStringLiteral("PNG"), settings);
    EXPECT_FALSE(out.ok);
    // The message has to hold the full source path, even when a setting caused the failure, so
    // that a batch report tells which file was affected.
    EXPECT_TRUE(out.error.english().contains(source)) << out.error.english().toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.file("out/bad.png")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertFileFailures,
                         ::testing::Values(FailureCase{"missing_source",
                                                       [](const Sandbox& box, JobSettings&) {
                                                           return box.file("in/bad.png");
                                                       }},
                                           FailureCase{"not_an_image",
                                                       [](const Sandbox& box, JobSettings&) {
                                                           return box.write("in/bad.png", "hello");
                                                       }},
                                           FailureCase{"unreadable_size_field",
                                                       [](const Sandbox& box, JobSettings& s) {
                                                           // Stands for a size field whose text "abc" could not
                                                           // be read as a number. The error travels with the
                                                           // settings and surfaces as the outcome of the file
                                                           // being converted.
                                                           s.convert_error =
                                                               Reason(Failure::SettingNotANumber,
                                                                      {QStringLiteral("resize_w"),
                                                                       QStringLiteral("abc")});
                                                           return good_source(box);
                                                       }},
                                           FailureCase{"zero_width",
                                                       [](const Sandbox& box, JobSettings& s) {
                                                           s.convert.resize_w = 0;
                                                           return good_source(box);
                                                       }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ConvertFileDestination, AnEmptyFolderPartIsAFailure) {
    JobSettings settings;
    // "a.png" has no folder part and the output folder is empty, so there is nowhere to write.
    // This too is reported through the outcome and not thrown.
    const FileOutcome out =
        convert_file(QStringLiteral("a.png"), QString(), QStringLiteral("ICO"), settings);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.isEmpty());
}

}  // namespace
}  // namespace tessavo
