// What the converter does to the user's files and folders, run as a user would: sources an
// output would land on, an output folder inside the source, names in other encodings, an
// output named as a file, a folder it cannot write, and Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

using test::CliRun;
using test::finish;

CliRun convert(const QStringList& arguments, const QString& directory = QString()) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral(TESSAVO_CONVERT), arguments);
    return finish(process);
}

// The converter run by the shell, so that `script`'s arguments reach it as bytes: QProcess
// would pass them through Qt's lossy conversion of file names. "$C" is the converter.
CliRun convert_in_shell(const QString& script, const QString& directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("C"), QStringLiteral(TESSAVO_CONVERT));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return finish(process);
}

// The names in `folder` as the file system has them, bytes and all.
std::set<std::string> raw_names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Qt's folder removal cannot name files whose names are not UTF-8: they go first.
struct RemoveAll {
    const Sandbox& box;
    ~RemoveAll() { std::filesystem::remove_all(box.path().toStdString()); }
};

const QImage RED = test::solid_image(30, 20, QColor(220, 20, 20));
const QImage BLUE = test::solid_image(24, 24, QColor(20, 20, 220));

QImage decoded(const QByteArray& bytes) {
    return test::qt_decode(bytes).convertToFormat(QImage::Format_ARGB32);
}

// b.jpg's output would be b.png, another source of the job: without a trash it is not
// written, and b.png converts from itself.
TEST(CliFiles, AnOutputNeverReplacesAnotherSourceWithoutTheTrash) {
    Sandbox box;
    box.write("photos/b.jpg", test::qt_encode(RED, "JPEG", 95));
    const QString b_png = box.write("photos/b.png", test::qt_encode(BLUE, "PNG"));
    const CliRun run = convert({box.file("photos"), "-f", "png", "-j", "2"});
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 1 个，失败 1 个，")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(box.file("photos/b.jpg") +
                                 QStringLiteral(": its output would replace ") + b_png +
                                 QStringLiteral(", another source of this job; use --trash or -o")))
        << run.err.toStdString();
    EXPECT_EQ(test::max_channel_difference(decoded(test::read_file(b_png)), BLUE), 0);
}

// A source converted onto its own name is replaced, as asked; said once, before converting.
TEST(CliFiles, SourcesReplacedInPlaceAreCountedFirst) {
    Sandbox box;
    for (const char* name : {"in/a.png", "in/b.png", "in/c.gif"})
        box.write(name, test::qt_encode(test::gradient_image(12, 10), "PNG"));
    CliRun run = convert({box.file("in"), "-f", "png"});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    const QString said = QStringLiteral(
        "tessavo-convert: 2 source files are converted onto their own names and will be "
        "replaced\n");
    EXPECT_TRUE(run.err.startsWith(said)) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("will be replaced")), 1);
    // Not with --no-overwrite, nor when the outputs go elsewhere.
    for (const QStringList& more : {QStringList{"--no-overwrite"}, QStringList{"-o", "out"}}) {
        run = convert(QStringList{box.file("in"), "-f", "png"} + more, box.path());
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("will be replaced"))) << run.err.toStdString();
    }
}

// -r pics/ -o pics/web, run again: the outputs of the first run are not read as sources,
// and nothing nests a level deeper, whether they are replaced or left alone.
TEST(CliFiles, AnOutputFolderInsideARecursiveSourceIsNeverReadBack) {
    for (const char* overwrite : {"", "--no-overwrite"}) {
        Sandbox box;
        for (const char* name : {"pics/a.png", "pics/b.png", "pics/sub/c.png"})
            box.write(name, test::qt_encode(test::gradient_image(12, 10), "PNG"));
        QStringList arguments{"-r", "pics/", "-o", "pics/web", "-f", "webp"};
        if (*overwrite) arguments << QLatin1String(overwrite);
        for (int round = 0; round < 2; ++round) {
            const CliRun run = convert(arguments, box.path());
            EXPECT_EQ(run.exit_code, 0) << overwrite << round << run.err.toStdString();
            EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 3 个，耗时 ")))
                << overwrite << round << run.out.toStdString();
        }
        EXPECT_EQ(QDir(box.file("pics/web")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"a.webp", "b.webp", "sub"}))
            << overwrite;
        EXPECT_EQ(QDir(box.file("pics/web/sub")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"c.webp"})
            << overwrite;
    }
}

// "你好" in GBK, which is not UTF-8; the folder "啊" in GBK.
constexpr char GBK_NAME[] = "\xC4\xE3\xBA\xC3";
constexpr char GBK_FOLDER[] = "\xB0\xA1";
const char* const GBK_SHELL = R"($(printf '\304\343\272\303'))";
const char* const GBK_FOLDER_SHELL = R"($(printf '\260\241'))";

// Named on the command line, listed in --files-from, or found by a folder scan, in a folder
// whose own name is not UTF-8 either: the output keeps the source's name bytes, and the
// messages show them escaped.
TEST(CliFiles, NamesInAnyEncodingConvert) {
    struct Case {
        const char* name;
        QString script;
        const char* output_folder;  // relative, holding the output; "gbk" for the GBK name
        const char* extension = "png";
        QSize size = {30, 20};
    };
    const QString name = QString::fromLatin1(GBK_SHELL);
    const QString folder = QString::fromLatin1(GBK_FOLDER_SHELL);
    const Case cases[] = {
        {"Named", QStringLiteral("exec \"$C\" \"%1/%2.png\" -f bmp").arg(folder, name), "gbk"},
        {"Listed",
         QStringLiteral("printf '%s\\n' \"%1/%2.png\" | exec \"$C\" --files-from - -f bmp -o out")
             .arg(folder, name),
         "out"},
        {"FoundInAFolder", QStringLiteral("exec \"$C\" \"%1\" -f bmp").arg(folder), "gbk"},
        {"FoundRecursively", QStringLiteral("exec \"$C\" -r \"%1\" -f bmp -o out").arg(folder),
         "out/gbk"},
        // Drawn at the target size, as the name's extension decides (decoded, it would keep
        // its own size).
        {"AVectorSource",
         QStringLiteral("exec \"$C\" \"%1/%2.svg\" -f bmp -s 60x40").arg(folder, name),
         "gbk",
         "svg",
         {60, 40}},
    };
    for (const Case& c : cases) {
        Sandbox box;
        const RemoveAll cleanup{box};
        const QByteArray folder_bytes = QFile::encodeName(box.path()) + '/' + GBK_FOLDER;
        ASSERT_EQ(::mkdir(folder_bytes.constData(), 0755), 0);
        {
            QFile source;
            const QByteArray path = folder_bytes + '/' + GBK_NAME + '.' + c.extension;
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(source.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
            source.write(*c.extension == 's'
                             ? QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" "
                                          "height=\"20\"><rect width=\"30\" height=\"20\" "
                                          "fill=\"#dc1414\"/></svg>")
                             : test::qt_encode(RED, "PNG"));
        }
        // "gbk": the source's own folder; "out/gbk": that name mirrored under out.
        const std::string output_folder = (QFile::encodeName(box.path()) + '/' +
                                           QByteArray(c.output_folder).replace("gbk", GBK_FOLDER))
                                              .toStdString();
        const CliRun run = convert_in_shell(c.script, box.path());
        EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.err.toStdString();
        const std::string escaped_source = std::string(R"(\xC4\xE3\xBA\xC3.)") + c.extension;
        EXPECT_TRUE(run.err.toStdString().find(escaped_source) != std::string::npos)
            << c.name << "\n"
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral(R"(\xC4\xE3\xBA\xC3.bmp)")))
            << c.name << "\n"
            << run.err.toStdString();
        const std::string webp = std::string(GBK_NAME) + ".bmp";
        ASSERT_TRUE(raw_names(output_folder).count(webp)) << c.name << "\n"
                                                          << run.err.toStdString();
        QFile written;
        const int fd = ::open((output_folder + '/' + webp).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(written.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        const QByteArray bytes = written.readAll();
        EXPECT_TRUE(bytes.startsWith("BM")) << c.name;
        EXPECT_EQ(test::max_channel_difference(
                      decoded(bytes),
                      test::solid_image(c.size.width(), c.size.height(), RED.pixelColor(0, 0))),
                  0)
            << c.name;
    }
}

// -o NAME.EXT with one source file is that file, in the format its extension names; a
// folder of that name, several sources or a folder source keep -o a folder.
TEST(CliFiles, AnOutputNamedAsAFileIsThatFile) {
    const QSize own(30, 20), icon;  // an icon is only checked for its magic
    struct Case {
        const char* name;
        QStringList arguments;
        int exit_code;
        const char* written = nullptr;  // relative
        QByteArray magic = {};          // its first bytes (a WebP's after "RIFF" and a length)
        QSize size = {};
    };
    const QByteArray ico("\0\0\1\0", 4);
    const Case cases[] = {
        {"WebP", {"a.png", "-o", "out.webp"}, 0, "out.webp", "WEBP", own},
        {"FromAnotherFolder", {"in/c.png", "-o", "out.webp"}, 0, "out.webp", "WEBP", own},
        {"JpegSpelling", {"a.png", "-o", "new/out.JPEG"}, 0, "new/out.JPEG", "\xFF\xD8\xFF", own},
        {"AgreeingFormat", {"a.png", "-o", "out.png", "-f", "PNG"}, 0, "out.png", "\x89PNG", own},
        {"DisagreeingFormat", {"a.png", "-o", "out.png", "-f", "webp"}, 2},
        {"AnExistingFolder", {"a.png", "-o", "folder.webp"}, 0, "folder.webp/a.ico", ico, icon},
        {"NoFormatsExtension", {"a.png", "-o", "out.txt"}, 0, "out.txt/a.ico", ico, icon},
        {"SeveralSources", {"a.png", "b.png", "-o", "two.webp"}, 0, "two.webp/b.ico", ico, icon},
        {"AFolderSource", {"in", "-o", "in.webp"}, 0, "in.webp/c.ico", ico, icon},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.write("a.png", test::qt_encode(test::gradient_image(30, 20), "PNG"));
        box.write("b.png", test::qt_encode(test::gradient_image(30, 20), "PNG"));
        box.write("in/c.png", test::qt_encode(test::gradient_image(30, 20), "PNG"));
        box.mkdir("folder.webp");
        const CliRun run = convert(c.arguments, box.path());
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.err.toStdString();
        if (!c.written) {
            EXPECT_EQ(QDir(box.path()).entryList(QDir::Files), (QStringList{"a.png", "b.png"}))
                << c.name;
            continue;
        }
        const QByteArray bytes = test::read_file(box.file(QLatin1String(c.written)));
        EXPECT_EQ(c.magic == "WEBP" ? bytes.mid(8, 4) : bytes.left(c.magic.size()), c.magic)
            << c.name;
        if (c.size.isValid()) {
            EXPECT_EQ(test::qt_decode(bytes).size(), c.size) << c.name;
        }
    }
}

// "tessavo-convert a.png b.webp": the second argument is no source; said, with the way to
// name an output.
TEST(CliFiles, AMissingTargetNamedAsASourceIsExplained) {
    Sandbox box;
    box.write("a.png", test::qt_encode(test::gradient_image(30, 20), "PNG"));
    const CliRun run = convert({"a.png", "b.webp"}, box.path());
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.startsWith(
        QStringLiteral("tessavo-convert: b.webp: no such file or folder (to write into this "
                       "file, use -o b.webp; to choose the format, -f webp)\n")))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.file("a.ico")));
}

// An output folder that exists but takes no file (/proc, which root cannot write either)
// fails at once, with one message, before anything is decoded.
TEST(CliFiles, AnUnwritableOutputFolderFailsBeforeDecoding) {
    Sandbox box;
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png"})
        box.write(name, test::qt_encode(test::gradient_image(12, 10), "PNG"));
    const CliRun run = convert({box.file("in"), "-o", "/proc", "-f", "png"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(
        run.err.startsWith(QStringLiteral("tessavo-convert: Cannot write into the output folder "
                                          "\"/proc\": ")))
        << run.err.toStdString();
}

// A filter whose work grows with the canvas keeps its helper busy for many seconds.
QByteArray slow_svg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">"
           "<filter id=\"f\"><feMorphology radius=\"1000\"/></filter>"
           "<rect width=\"2000\" height=\"2000\" filter=\"url(#f)\"/></svg>";
}

// Ctrl-C while a file decodes: that file is "interrupted" (not a crash of the decoder), the
// summary counts what finished, and the exit code is 130. In a terminal the signal reaches
// the whole process group, the decode helpers with it; `kill` may reach the converter alone.
TEST(CliFiles, CtrlCReportsTheFileInProgressAsInterrupted) {
    for (bool whole_group : {true, false}) {
        Sandbox box;
        box.write("in/a.png", test::qt_encode(test::gradient_image(12, 10), "PNG"));
        box.write("in/b.png", test::qt_encode(test::gradient_image(12, 10), "PNG"));
        const QString slow = box.write("in/z.svg", slow_svg());
        QProcess process;
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(
            QStringLiteral(TESSAVO_CONVERT),
            {box.file("in"), "-f", "png", "-o", box.file("out"), "-j", "1", "-s", "8000x8000"});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray err;
        QElapsedTimer waited;
        waited.start();
        while (err.count("->") < 2 && waited.elapsed() < 60000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_EQ(err.count("->"), 2) << err.toStdString();
        QThread::msleep(500);  // z.svg is being drawn
        const pid_t pid = pid_t(process.processId());
        ::kill(whole_group ? -pid : pid, SIGINT);
        ASSERT_TRUE(process.waitForFinished(20000)) << "Ctrl-C did not end the conversion";
        err += process.readAllStandardError();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << whole_group;
        EXPECT_EQ(process.exitCode(), 130) << whole_group;
        EXPECT_TRUE(QString::fromUtf8(err).endsWith(slow + QStringLiteral(": interrupted\n")))
            << whole_group << err.toStdString();
        EXPECT_FALSE(err.contains("crashed")) << err.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("✅ 完成！成功 2 个，耗时 ")))
            << out.toStdString();
        EXPECT_EQ(QDir(box.file("out")).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"a.png", "b.png"}));
    }
}

}  // namespace
}  // namespace tessavo
