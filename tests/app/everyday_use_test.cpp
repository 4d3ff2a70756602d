// What a new user meets first: a file or folder handed over by the file manager, Qt's own
// dialogs in the window's language, the result text in any locale, names with a backslash,
// a big number in a size field, and the user's own pictures kept when an output lands on them.
#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "app/window_fixture.h"
#include "support/decimal_comma.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/trash.h"

namespace tessavo::test {
namespace {

// Walks through ordinary situations from start to finish: paths handed to _open_arguments(), texts
// supplied by Qt, and conversions with unusual names, numbers, locales or clashing outputs.
// Previews and conversions finish later than the call that starts them, so wait_for_preview() or
// wait_for_job() comes before the results are read. The sandbox holds the pictures, and
// dialogs->boxes records what the user would have been shown. Conditions that affect a whole run,
// such as the locale, the translations or the trash, are set up before the action they influence.
class EverydayUse : public WindowTest {
protected:
    QString picture(const QString& relative, int w = 64, int h = 40) {
        return sandbox.write(relative, qt_encode(gradient_image(w, h), "PNG"));
    }

    // Gives the first box with this title, or nullptr when there is none, so callers check before
    // reading. The pointer refers into dialogs->boxes and must not be used once that list changes.
    const RecordedBox* box_titled(const QString& title) const {
        for (const RecordedBox& box : dialogs->boxes)
            if (box.title == title) return &box;
        return nullptr;
    }

    Sandbox sandbox;
};

TEST_F(EverydayUse, AFileArgumentIsChosenAndPreviewed) {
    // Folder mode is on beforehand, so the file argument has to switch it off.
    settings().batch_mode.set(true);
    const QString file = picture(QStringLiteral("pics/a.png"), 40, 30);
    app->_open_arguments({file});
    ASSERT_TRUE(wait_for_preview());
    EXPECT_FALSE(settings().batch_mode.get());
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), file);
    EXPECT_FALSE(app->preview().source_image().isNull());
    // The ICO's largest entry.
    EXPECT_EQ(app->preview().summary_label->text(), QStringLiteral("原图 40×30 → 输出 32 × 32"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: a.png  40x30"));
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(EverydayUse, AFolderArgumentTurnsFolderModeOn) {
    picture(QStringLiteral("pics/a.png"));
    const QString folder = sandbox.file(QStringLiteral("pics"));
    app->_open_arguments({folder});
    ASSERT_TRUE(wait_for_preview());
    EXPECT_TRUE(settings().batch_mode.get());
    EXPECT_TRUE(find<QCheckBox>("batch_check")->isChecked());
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), folder);
    EXPECT_TRUE(app->preview().source_image().isNull());  // as "选择文件夹": nothing is loaded
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(EverydayUse, ARelativeArgumentIsTakenFromTheCurrentFolder) {
    const QString file = picture(QStringLiteral("pics/a.png"));
    // The current folder belongs to the whole process, so it is remembered here and put back once
    // the relative path has been used.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(sandbox.file(QStringLiteral("pics")));
    app->_open_arguments({QStringLiteral("a.png")});
    ASSERT_TRUE(wait_for_preview());
    QDir::setCurrent(previous);
    // The setting holds the full path and not "a.png", so it still names the file after the
    // current folder has changed back.
    EXPECT_EQ(settings().src_path.get(), file);
    EXPECT_FALSE(app->preview().source_image().isNull());
}

TEST_F(EverydayUse, NoArgumentOrAMissingFile) {
    // An empty list must change nothing. The single box counted further down also shows that this
    // call raised none.
    app->_open_arguments({});
    ASSERT_TRUE(wait_for_preview());
    EXPECT_TRUE(settings().src_path.get().isEmpty());
    const QString missing = sandbox.file(QStringLiteral("gone.png"));
    app->_open_arguments({missing});
    ASSERT_TRUE(wait_for_preview());
    // The path stays in the setting although loading failed, and the box repeats it.
    EXPECT_EQ(settings().src_path.get(), missing);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("加载失败"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("无法加载图片：%1：文件不存在").arg(missing));
}

TEST_F(EverydayUse, QtsOwnTextsAreChinese) {
    // Comes before the box and the menu are created, because Qt looks up their texts while
    // building them.
    ASSERT_TRUE(load_qt_translations());
    QMessageBox box(QMessageBox::Information, QStringLiteral("转换结果"), QStringLiteral("x"),
                    QMessageBox::Ok);
    // Detailed text makes QMessageBox add its "Show Details..." button, a second text that comes
    // from Qt and not from the application.
    box.setDetailedText(QStringLiteral("details"));
    QStringList buttons;
    for (QAbstractButton* button : box.findChild<QDialogButtonBox*>()->buttons())
        buttons << button->text();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("确定"), QStringLiteral("显示详情...")}));
    EXPECT_FALSE(buttons.contains(QStringLiteral("Show Details...")));

    // createStandardContextMenu() hands ownership of the menu to the caller, so the unique_ptr has
    // to delete it.
    std::unique_ptr<QMenu> menu(find<QLineEdit>("src_entry")->createStandardContextMenu());
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    // Searches within the texts instead of comparing them whole, because Qt's menu entries may
    // also carry a mnemonic and a shortcut.
    EXPECT_FALSE(entries.filter(QRegularExpression(QStringLiteral("复制|粘贴"))).isEmpty())
        << qPrintable(entries.join(u'|'));
    EXPECT_TRUE(entries.filter(QStringLiteral("Copy")).isEmpty()) << qPrintable(entries.join(u'|'));
}

TEST_F(EverydayUse, TheResultTextKeepsItsPointUnderADecimalCommaLocale) {
    // Made before the conversion starts, so that the elapsed time is formatted under this locale.
    // A time such as "0.3s" passes the pattern below, and "0,3s" fails it.
    DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << qPrintable(comma.error());
    const QString src = picture(QStringLiteral("a.png"));
    settings().src_path.set(src);
    choose_format(QStringLiteral("BMP"));
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    const RecordedBox* box = box_titled(QStringLiteral("转换结果"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^✅ 完成！成功 1 个，耗时 \\d+\\.\\ds$"))
                    .match(box->text)
                    .hasMatch())
        << qPrintable(box->text);
}

TEST_F(EverydayUse, ABackslashIsPartOfAName) {
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "a backslash separates folders on Windows";
#endif
    // The literal holds one backslash, so the file is named a\b.png and lies directly in pics.
    // Were the name split there, the output would go to a folder pics/a, which the checks below
    // rule out.
    const QString src = picture(QStringLiteral("pics/a\\b.png"));
    settings().src_path.set(src);
    choose_format(QStringLiteral("BMP"));
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    EXPECT_EQ(settings().out_dir.get(), sandbox.file(QStringLiteral("pics")));
    EXPECT_TRUE(QFileInfo(sandbox.file(QStringLiteral("pics/a\\b.bmp"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("pics/a"))));
    app->_load_image();
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: a\\b.png  64x40"));
}

TEST_F(EverydayUse, ABigNumberIsANumber) {
    settings().src_path.set(picture(QStringLiteral("a.png")));
    // The summary line needs a loaded picture before the width is typed, as it is read without
    // another press of the button.
    app->_btn_preview->click();
    ASSERT_TRUE(wait_for_preview());
    // Captured around the typing alone, because each key changes the field: after nine digits the
    // number still fits a 32-bit int, and from the tenth on it does not. None of these steps may
    // print a complaint.
    testing::internal::CaptureStderr();
    auto* width = find<QLineEdit>("width_entry");
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("99999999999"));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "");
    // With keep-ratio on, an image that fits stays its own size.
    EXPECT_EQ(app->preview().summary_label->text(), QStringLiteral("原图 64×40 → 输出 64 × 40"));

    // Exactly that wide is the engine's clear error, for the one file.
    find<QCheckBox>("keep_ratio_check")->click();
    settings().out_dir.set(sandbox.file(QStringLiteral("out")));
    choose_format(QStringLiteral("PNG"));
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    const RecordedBox* box = box_titled(QStringLiteral("转换结果"));
    ASSERT_NE(box, nullptr);
    // Only the beginning is compared, since the elapsed time follows. The size fails this one
    // file, and the job still reports its counts.
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("✅ 完成！成功 0 个，失败 1 个")))
        << qPrintable(box->text);
    EXPECT_TRUE(box->details.contains(QStringLiteral("图片太大"))) << qPrintable(box->details);
}

// photos/b.jpg's PNG output lands on photos/b.png before b.png is read: b.png goes to the
// trash, and its own output is made from it there.
TEST_F(EverydayUse, ASourceReplacedByAnotherSourcesOutputEndsInTheTrash) {
    // Has to exist before the job runs, so that the replaced picture ends up in a trash inside the
    // sandbox where the test can look it up.
    TrashInSandbox trash(sandbox.file(QStringLiteral("home")));
    const QImage blue = solid_image(24, 24, QColor(20, 20, 220));
    const QByteArray original = qt_encode(blue, "PNG");
    sandbox.write(QStringLiteral("photos/b.png"), original);
    // Differs from b.png in both colour and size, 30 x 20 red against 24 x 24 blue, so the final
    // picture shows which source it was made from.
    sandbox.write(QStringLiteral("photos/b.jpg"),
                  qt_encode(solid_image(30, 20, QColor(220, 20, 20)), "JPEG"));
    settings().batch_mode.set(true);
    settings().src_path.set(sandbox.file(QStringLiteral("photos")));
    choose_format(QStringLiteral("PNG"));
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());

    // The trashed file must equal the original byte for byte: it was moved there, not encoded
    // again.
    EXPECT_EQ(read_file(trash.trashed(QStringLiteral("b.png"))), original);
    const QImage output = qt_decode(read_file(sandbox.file(QStringLiteral("photos/b.png"))));
    // PNG loses nothing, so the difference must be exactly 0. The blue picture is the one that
    // remains, although the red one's output was written to the same path first.
    EXPECT_EQ(max_channel_difference(output, blue), 0);
    const RecordedBox* box = box_titled(QStringLiteral("转换结果"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text.startsWith(QStringLiteral("✅ 完成！成功 2 个，耗时 ")))
        << qPrintable(box->text);
    // Both files count as converted, and the details still tell the user which source was
    // replaced, with its full path on the next line.
    EXPECT_TRUE(box->details.contains(QStringLiteral("1 个源文件被输出替换，已移到回收站：\n") +
                                      sandbox.file(QStringLiteral("photos/b.png"))))
        << qPrintable(box->details);
}

}  // namespace
}  // namespace tessavo::test
