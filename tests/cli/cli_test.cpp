/*
 * Runs the built converter as a child process, the way a user would call it, and checks its exit
 * code, its summary line, its messages and the files it leaves. Each test fills a fresh sandbox
 * folder, passes an argument list to a local helper that starts the program and collects its
 * result, then reads the outputs back with Qt or exiftool. Exit codes follow one scheme: 0 when
 * the run succeeds, 1 when a file fails, 2 when the request itself is refused. Plain argument
 * combinations go into one parameterized table; tests that need their own environment, several
 * runs or a closer look at the output stand alone.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include "support/cli_run.h"
#include "support/decimal_comma.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

using test::CliRun;

// Starts the converter and leaves the waiting, the feeding of `input` and the collecting of output
// to test::finish. With an empty `directory` the child inherits the test's own working directory,
// so such callers pass absolute paths. A caller that changes the environment must start from a
// copy of the system's, because the one given replaces it whole.
CliRun convert(const QStringList& arguments, const QString& directory = QString(),
               const QByteArray& input = QByteArray(),
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSAVO_CONVERT), arguments);
    return test::finish(process, input);
}

// A source's metadata is parsed in the decode helper only: the converter refuses to read it
// itself (see refuse_reading_metadata_here), so a batch that keeps its XMP read it in the
// helpers. The XMP toolkit keeps every namespace it meets for the life of the process, so
// 100 small JPEGs of 250 namespaces each used to cost the converter a minute of its own
// processor time; the helpers forget them after each file.
TEST(Cli, SourceMetadataIsNotParsedInTheConverter) {
    Sandbox box;
    // One set of bytes serves all three files, so the namespaces repeat from file to file and only
    // the names differ.
    const QByteArray bomb = test::jpeg_with_xmp(test::xmp_with_namespaces(250));
    for (int i = 0; i < 3; ++i) box.write(QStringLiteral("in/ns%1.jpg").arg(i), bomb);
    // --keep-metadata is what makes the XMP matter here: the property checked below has to travel
    // from the source into the output.
    const CliRun run =
        convert({box.file("in"), QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"),
                 QStringLiteral("jpg"), QStringLiteral("--keep-metadata")});
    // Fatal, because without a finished run there is no out/ns2.jpg for exiftool to read.
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    QProcess exiftool;
    // -s3 prints bare values, one to a line in the order asked, which gives the two-line text
    // expected below. exiftool has to be on the PATH; if it cannot start, the wait returns false
    // and the test fails instead of being skipped.
    exiftool.start(QStringLiteral("exiftool"),
                   {QStringLiteral("-s3"), QStringLiteral("-XMP:P249"),
                    QStringLiteral("-XMP:Orientation"), box.file("out/ns2.jpg")});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    // P249 is the highest number that 250 namespaces counted from 0 can have, so finding its value
    // shows the list was not cut short. "Horizontal (normal)" is exiftool's wording for
    // orientation 1. trimmed() drops the final newline.
    EXPECT_EQ(QString::fromUtf8(exiftool.readAllStandardOutput()).trimmed().toStdString(),
              "last\nHorizontal (normal)");
}

TEST(Cli, ConvertsAFileFittedIntoTheSize) {
    Sandbox box;
    // 1600 x 900 fitted into 1024 x 1024 is limited by its width: the scale is 1024 / 1600 = 0.64,
    // and 900 * 0.64 = 576.
    const QString photo =
        box.write("photo.jpg", test::qt_encode(test::gradient_image(1600, 900, 255), "JPEG"));
    const CliRun run = convert({photo, QStringLiteral("-f"), QStringLiteral("webp"),
                                QStringLiteral("-s"), QStringLiteral("1024x1024")});
    // Every side any length, as in the window: a box that the photo fits keeps its size.
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Only the start is compared, since the elapsed time that follows differs from run to run.
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 1 个，耗时 ")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("photo.jpg -> "))) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("photo.webp"))).size(), QSize(1024, 576));
}

// One table of argument vectors, run in a sandbox holding a.png (300 x 200), b.jpg, "sub
// dir/c.png", R2/in/a.png and R2/in/sub/b.png; paths are relative to the sandbox unless a case runs
// in R2.
struct ArgvCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits, as GoogleTest requires of parameter names.
    const char* name;
    QStringList arguments;
    int exit_code;
    // The rows fill this struct by position, so a field inserted in the middle would shift the
    // values in every longer row. New fields belong at the end, with a default.
    std::vector<std::pair<const char*, QSize>> outputs;  // relative; an empty size is not checked
    // Sent to the converter's standard input, for the rows that use "--files-from -". A byte array
    // with a given length can carry the NUL separators that -0 needs.
    QByteArray input = {};
    const char* in_folder = "";
    const char* on_stderr = "";  // a line that must be on stderr
    bool quiet = false;          // nothing at all on stderr
};

class CliArguments : public ::testing::TestWithParam<ArgvCase> {};

// Builds the same tree for each row, runs the converter once in the row's folder, then checks the
// exit code, the summary, the outputs and stderr in that order. The pictures have different sizes
// (300 x 200, 30 x 20, 10 x 10), so an output's size can tell which source it came from.
TEST_P(CliArguments, ExitAndOutputs) {
    const ArgvCase& c = GetParam();
    Sandbox box;
    box.write("a.png", test::qt_encode(test::gradient_image(300, 200), "PNG"));
    box.write("b.jpg", test::qt_encode(test::gradient_image(30, 20, 255), "JPEG"));
    box.write("sub dir/c.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    box.write("R2/in/a.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    box.write("R2/in/sub/b.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    const CliRun run = convert(c.arguments, box.file(QString::fromUtf8(c.in_folder)), c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err.toStdString();
    // A refused request (exit 2) converts nothing and prints no summary. Exit 0 and exit 1 both
    // end with one, even when a file failed.
    if (c.exit_code != 2) {
        EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！")))
            << run.out.toStdString();
    }
    EXPECT_EQ(run.out.count(u'\n'), c.exit_code == 2 ? 0 : 1)
        << run.out.toStdString();  // one summary line
    for (const auto& [relative, size] : c.outputs) {
        const QString path = box.file(QString::fromUtf8(relative));
        EXPECT_TRUE(QFileInfo::exists(path)) << relative << "\n" << run.err.toStdString();
        // A row's {} makes a default QSize of -1 x -1, which isEmpty() reports as empty; for those
        // outputs existing is enough.
        if (!size.isEmpty()) {
            EXPECT_EQ(test::qt_decode(test::read_file(path)).size(), size) << relative;
        }
    }
    // The default "" is not searched for: any text contains it, so the check would say nothing.
    if (*c.on_stderr) {
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.on_stderr))) << run.err.toStdString();
    }
    if (c.quiet) {
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

// Worked sizes: 300 x 200 fitted into 256 x 256 gives 256 x 171 (200 * 256 / 300 = 170.7), and
// into 99999999999 x 100 gives 150 x 100, as the height decides. With -r the source folder's own
// name is kept under the output, also when it is given as "."; a trailing slash drops that level.
// When two sources share an output name, the 10 x 10 result shows that the later source wins. The
// NUL list passes its length, 20, because a plain C string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Vectors, CliArguments,
    ::testing::Values(
        ArgvCase{"SeveralSources",
                 {"a.png", "b.jpg", "sub dir", "-f", "bmp", "-o", "out"},
                 0,
                 {{"out/a.bmp", {300, 200}}, {"out/b.bmp", {30, 20}}, {"out/c.bmp", {10, 10}}}},
        ArgvCase{"FilesFromStandardInput",
                 {"--files-from", "-"},
                 0,
                 {{"a.ico", {}}, {"sub dir/c.ico", {}}},
                 "a.png\nsub dir/c.png\n"},
        ArgvCase{"NulSeparatedList",
                 {"--files-from", "-", "-0", "-f", "gif", "-o", "out"},
                 0,
                 {{"out/a.gif", {}}, {"out/c.gif", {}}},
                 QByteArray("a.png\0sub dir/c.png\0", 20)},
        ArgvCase{"OneWorker",
                 {"R2/in", "-r", "-j", "1", "-f", "png", "-o", "out"},
                 0,
                 {{"out/in/a.png", {}}, {"out/in/sub/b.png", {}}}},
        ArgvCase{"Quiet",
                 {"a.png", "b.jpg", "-f", "png", "-o", "out", "--quiet"},
                 0,
                 {{"out/a.png", {}}},
                 {},
                 "",
                 "",
                 true},
        ArgvCase{"JpegAndTifAliases",
                 {"a.png", "-f", "jpeg", "-o", "out"},
                 0,
                 {{"out/a.jpg", {300, 200}}}},
        ArgvCase{"TifAlias", {"a.png", "-f", "TIF", "-o", "out"}, 0, {{"out/a.tiff", {300, 200}}}},
        ArgvCase{"IconsFitIntoTheirDefaultSize",
                 {"a.png", "-f", "cur", "--single-size", "-o", "out"},
                 0,
                 {{"out/a.cur", {256, 171}}}},
        ArgvCase{"AnySideLength",
                 {"a.png", "-f", "png", "-s", "99999999999x100", "-o", "out"},
                 0,
                 {{"out/a.png", {150, 100}}}},
        ArgvCase{"ATooLargeExactSizeIsOneFailure",
                 {"a.png", "-f", "png", "-s", "99999999999x100", "--stretch", "-o", "out"},
                 1,
                 {},
                 {},
                 "",
                 "too large"},
        ArgvCase{"RecursiveRelative",
                 {"R2/in", "-r", "-o", "R2/out"},
                 0,
                 {{"R2/out/in/a.ico", {}}, {"R2/out/in/sub/b.ico", {}}}},
        ArgvCase{"RecursiveDotDot",
                 {"../R2/in", "-r", "-o", "o2"},
                 0,
                 {{"R2/o2/in/a.ico", {}}, {"R2/o2/in/sub/b.ico", {}}},
                 {},
                 "R2"},
        ArgvCase{"RecursiveDotSlash",
                 {"./R2/in", "-r", "-o", "o3"},
                 0,
                 {{"o3/in/a.ico", {}}, {"o3/in/sub/b.ico", {}}}},
        ArgvCase{"RecursiveDot",
                 {".", "-r", "-o", "../o5"},
                 0,
                 {{"R2/o5/in/a.ico", {}}, {"R2/o5/in/sub/b.ico", {}}},
                 {},
                 "R2/in"},
        ArgvCase{"TrailingSeparatorIsItsOwnParent",
                 {"R2/in/", "-r", "-o", "o4"},
                 0,
                 {{"o4/a.ico", {}}, {"o4/sub/b.ico", {}}}},
        ArgvCase{"CollisionsReportedFirst",
                 {"a.png", "R2/in/a.png", "-f", "png", "-o", "out"},
                 0,
                 {{"out/a.png", {10, 10}}},
                 {},
                 "",
                 "a.png, R2/in/a.png -> a.png"},
        ArgvCase{"AMissingListedSource",
                 {"--files-from", "-"},
                 2,
                 {},
                 "a.png\nnothing.png\n",
                 "",
                 "nothing.png: no such file"},
        ArgvCase{"NulWithoutList", {"a.png", "-0"}, 2, {}},
        ArgvCase{"NoSource", {"--files-from", "-"}, 2, {}, ""},
        ArgvCase{"ZeroJobs", {"a.png", "-j", "0"}, 2, {}}),
    [](const ::testing::TestParamInfo<ArgvCase>& row) { return std::string(row.param.name); });

TEST(Cli, ElapsedTimeKeepsItsPointUnderADecimalCommaLocale) {
    Sandbox box;
    const QString src = box.write("a.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    // Has to be set up before the run, since its environment is handed to the child. If it cannot
    // be set up, the test stops here; under an ordinary locale the check below would pass without
    // proving anything.
    test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.error().toStdString();
    const CliRun run = convert(
        {src, QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-o"), box.file("out")},
        QString(), QByteArray(), comma.environment());
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // Matches "1.2s" but not "1,2s": one or more digits, a point, exactly one digit, then the end
    // of the line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^✅ 完成！成功 1 个，耗时 \\d+\\.\\ds$"))
                    .match(run.last_line())
                    .hasMatch())
        << run.out.toStdString();
}

// --trash: a source that an output lands on goes to the trash; by default it stays.
TEST(Cli, TrashKeepsAReplacedSource) {
    // Both sources in photos/ aim at b.png: b.jpg by changing format, b.png by keeping its own
    // name.
    for (bool trash : {true, false}) {
        Sandbox box;
        const QByteArray original = test::qt_encode(test::gradient_image(40, 30, 255), "PNG");
        box.write("photos/b.png", original);
        box.write("photos/b.jpg", test::qt_encode(test::gradient_image(20, 20, 255), "JPEG"));
        // Moves the home trash into the sandbox, which keeps the test out of the user's real trash
        // and gives it a known place to look: the desktop trash layout stores files in
        // $XDG_DATA_HOME/Trash/files.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), box.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), box.file("data"));
        QStringList arguments{box.file("photos"), QStringLiteral("-f"), QStringLiteral("png")};
        if (trash) arguments << QStringLiteral("--trash");
        const CliRun run = convert(arguments, QString(), QByteArray(), environment);
        // Compared byte for byte, so the trash must hold the original file and not a converted
        // copy. Without --trash nothing may be there, and the missing file is expected to read as
        // empty bytes.
        EXPECT_EQ(test::read_file(box.file("data/Trash/files/b.png")),
                  trash ? original : QByteArray())
            << run.err.toStdString();
        // Without the trash b.jpg's output would replace b.png: it is not written, and counted
        // as failed; b.png is its own output either way.
        EXPECT_EQ(run.exit_code, trash ? 0 : 1) << run.err.toStdString();
        // The size tells the two sources apart: b.png is 40 x 30 and b.jpg 20 x 20.
        EXPECT_EQ(test::qt_decode(test::read_file(box.file("photos/b.png"))).size(), QSize(40, 30));
    }
}

TEST(Cli, OptionsReachTheEngine) {
    Sandbox box;
    const QString src =
        box.write("in/a.png", test::qt_encode(test::gradient_image(100, 50), "PNG"));
    // Not an image on purpose: any write by the converter would change these four bytes.
    box.write("out/a.png", "keep");
    CliRun run = convert({src, QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"),
                          QStringLiteral("PNG"), QStringLiteral("--no-overwrite")});
    // A file left alone because of --no-overwrite is no failure, so the exit code stays 0.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(test::read_file(box.file("out/a.png")), QByteArray("keep"));
    // The same output folder can be used again: this run writes a.bmp, which does not meet the
    // a.png kept above.
    run = convert({src, QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"),
                   QStringLiteral("bmp"), QStringLiteral("-s"), QStringLiteral("64x32"),
                   QStringLiteral("--stretch")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("out/a.bmp"))).size(), QSize(64, 32));
}

TEST(Cli, AFailedFileExitsOneWithTheCountedText) {
    Sandbox box;
    const QString bad = box.write("bad.png", "not an image");
    const CliRun run = convert({bad, QStringLiteral("-f"), QStringLiteral("png")});
    EXPECT_EQ(run.exit_code, 1);
    // The summary keeps its usual opening even when nothing succeeded; the counts and the exit
    // code carry the failure.
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 0 个，失败 1 个，耗时 ")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(bad)) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.file("bad.ico")));
}

TEST(Cli, UsageErrorsExitTwo) {
    Sandbox box;
    const QString src = box.write("a.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    // In turn: no source at all, an unknown format, a quality below and one above the accepted
    // range, a size with zero width, a size that is no number pair, a source that does not exist,
    // and an unknown option.
    for (const QStringList& args :
         {QStringList{}, QStringList{src, "-f", "jpeg2000"}, QStringList{src, "-q", "5"},
          QStringList{src, "-q", "101"}, QStringList{src, "-s", "0x10"},
          QStringList{src, "-s", "big"}, QStringList{box.file("missing.png")},
          QStringList{src, "--bogus"}}) {
        const CliRun run = convert(args);
        EXPECT_EQ(run.exit_code, 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    // Asking for help is no error: it exits 0 and writes to standard output, where the refused
    // calls above must say something on stderr.
    EXPECT_EQ(convert({QStringLiteral("--help")}).exit_code, 0);
    EXPECT_TRUE(
        convert({QStringLiteral("--help")}).out.contains(QStringLiteral("ICO, ICNS, CUR, PNG")));
}

TEST(Cli, AVectorSourceIsDrawnAtTheTargetSize) {
    Sandbox box;
    const QString svg =
        box.write("logo.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"8\">"
                  "<rect width=\"16\" height=\"8\" fill=\"#336699\"/></svg>");
    // 16 x 8 fitted into 256 x 256 grows 16 times, to 256 x 128. With no -o the output lands
    // beside the source, as logo.png.
    CliRun run = convert({svg, QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-s"),
                          QStringLiteral("256x256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("logo.png"))).size(), QSize(256, 128));
    // No -f this time: the default format is ICO, hence logo.ico below.
    run = convert({svg, QStringLiteral("-s"), QStringLiteral("256x256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QImageReader ico(box.file("logo.ico"));
    // Without --sizes or --single-size the icon holds a whole set of sizes, 8 entries here;
    // imageCount() counts the entries in the file.
    EXPECT_EQ(ico.imageCount(), 8);
}

TEST(Cli, IconSizesAreChosenOrAUsageError) {
    Sandbox box;
    const QString src = box.write("a.png", test::qt_encode(test::gradient_image(64, 64), "PNG"));
    const CliRun run = convert({src, QStringLiteral("--sizes"), QStringLiteral("16,24,32,48,256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QImageReader ico(box.file("a.ico"));
    std::vector<int> sides;
    // Reads the entries in the order they are stored, which must be the order asked for. A failed
    // jump ends the loop early, and the shorter list then fails the comparison.
    for (int i = 0; i < ico.imageCount() && ico.jumpToImage(i); ++i)
        sides.push_back(ico.size().width());
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 256}));

    // Refused are a side over ICO's limit of 256, a zero, an empty item, a word, an empty list, a
    // set ICNS does not take though ICO takes both sizes, a format that is no icon, and --sizes
    // together with --single-size, which contradict each other.
    for (const QStringList& args :
         {QStringList{src, "--sizes", "16,300"}, QStringList{src, "--sizes", "0"},
          QStringList{src, "--sizes", "16,,32"}, QStringList{src, "--sizes", "16,big"},
          QStringList{src, "--sizes", ""}, QStringList{src, "-f", "icns", "--sizes", "16,24"},
          QStringList{src, "-f", "png", "--sizes", "16"},
          QStringList{src, "--single-size", "--sizes", "16"}}) {
        const CliRun bad = convert(args);
        EXPECT_EQ(bad.exit_code, 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(bad.err.isEmpty());
    }
}

TEST(Cli, AFolderSourceConvertsEveryImage) {
    Sandbox box;
    box.write("in/a.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    box.write("in/sub/b.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    // Without -r only the folder's direct images are read, and they go straight into the output
    // folder.
    CliRun run = convert({box.file("in"), QStringLiteral("-o"), box.file("out"),
                          QStringLiteral("-f"), QStringLiteral("gif")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file("out/a.gif")));
    // Must be checked before the next run, which writes this very file into the same output
    // folder.
    EXPECT_FALSE(QFileInfo::exists(box.file("out/in/sub/b.gif")));
    // With -r the folder's name and its subfolders are mirrored, so in/sub/b.png becomes
    // out/in/sub/b.gif and the summary counts both images.
    run = convert({box.file("in"), QStringLiteral("-r"), QStringLiteral("-o"), box.file("out"),
                   QStringLiteral("-f"), QStringLiteral("gif")});
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 2 个，耗时 ")))
        << run.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file("out/in/sub/b.gif")));

    box.mkdir("empty");
    // A folder with no images is refused like a missing source, with exit 2 and a sentence saying
    // that none were found, and is not reported as a run that converted zero files.
    run = convert({box.file("empty")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.last_line(), QStringLiteral("文件夹中未找到图片"));
}

}  // namespace
}  // namespace tessavo
