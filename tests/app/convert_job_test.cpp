// The start button's command and the job it runs on a worker thread, seen from the window:
// the guard, the source checks, the default output folder, the busy state, the result box
// and the status line.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include "app/window_fixture.h"
#include "jobs/convert_file.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

// Drives conversions through the window's settings and start button, then reads the recorded
// dialog boxes, the status line, the button and the files written. start() fills in source, output
// folder and format and clicks; other settings, such as folder mode or a size, have to be set
// before it, because the click launches the work. A start refused by the command is judged
// straight after the click, while a job needs wait_for_job() before its box, final status and
// outputs can be read. The last test bypasses the button and passes a settings snapshot to
// convert_file() directly.
class ConvertJob : public WindowTest {
protected:
    // A 64 x 40 PNG at `relative` inside the sandbox.
    QString png(const QString& relative) {
        // Returns the path written, so the result can go straight to start() as the source. The
        // unequal sides let a size check notice swapped width and height.
        return sandbox.write(relative, qt_encode(gradient_image(64, 40), "PNG"));
    }

    // Does not wait: on return a job may still be running, or the command may have stopped with a
    // box and started none. The caller knows which outcome it expects and waits accordingly.
    void start(const QString& src, const QString& out, const QString& format) {
        settings().src_path.set(src);
        settings().out_dir.set(out);
        choose_format(format);
        app->_btn_convert->click();
    }

    // Returns copies, so the result stays usable after dialogs->boxes changes. The title has to
    // match exactly, and no match gives an empty list.
    std::vector<RecordedBox> boxes_titled(const QString& title) const {
        std::vector<RecordedBox> found;
        for (const RecordedBox& box : dialogs->boxes)
            if (box.title == title) found.push_back(box);
        return found;
    }

    // Leaves the status line out because it depends on the outcome: "就绪" after a refused start,
    // the result text or a failure message after a job.
    void expect_idle() {
        EXPECT_FALSE(app->converting);
        EXPECT_EQ(app->_btn_convert->text(), QStringLiteral("开始转换"));
        EXPECT_TRUE(app->_btn_convert->isEnabled());
    }

    Sandbox sandbox;
};

// The pattern may match anywhere in the text, so only one written with ^ and $ settles the whole
// message; "成功 2 个，耗时" checks just a part. The patterns contain Chinese, hence the UTF-8 decoding.
bool matches(const QString& text, const char* pattern) {
    return QRegularExpression(QString::fromUtf8(pattern)).match(text).hasMatch();
}

TEST_F(ConvertJob, ConvertsARealFileAndReportsIt) {
    const QString src = png(QStringLiteral("in/photo.png"));
    // Neither "out" nor "deeper" exists yet, so the command has two levels to create.
    const QString out = sandbox.file(QStringLiteral("out/deeper"));
    start(src, out, QStringLiteral("JPG"));

    // Busy until the finishing step runs on the window thread.
    EXPECT_TRUE(app->converting);
    // These checks cannot race with the job: the test itself occupies the window thread, so the
    // finishing step must wait until control returns to the event loop.
    EXPECT_EQ(app->_btn_convert->text(), QStringLiteral("转换中..."));
    EXPECT_FALSE(app->_btn_convert->isEnabled());
    EXPECT_EQ(app->_status->text(), QStringLiteral("转换中..."));
    EXPECT_TRUE(QFileInfo(out).isDir());  // created, with its parent, before the job

    ASSERT_TRUE(wait_for_job());
    expect_idle();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    const RecordedBox& box = dialogs->boxes[0];
    EXPECT_EQ(box.kind, QStringLiteral("information"));
    EXPECT_EQ(box.title, QStringLiteral("转换结果"));
    // Anchored at both ends, the pattern also demands that no failure count appears when nothing
    // failed. The time has exactly one decimal, so "0.4s" matches and "0.42s" does not.
    EXPECT_TRUE(matches(box.text, "^✅ 完成！成功 1 个，耗时 \\d+\\.\\ds$")) << qPrintable(box.text);
    EXPECT_EQ(box.button_text, QStringLiteral("转换中..."));  // the finishing step comes last
    EXPECT_EQ(app->_status->text(), box.text);

    // The chosen format "JPG" gives the extension .jpg, while Qt's reader names the same format
    // "jpeg".
    QImageReader reader(out + QStringLiteral("/photo.jpg"));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.read().size(), QSize(64, 40));
}

TEST_F(ConvertJob, CountsAFailedFileInTheResult) {
    // Nothing was written under this name, so reading the source fails. That is a failure of one
    // file, and the job still ends with its ordinary result box.
    start(sandbox.file(QStringLiteral("missing.png")), sandbox.path(), QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_job());
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    // Both counts appear once something failed, even though the success count is 0.
    EXPECT_TRUE(matches(results[0].text, "^✅ 完成！成功 0 个，失败 1 个，耗时 \\d+\\.\\ds$"))
        << qPrintable(results[0].text);
    EXPECT_EQ(app->_status->text(), results[0].text);
    expect_idle();
}

TEST_F(ConvertJob, UnreadableSizeFailsTheFile) {
    const QString src = png(QStringLiteral("a.png"));
    // set_text() puts raw text in the field, which lets the setting hold something that is no
    // number when the job reads it.
    settings().resize_w.set_text(QStringLiteral("wide"));
    start(src, sandbox.file(QStringLiteral("out")), QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_job());
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(matches(results[0].text, "成功 0 个，失败 1 个")) << qPrintable(results[0].text);
    // A file counted as failed must leave no output behind under its name.
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("out/a.png"))));
}

TEST_F(ConvertJob, PressingStartTwiceRunsOneJob) {
    const QString src = png(QStringLiteral("a.png"));
    start(src, sandbox.file(QStringLiteral("out")), QStringLiteral("BMP"));
    // Calling the command directly gets past the disabled button, so the command itself has to
    // refuse. The click() after it covers the button, since Qt ignores click() on a disabled one.
    app->_start_convert();  // a second press before the first job reported back
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    QTest::qWait(50);  // room for a second job's posts, were there one
    EXPECT_EQ(boxes_titled(QStringLiteral("转换结果")).size(), 1u);
    // The total is checked as well as the result boxes: the refused presses must not raise a box
    // of any other kind either.
    EXPECT_EQ(dialogs->boxes.size(), 1u);
}

// Combines the fixture with gtest's parameter interface, so a TEST_P body can use start() and
// GetParam() together.
class BlankSource : public ConvertJob, public ::testing::WithParamInterface<const char*> {};

// There is no wait_for_job() here: the warning is already recorded when the click returns, and no
// job follows.
TEST_P(BlankSource, WarnsAndStartsNothing) {
    start(QString::fromUtf8(GetParam()), QString(), QStringLiteral("PNG"));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("请选择源文件或文件夹"));
    expect_idle();
    EXPECT_EQ(app->_status->text(), QStringLiteral("就绪"));
    // The refusal comes before any default output folder is filled in.
    EXPECT_TRUE(settings().out_dir.get().isEmpty());
}

// Each string makes a test of its own. Tabs and newlines count as blank just as spaces and the
// empty string do.
INSTANTIATE_TEST_SUITE_P(Sources, BlankSource, ::testing::Values("", "   ", " \t\n "));

TEST_F(ConvertJob, SingleModeDefaultsToTheSourceFolder) {
    const QString src = png(QStringLiteral("pics/a.png"));
    // The blanks around the source are dropped before it is used, and an output folder of three
    // spaces counts as none given. The folder of pics/a.png, that is pics, takes its place.
    start(QStringLiteral("  ") + src + QStringLiteral(" "), QStringLiteral("   "),
          QStringLiteral("ICO"));
    const QString folder = sandbox.file(QStringLiteral("pics"));
    // Read before waiting: the default is stored in the setting during the click, and the entry
    // already shows it.
    EXPECT_EQ(settings().out_dir.get(), folder);
    EXPECT_EQ(find<QLineEdit>("out_entry")->text(), folder);
    ASSERT_TRUE(wait_for_job());
    EXPECT_TRUE(QImageReader(folder + QStringLiteral("/a.ico")).canRead());
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(matches(results[0].text, "成功 1 个，耗时")) << qPrintable(results[0].text);
}

TEST_F(ConvertJob, FolderModeDefaultsToTheSourceFolderItself) {
    png(QStringLiteral("pics/a.png"));
    png(QStringLiteral("pics/b.png"));
    settings().batch_mode.set(true);
    const QString folder = sandbox.file(QStringLiteral("pics"));
    start(folder, QString(), QStringLiteral("GIF"));
    // The folder itself is the default, not its parent: single mode turns pics/a.png into pics,
    // and folder mode turns pics into pics as well.
    EXPECT_EQ(settings().out_dir.get(), folder);
    ASSERT_TRUE(wait_for_job());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a.gif")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/b.gif")));
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(matches(results[0].text, "成功 2 个，耗时")) << qPrintable(results[0].text);
}

// With subfolders and no output folder, every output lands beside its source: the job
// writes into the source folder itself, so nothing is mirrored into pics/pics.
TEST_F(ConvertJob, FolderModeWithSubfoldersWritesBesideTheSources) {
    png(QStringLiteral("pics/a.png"));
    png(QStringLiteral("pics/sub/b.png"));
    png(QStringLiteral("pics/sub/deeper/c.png"));
    settings().batch_mode.set(true);
    settings().include_subdirs.set(true);
    const QString folder = sandbox.file(QStringLiteral("pics"));
    start(folder, QString(), QStringLiteral("BMP"));
    EXPECT_EQ(find<QLineEdit>("out_entry")->text(), folder);
    ASSERT_TRUE(wait_for_job());
    // Each output keeps the depth of its source, so pics/sub/deeper/c.png gives
    // pics/sub/deeper/c.bmp. Reading the size also shows that the file is a real image and not
    // just a name.
    for (const char* output : {"pics/a.bmp", "pics/sub/b.bmp", "pics/sub/deeper/c.bmp"})
        EXPECT_EQ(QImageReader(sandbox.file(QLatin1String(output))).size(), QSize(64, 40))
            << output;
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("pics/pics"))));
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(matches(results[0].text, "^✅ 完成！成功 3 个，耗时 \\d+\\.\\ds$"))
        << qPrintable(results[0].text);
    EXPECT_EQ(app->_status->text(), results[0].text);
    expect_idle();
}

// Given an output folder, the source folder's own name is the first level under it.
TEST_F(ConvertJob, FolderModeMirrorsSubfoldersUnderTheOutputFolder) {
    png(QStringLiteral("pics/a.png"));
    png(QStringLiteral("pics/sub/b.png"));
    // A file that is no image is passed over: the result below counts 2 successes and mentions no
    // failure.
    sandbox.write(QStringLiteral("pics/sub/notes.txt"), "x");
    settings().batch_mode.set(true);
    settings().include_subdirs.set(true);
    start(sandbox.file(QStringLiteral("pics")), sandbox.file(QStringLiteral("out")),
          QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_job());
    // The path below the source folder is kept after the folder's name: pics/sub/b.png becomes
    // out/pics/sub/b.png.
    EXPECT_TRUE(QFileInfo::exists(sandbox.file(QStringLiteral("out/pics/a.png"))));
    EXPECT_TRUE(QFileInfo::exists(sandbox.file(QStringLiteral("out/pics/sub/b.png"))));
    const auto results = boxes_titled(QStringLiteral("转换结果"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(matches(results[0].text, "成功 2 个，耗时")) << qPrintable(results[0].text);
}

// Mended: the command used to end silently when the output folder could not be made.
TEST_F(ConvertJob, OutputFolderThatCannotBeMadeIsShown) {
    // An ordinary file standing where a folder is needed: file.txt/out cannot be created, because
    // its parent is not a directory.
    const QString blocker = sandbox.write(QStringLiteral("file.txt"), "x");
    struct Case {
        QString src, out, reason;
    };
    const Case cases[] = {
        {QStringLiteral("a.png"), QString(), QStringLiteral("a.png")},  // bare name: no folder
        {png(QStringLiteral("a.png")), blocker + QStringLiteral("/out"),
         QStringLiteral("：不是目录")},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the single box counted next belongs to this case alone.
        dialogs->boxes.clear();
        start(c.src, c.out, QStringLiteral("PNG"));
        ASSERT_EQ(dialogs->boxes.size(), 1u) << qPrintable(c.src);
        EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("error"));
        EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("转换失败"));
        EXPECT_TRUE(dialogs->boxes[0].text.contains(c.reason))
            << qPrintable(dialogs->boxes[0].text);
        expect_idle();
        // The command stops before a job starts, so the status never turned busy and there is
        // nothing to wait for.
        EXPECT_EQ(app->_status->text(), QStringLiteral("就绪"));
    }
}

// Mended: the status line used to keep saying "转换中..." after these two outcomes.
TEST_F(ConvertJob, FolderWithoutImagesClearsTheBusyStatus) {
    settings().batch_mode.set(true);
    sandbox.write(QStringLiteral("empty/notes.txt"), "x");
    start(sandbox.file(QStringLiteral("empty")), QString(), QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_job());
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("提示"));
    // With no files there are no counts to give, so this hint replaces the result box, and the
    // status line repeats its text.
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("文件夹中未找到图片"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("文件夹中未找到图片"));
    expect_idle();
}

TEST_F(ConvertJob, FailureOutsideTheFilesClearsTheBusyStatus) {
    settings().batch_mode.set(true);
    const QString not_a_folder = png(QStringLiteral("a.png"));  // a flat scan of a file fails
    start(not_a_folder, sandbox.path(), QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_job());
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("转换失败"));
    EXPECT_FALSE(dialogs->boxes[0].text.isEmpty());
    // The status line gets only the short title, while the reason stays in the box.
    EXPECT_EQ(app->_status->text(), QStringLiteral("转换失败"));
    expect_idle();
}

// What a job reads of the window's settings: a file converts with them, and a size field
// holding no number fails the file rather than the job.
TEST_F(ConvertJob, TheSettingsSnapshotConvertsOrCountsAFailure) {
    const QString src = png(QStringLiteral("a.png"));
    // Runs in the calling thread without the window's job. The snapshot is taken anew at each
    // call, so the height changed further down reaches only the last conversion.
    const auto convert = [&](const QString& source, const QString& folder) {
        return convert_file(source, folder, QStringLiteral("XPM"), settings().snapshot());
    };
    EXPECT_TRUE(convert(src, sandbox.file(QStringLiteral("one"))).ok);
    EXPECT_TRUE(QFileInfo::exists(sandbox.file(QStringLiteral("one/a.xpm"))));
    EXPECT_FALSE(convert(sandbox.file(QStringLiteral("none.png")), sandbox.path()).ok);
    settings().resize_h.set_text(QStringLiteral("tall"));
    const FileOutcome tall = convert(src, sandbox.file(QStringLiteral("two")));
    EXPECT_FALSE(tall.ok);
    // The error has to quote the text that could not be read, so the user can tell which entry to
    // correct.
    EXPECT_TRUE(tall.error.english().contains(QStringLiteral("tall")))
        << tall.error.english().toStdString();
}

}  // namespace
}  // namespace tessavo::test
