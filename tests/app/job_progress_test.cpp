// A running folder job seen from the window: progress in the status line and the bar, the
// cancel button, the details of the result box and the hint about sources sharing an output.
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSemaphore>

#include "app/job_report.h"
#include "app/window_fixture.h"
#include "engine/formats.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

// Holds the worker after each file until the test lets it go on, so that the window can be
// looked at between two files.
struct Gate {
    QSemaphore reached;
    QSemaphore resume;
};

class JobProgress : public WindowTest {
protected:
    JobProgress() {
        app->job_workers = 1;  // files one after the other, in scan order
        app->after_file_for_tests = [gate = gate](int) {
            gate->reached.release();
            gate->resume.acquire();
        };
    }

    ~JobProgress() override {
        // A test that failed half-way must not leave the worker waiting.
        gate->resume.release(1000);
    }

    QString png(const QString& relative) {
        return sandbox.write(relative, qt_encode(gradient_image(40, 30), "PNG"));
    }

    void start_folder(const QString& folder, const QString& format) {
        settings().batch_mode.set(true);
        settings().src_path.set(folder);
        settings().out_dir.set(sandbox.file(QStringLiteral("out")));
        choose_format(format);
        app->_btn_convert->click();
    }

    // Runs the window's event loop until the worker has finished its next file and the
    // window has caught up with what the job posted before it.
    void wait_for_file(const QString& status) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return gate->reached.tryAcquire(); }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->_status->text() == status; }, 5000))
            << "status: " << qPrintable(app->_status->text()) << "\nwanted: " << qPrintable(status);
    }

    void go_on() { gate->resume.release(); }

    const RecordedBox* result_box() const {
        for (const RecordedBox& box : dialogs->boxes)
            if (box.title == QStringLiteral("转换结果")) return &box;
        return nullptr;
    }

    // Holds the worker just before each file instead of after it.
    void gate_before_each_file() {
        app->after_file_for_tests = nullptr;
        app->before_file_for_tests = [gate = gate](int) {
            gate->reached.release();
            gate->resume.acquire();
        };
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    Sandbox sandbox;
};

bool matches(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern).match(text).hasMatch();
}

// Nothing below the format rows moves when the format changes or a job starts, so a
// click aimed at "开始转换" lands on it.
TEST_F(JobProgress, StartButtonStaysPutAcrossFormatsAndJobs) {
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const auto place = [this] {
        QApplication::processEvents();
        return QRect(app->_btn_convert->mapTo(&root, QPoint(0, 0)), app->_btn_convert->size());
    };
    const QRect first = place();
    for (const OutputFormat& format : OUTPUT_FORMATS) {
        choose_format(format.qname());
        EXPECT_EQ(place(), first) << format.name;
    }
    png(QStringLiteral("pics/a.png"));
    gate_before_each_file();
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("JPG"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate->reached.tryAcquire(); }, 30000));
    EXPECT_TRUE(find<QPushButton>("cancel_button")->isVisible());
    EXPECT_EQ(place(), first);
    go_on();
}

TEST_F(JobProgress, StatusLineAndBarFollowEveryFile) {
    for (const char* name : {"pics/a.png", "pics/b.png", "pics/c.png"}) png(QLatin1String(name));
    gate_before_each_file();
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("BMP"));
    auto* bar = find<QProgressBar>("progress_bar");
    auto* cancel = find<QPushButton>("cancel_button");
    EXPECT_TRUE(bar->isVisibleTo(&root));
    EXPECT_TRUE(cancel->isVisibleTo(&root));
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_TRUE(cancel->isEnabled());

    // Each file is named while it is converted, with the count of those done before it.
    int done = 0;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        wait_for_file(QStringLiteral("转换中... %1/3 %2").arg(done).arg(QLatin1String(name)));
        EXPECT_EQ(bar->maximum(), 3);
        EXPECT_EQ(bar->value(), done);
        EXPECT_EQ(bar->text(), QStringLiteral("%1/3").arg(done));
        EXPECT_FALSE(app->_btn_convert->isEnabled());
        go_on();
        ++done;
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !app->converting || app->_status->text() == QStringLiteral("转换中... 3/3"); },
        5000));
    ASSERT_TRUE(wait_for_job());

    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(matches(box->text, QStringLiteral("^✅ 完成！成功 3 个，耗时 \\d+\\.\\ds$")))
        << qPrintable(box->text);
    EXPECT_TRUE(box->details.isEmpty()) << qPrintable(box->details);
    EXPECT_EQ(app->_status->text(), box->text);
    EXPECT_FALSE(bar->isVisibleTo(&root));
    EXPECT_FALSE(cancel->isVisibleTo(&root));
}

struct CancelCase {
    const char* name;
    int cancel_after;  // files done when "取消" is pressed
    const char* result;
    std::vector<const char*> written;
    std::vector<const char*> not_written;
};

class CancelJob : public JobProgress, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelJob, StopsAfterTheFileInProgress) {
    const CancelCase& c = GetParam();
    for (const char* name : {"pics/a.png", "pics/b.png", "pics/c.png"}) png(QLatin1String(name));
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("PNG"));
    auto* cancel = find<QPushButton>("cancel_button");
    for (int done = 1; done <= c.cancel_after; ++done) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return gate->reached.tryAcquire(); }, 30000));
        if (done < c.cancel_after) go_on();
    }
    cancel->click();
    EXPECT_EQ(cancel->text(), QStringLiteral("取消中..."));
    EXPECT_FALSE(cancel->isEnabled());
    go_on();
    ASSERT_TRUE(wait_for_job());

    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(matches(box->text, QString::fromUtf8(c.result))) << qPrintable(box->text);
    EXPECT_EQ(app->_status->text(), box->text);
    for (const char* name : c.written)
        EXPECT_TRUE(QFileInfo::exists(sandbox.file(QStringLiteral("out/") + QLatin1String(name))))
            << name;
    for (const char* name : c.not_written)
        EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("out/") + QLatin1String(name))))
            << name;
    EXPECT_FALSE(cancel->isVisibleTo(&root));
    EXPECT_TRUE(app->_btn_convert->isEnabled());

    // The next job runs to its end again.
    app->after_file_for_tests = nullptr;
    dialogs->boxes.clear();
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    ASSERT_NE(result_box(), nullptr);
    EXPECT_TRUE(matches(result_box()->text, QStringLiteral("^✅ 完成！成功 3 个，耗时 [0-9.]+s$")))
        << qPrintable(result_box()->text);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelJob,
    ::testing::Values(CancelCase{"AfterTheFirstFile",
                                 1,
                                 "^✅ 完成！成功 1 个，耗时 \\d+\\.\\ds（已取消）$",
                                 {"a.png"},
                                 {"b.png", "c.png"}},
                      // Pressed once the last file is under way: nothing was left out.
                      CancelCase{"DuringTheLastFile",
                                 3,
                                 "^✅ 完成！成功 3 个，耗时 \\d+\\.\\ds$",
                                 {"a.png", "b.png", "c.png"},
                                 {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(JobProgress, DetailsListEveryFailedFileWithItsReason) {
    app->after_file_for_tests = nullptr;
    png(QStringLiteral("pics/a_good.png"));
    const QString garbage = sandbox.write(QStringLiteral("pics/b_garbage.png"), "not a picture");
    const QString empty = sandbox.write(QStringLiteral("pics/c_empty.jpg"), QByteArray());
    png(QStringLiteral("pics/d_good.png"));
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("ICO"));
    ASSERT_TRUE(wait_for_job());

    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    // The main text stays the usual one.
    EXPECT_TRUE(matches(box->text, QStringLiteral("^✅ 完成！成功 2 个，失败 2 个，耗时 [0-9.]+s$")))
        << qPrintable(box->text);
    const QStringList lines = box->details.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << qPrintable(box->details);
    EXPECT_EQ(lines[0], QStringLiteral("失败 2 个："));
    // In scan order, each naming its file and saying more than the name.
    EXPECT_TRUE(lines[1].startsWith(garbage)) << qPrintable(lines[1]);
    EXPECT_TRUE(lines[2].startsWith(empty)) << qPrintable(lines[2]);
    for (const QString& line : {lines[1], lines[2]})
        EXPECT_GT(line.size(), garbage.size() + 4) << qPrintable(line);
}

TEST_F(JobProgress, SourcesSharingAnOutputAreNamedBeforeAndAfter) {
    const QString a_jpg =
        sandbox.write(QStringLiteral("pics/a.jpg"), qt_encode(gradient_image(40, 30, 255), "JPEG"));
    const QString a_png = png(QStringLiteral("pics/a.png"));
    png(QStringLiteral("pics/b.png"));
    gate_before_each_file();
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("ICO"));

    const QString hint = QStringLiteral("（1 组输出重名）");
    wait_for_file(QStringLiteral("转换中... 0/3 a.jpg") + hint);
    go_on();
    wait_for_file(QStringLiteral("转换中... 1/3 a.png") + hint);
    go_on();
    wait_for_file(QStringLiteral("转换中... 2/3 b.png") + hint);
    go_on();
    ASSERT_TRUE(wait_for_job());

    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(matches(box->text, QStringLiteral("^✅ 完成！成功 3 个，耗时 [0-9.]+s$")))
        << qPrintable(box->text);
    EXPECT_EQ(box->details, QStringLiteral("1 组输出重名，后者覆盖前者：\n") + a_jpg +
                                QStringLiteral("、") + a_png + QStringLiteral(" → a.ico"));
}

TEST_F(JobProgress, FailuresAndSharedOutputsTogether) {
    app->after_file_for_tests = nullptr;
    const QString bad = sandbox.write(QStringLiteral("pics/a.gif"), "GIF89a broken");
    const QString good = png(QStringLiteral("pics/a.png"));
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("XPM"));
    ASSERT_TRUE(wait_for_job());
    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    const QStringList lines = box->details.split(u'\n');
    ASSERT_EQ(lines.size(), 5) << qPrintable(box->details);
    EXPECT_EQ(lines[0], QStringLiteral("失败 1 个："));
    EXPECT_TRUE(lines[1].startsWith(bad)) << qPrintable(lines[1]);
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], QStringLiteral("1 组输出重名，后者覆盖前者："));
    EXPECT_EQ(lines[4], bad + QStringLiteral("、") + good + QStringLiteral(" → a.xpm"));
}

struct SharedOutputCase {
    const char* name;
    bool overwrite;
    const char* heading;
    int icon_sizes;  // of the ICO that stays: 1 from the 20 x 20 source, 4 from the 48 x 48
};

class SharedOutput : public JobProgress, public ::testing::WithParamInterface<SharedOutputCase> {};

// The hint says which of the sources sharing an output stays, and it does.
TEST_P(SharedOutput, HintTellsWhichSourceStays) {
    const SharedOutputCase& c = GetParam();
    app->after_file_for_tests = nullptr;
    const QString first =
        sandbox.write(QStringLiteral("pics/a.jpg"), qt_encode(gradient_image(20, 20, 255), "JPEG"));
    const QString last =
        sandbox.write(QStringLiteral("pics/a.png"), qt_encode(gradient_image(48, 48), "PNG"));
    settings().overwrite.set(c.overwrite);
    start_folder(sandbox.file(QStringLiteral("pics")), QStringLiteral("ICO"));
    ASSERT_TRUE(wait_for_job());
    const RecordedBox* box = result_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->details, QString::fromUtf8(c.heading) + QStringLiteral("：\n") + first +
                                QStringLiteral("、") + last + QStringLiteral(" → a.ico"));
    EXPECT_EQ(QImageReader(sandbox.file(QStringLiteral("out/a.ico"))).imageCount(), c.icon_sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Overwrite, SharedOutput,
    ::testing::Values(SharedOutputCase{"On", true, "1 组输出重名，后者覆盖前者", 4},
                      SharedOutputCase{"Off", false, "1 组输出重名，不覆盖时只保留先写入的", 1}),
    [](const auto& row) { return std::string(row.param.name); });

struct StatusRow {
    int done, total;
    const char* source;
    int collision_groups;
    const char* status;
};

class ProgressStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ProgressStatus, NamesTheFileAndTheSharedOutputs) {
    const StatusRow& row = GetParam();
    EXPECT_EQ(
        progress_status(row.done, row.total, QString::fromUtf8(row.source), row.collision_groups),
        QString::fromUtf8(row.status));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressStatus,
    ::testing::Values(
        StatusRow{0, 340, "", 0, "转换中... 0/340"},
        StatusRow{0, 3, "", 2, "转换中... 0/3（2 组输出重名）"},
        StatusRow{12, 340, "/pics/name.png", 0, "转换中... 12/340 name.png"},
        // 24 characters are shown whole; a longer name loses its middle, not its extension.
        StatusRow{1, 2, "/in/abcdefghijklmnopqrst.png", 0,
                  "转换中... 1/2 abcdefghijklmnopqrst.png"},
        StatusRow{7, 9, "/in/lomiri-Kleiber_by_Lukas_Baubkus.jpg", 1,
                  "转换中... 7/9 lomiri-Klei…_Baubkus.jpg（1 组输出重名）"},
        // Characters outside the basic plane are kept whole on either side of the cut.
        StatusRow{1, 1, "/in/0123456789😀😀😀😀😀😀😀.png", 0, "转换中... 1/1 0123456789…😀😀😀😀.png"},
        StatusRow{1, 1, "/in/abcdefghijkl😀😀😀😀😀.jpeg", 0, "转换中... 1/1 abcdefghijk…😀😀😀.jpeg"}));

#if !defined(Q_OS_WIN)
// A backslash is part of a name.
INSTANTIATE_TEST_SUITE_P(Backslash, ProgressStatus,
                         ::testing::Values(StatusRow{12, 340, "/pics/a\\b.png", 0,
                                                     "转换中... 12/340 a\\b.png"}));
#endif

}  // namespace
}  // namespace tessavo::test
