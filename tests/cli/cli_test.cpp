#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QProcess>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

struct CliRun {
    int exit_code = -1;
    QString out, err;
    QString last_line() const { return out.trimmed().split(u'\n').last(); }
};

CliRun convert(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(TESSAVO_CONVERT), arguments);
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(Cli, ConvertsAFileFittedIntoTheSize) {
    Sandbox box;
    const QString photo = box.write("photo.jpg", test::qt_encode(test::gradient_image(1600, 900, 255), "JPEG"));
    const CliRun run = convert({photo, QStringLiteral("-f"), QStringLiteral("webp"), QStringLiteral("-s"), QStringLiteral("1024x1024")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 1 个，耗时 "))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("photo.jpg -> "))) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("photo.webp"))).size(), QSize(1024, 576));
}

TEST(Cli, OptionsReachTheEngine) {
    Sandbox box;
    const QString src = box.write("in/a.png", test::qt_encode(test::gradient_image(100, 50), "PNG"));
    box.write("out/a.png", "keep");
    CliRun run = convert({src, QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"), QStringLiteral("PNG"),
                       QStringLiteral("--no-overwrite")});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(test::read_file(box.file("out/a.png")), QByteArray("keep"));
    run = convert({src, QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"), QStringLiteral("bmp"),
                   QStringLiteral("-s"), QStringLiteral("64x32"), QStringLiteral("--stretch")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("out/a.bmp"))).size(), QSize(64, 32));
}

TEST(Cli, AFailedFileExitsOneWithTheCountedText) {
    Sandbox box;
    const QString bad = box.write("bad.png", "not an image");
    const CliRun run = convert({bad, QStringLiteral("-f"), QStringLiteral("png")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 0 个，失败 1 个，耗时 "))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(bad)) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(box.file("bad.ico")));
}

TEST(Cli, UsageErrorsExitTwo) {
    Sandbox box;
    const QString src = box.write("a.png", test::qt_encode(test::gradient_image(10, 10), "PNG"));
    for (const QStringList& args : {QStringList{}, QStringList{src, "-f", "jpeg2000"}, QStringList{src, "-q", "5"},
                                    QStringList{src, "-q", "101"}, QStringList{src, "-s", "0x10"},
                                    QStringList{src, "-s", "big"}, QStringList{box.file("missing.png")},
                                    QStringList{src, "--bogus"}}) {
        const CliRun run = convert(args);
        EXPECT_EQ(run.exit_code, 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    EXPECT_EQ(convert({QStringLiteral("--help")}).exit_code, 0);
    EXPECT_TRUE(convert({QStringLiteral("--help")}).out.contains(QStringLiteral("ICO, ICNS, CUR, PNG")));
}

TEST(Cli, AVectorSourceIsDrawnAtTheTargetSize) {
    Sandbox box;
    const QString svg = box.write("logo.svg",
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"8\">"
                                  "<rect width=\"16\" height=\"8\" fill=\"#336699\"/></svg>");
    CliRun run = convert({svg, QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-s"), QStringLiteral("256x256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("logo.png"))).size(), QSize(256, 128));
    run = convert({svg, QStringLiteral("-s"), QStringLiteral("256x256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QImageReader ico(box.file("logo.ico"));
    EXPECT_EQ(ico.imageCount(), 8);
}

TEST(Cli, IconSizesAreChosenOrAUsageError) {
    Sandbox box;
    const QString src = box.write("a.png", test::qt_encode(test::gradient_image(64, 64), "PNG"));
    const CliRun run = convert({src, QStringLiteral("--sizes"), QStringLiteral("16,24,32,48,256")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QImageReader ico(box.file("a.ico"));
    std::vector<int> sides;
    for (int i = 0; i < ico.imageCount() && ico.jumpToImage(i); ++i) sides.push_back(ico.size().width());
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 256}));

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
    CliRun run = convert({box.file("in"), QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"), QStringLiteral("gif")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file("out/a.gif")));
    EXPECT_FALSE(QFileInfo::exists(box.file("out/in/sub/b.gif")));
    run = convert({box.file("in"), QStringLiteral("-r"), QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"), QStringLiteral("gif")});
    EXPECT_TRUE(run.last_line().startsWith(QStringLiteral("✅ 完成！成功 2 个，耗时 "))) << run.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file("out/in/sub/b.gif")));

    box.mkdir("empty");
    run = convert({box.file("empty")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.last_line(), QStringLiteral("文件夹中未找到图片"));
}

}  // namespace
}  // namespace tessavo
