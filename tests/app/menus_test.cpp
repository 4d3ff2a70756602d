// The menu bar and Ctrl+O, the file and folder choosers, the folder-mode reaction and the
// About box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "app/window_fixture.h"
#include "preview/canvas.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

// Drives the window through its menu entries and buttons, while `dialogs` records the choosers and
// message boxes and supplies the answers. `next_answer` serves one chooser; with none set, the
// chooser counts as cancelled. So a test sets an answer just before the action that needs it, and
// leaves it out to try a cancel.
class Menus : public WindowTest {
protected:
    // Finds the entry by object name, not by its visible text. ADD_FAILURE records a failure but
    // does not return, so a wrong name is reported and null still goes back to the caller.
    QAction* entry(const char* name) {
        auto* action = root.findChild<QAction*>(QLatin1String(name));
        if (!action) ADD_FAILURE() << "no menu entry " << name;
        return action;
    }

    // Loads a 64 x 48 picture for preview, as "打开图片" does.
    void load_picture() {
        // The answer has to be in place before trigger(), because the chooser asks for it while
        // the entry's action runs.
        dialogs->next_answer =
            sandbox.write(QStringLiteral("photo.png"), qt_encode(gradient_image(64, 48), "PNG"));
        entry("_select_single_file")->trigger();
        // The load ends later than trigger(), so the checks wait for it. A failed ASSERT here
        // leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(wait_for_preview());
        ASSERT_FALSE(app->preview().source_image().isNull());
    }

    // True as soon as either canvas holds an image item. A false result therefore proves both
    // empty of pictures, while a true one does not tell which canvas has it.
    bool shows_picture() const {
        for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas})
            for (const Canvas::Item& item : canvas->items())
                if (item.is_image()) return true;
        return false;
    }

    Sandbox sandbox;
};

TEST_F(Menus, MenuBarEntriesInOrder) {
    QStringList menus;
    QStringList entries;
    for (QAction* top : root.menuBar()->actions()) {
        menus << top->text();
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu->isTearOffEnabled());
        for (QAction* action : menu->actions()) {
            // One string carries text and shortcut, so a single comparison covers wording, order
            // and keys. The entries of both menus go into the same list, which does not show where
            // the first menu ends.
            QString shown = action->isSeparator() ? QStringLiteral("---") : action->text();
            if (!action->shortcut().isEmpty())
                shown += QStringLiteral("\t") + action->shortcut().toString();
            entries << shown;
        }
    }
    EXPECT_EQ(menus, (QStringList{QStringLiteral("文件"), QStringLiteral("工具")}));
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("打开图片\tCtrl+O"), QStringLiteral("选择文件夹"),
                           QStringLiteral("---"), QStringLiteral("退出"),
                           QStringLiteral("清空预览"), QStringLiteral("关于")}));
}

TEST_F(Menus, FileChooserOffersTheSourceFormatsThenAllFiles) {
    entry("_select_single_file")->trigger();
    ASSERT_EQ(dialogs->choosers.size(), 1u);
    EXPECT_EQ(dialogs->choosers[0].kind, QStringLiteral("open_file"));
    EXPECT_EQ(dialogs->choosers[0].title, QStringLiteral("选择图片"));
    EXPECT_EQ(dialogs->choosers[0].filters,
              (QStringList{QStringLiteral("图片/图标文件 (*.ico *.icns *.cur *.png *.jpg *.jpeg "
                                          "*.bmp *.webp *.tiff *.tif *.gif *.svg *.xbm *.xpm "
                                          "*.heic *.heif *.avif *.jxl)"),
                           QStringLiteral("所有文件 (*)")}));
    EXPECT_TRUE(dialogs->choosers[0].folder.isEmpty());  // no source yet
    // "所有文件" lets a file without an extension through, as the chooser matches its
    // patterns.
    sandbox.write(QStringLiteral("README"), QByteArray("x"));
    const QString all = dialogs->choosers[0].filters.last();
    // Takes the patterns out of the brackets: from "所有文件 (*)" mid() leaves "*)", chopped(1) leaves
    // "*", and the split gives the single pattern "*". A pattern that asks for a dot would not
    // match README.
    const QStringList patterns =
        all.mid(all.indexOf(u'(') + 1).chopped(1).split(u' ', Qt::SkipEmptyParts);
    EXPECT_TRUE(
        QDir(sandbox.path()).entryList(patterns, QDir::Files).contains(QStringLiteral("README")));
}

// Each chooser opens where the source is: a file's folder, or the folder of folder mode;
// the output chooser at the output folder once there is one.
TEST_F(Menus, ChoosersOpenInTheSourcesFolder) {
    // Six choosers open in this test. This load opens the first, with no source yet and so an
    // empty folder; the next three start at the sandbox folder, where photo.png lies.
    load_picture();
    const QString pics = sandbox.mkdir(QStringLiteral("pics"));
    entry("_select_single_file")->trigger();
    find<QPushButton>("outdir_button")->click();
    dialogs->next_answer = pics;
    // The first of these two triggers takes the answer, so pics becomes the source; the second is
    // cancelled and shows the new starting folder.
    entry("_select_source_dir")->trigger();
    entry("_select_source_dir")->trigger();
    settings().out_dir.set(pics + QStringLiteral("/out"));
    find<QPushButton>("outdir_button")->click();
    QStringList folders;
    for (const RecordedChooser& chooser : dialogs->choosers) folders << chooser.folder;
    EXPECT_EQ(folders, (QStringList{QString(), sandbox.path(), sandbox.path(), sandbox.path(), pics,
                                    pics + QStringLiteral("/out")}));
}

TEST_F(Menus, CtrlOInFolderModeSwitchesTheModeOffEvenWhenCancelled) {
    root.show();
    // Qt delivers a window shortcut only while its window is active, so the key press has to wait
    // for activation.
    QApplication::setActiveWindow(&root);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    settings().batch_mode.set(true);
    settings().src_path.set(QStringLiteral("/some/folder"));
    auto* out_entry = find<QLineEdit>("out_entry");
    out_entry->setFocus();  // anywhere in the window
    QTest::keyClick(out_entry, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs->choosers.size(), 1u);
    EXPECT_EQ(dialogs->choosers[0].title, QStringLiteral("选择图片"));
    // No answer was set, so the chooser was cancelled, yet the mode is off. The path below stays,
    // as a mode change made by the program does not clear the source.
    EXPECT_FALSE(settings().batch_mode.get());
    EXPECT_FALSE(find<QCheckBox>("batch_check")->isChecked());
    EXPECT_EQ(settings().src_path.get(), QStringLiteral("/some/folder"));
    EXPECT_TRUE(out_entry->text().isEmpty());  // the key typed nothing
}

TEST_F(Menus, CancellingTheFileChooserKeepsFieldAndPreview) {
    load_picture();
    const QString source = settings().src_path.get();
    entry("_select_single_file")->trigger();  // answered with a cancel
    EXPECT_EQ(settings().src_path.get(), source);
    EXPECT_FALSE(app->preview().source_image().isNull());
    EXPECT_TRUE(shows_picture());
}

TEST_F(Menus, ChoosingAFileInFolderModeLoadsIt) {
    // Folder mode is on before the file is chosen, so the checks below show that the choice itself
    // turned it off and filled the source field.
    settings().batch_mode.set(true);
    load_picture();
    EXPECT_FALSE(settings().batch_mode.get());
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), sandbox.file(QStringLiteral("photo.png")));
    EXPECT_TRUE(shows_picture());
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: photo.png  64x48"));
    EXPECT_EQ(settings().resize_w.text(), QStringLiteral("64"));
}

TEST_F(Menus, ChoosingAFolderKeepsThePreview) {
    load_picture();
    const QString summary = app->preview().summary_label->text();
    dialogs->next_answer = sandbox.mkdir(QStringLiteral("pics"));
    entry("_select_source_dir")->trigger();
    EXPECT_TRUE(settings().batch_mode.get());
    EXPECT_TRUE(find<QCheckBox>("batch_check")->isChecked());
    EXPECT_EQ(settings().src_path.get(), sandbox.file(QStringLiteral("pics")));
    EXPECT_FALSE(app->preview().source_image().isNull());
    EXPECT_TRUE(shows_picture());
    EXPECT_EQ(app->preview().summary_label->text(), summary);
    ASSERT_EQ(dialogs->choosers.size(), 2u);
    EXPECT_EQ(dialogs->choosers[1].kind, QStringLiteral("choose_folder"));
    EXPECT_EQ(dialogs->choosers[1].title, QStringLiteral("选择图片文件夹"));

    // Cancelled, it still switches folder mode on.
    settings().batch_mode.set(false);
    // The earlier trigger used up the answer, so this one is a cancel: the mode goes on again
    // while the path stays at pics.
    entry("_select_source_dir")->trigger();
    EXPECT_TRUE(settings().batch_mode.get());
    EXPECT_EQ(settings().src_path.get(), sandbox.file(QStringLiteral("pics")));
}

TEST_F(Menus, BrowseOpensTheChooserOfTheModeAndChooseSetsTheOutputFolder) {
    auto* browse = find<QPushButton>("browse_button");
    browse->click();
    // The button follows the mode at the time of the click: the file chooser first, the folder
    // chooser once the mode is on. Both are cancelled, as no answer is set yet.
    settings().batch_mode.set(true);
    browse->click();
    dialogs->next_answer = QStringLiteral("/chosen/out");
    find<QPushButton>("outdir_button")->click();
    ASSERT_EQ(dialogs->choosers.size(), 3u);
    EXPECT_EQ(dialogs->choosers[0].title, QStringLiteral("选择图片"));
    EXPECT_EQ(dialogs->choosers[1].title, QStringLiteral("选择图片文件夹"));
    EXPECT_EQ(dialogs->choosers[2].title, QStringLiteral("选择输出文件夹"));
    EXPECT_EQ(find<QLineEdit>("out_entry")->text(), QStringLiteral("/chosen/out"));

    // Cancelled, the output folder stays.
    find<QPushButton>("outdir_button")->click();
    EXPECT_EQ(settings().out_dir.get(), QStringLiteral("/chosen/out"));
}

TEST_F(Menus, FolderModeClickClearsSourceAndPreviewOnly) {
    load_picture();
    settings().out_dir.set(QStringLiteral("/out"));
    // The load left 64 x 48 and its own status text. Width 32 and a new status make any reset by
    // the click show up below; the height stays 48, as the load wrote it.
    settings().resize_w.set(32);
    app->_set_status(QStringLiteral("still here"));

    // A click, not a write to the setting: the click clears the source, while a write leaves it,
    // as the end of this test shows.
    find<QCheckBox>("batch_check")->click();
    EXPECT_TRUE(settings().batch_mode.get());
    EXPECT_TRUE(find<QLineEdit>("src_entry")->text().isEmpty());
    EXPECT_TRUE(app->preview().source_image().isNull());
    EXPECT_FALSE(shows_picture());
    ASSERT_EQ(app->preview().output_canvas->items().size(), 1u);
    EXPECT_EQ(app->preview().output_canvas->items()[0].text, QStringLiteral("选择图片后显示"));
    EXPECT_TRUE(app->preview().summary_label->text().isEmpty());
    EXPECT_EQ(settings().out_dir.get(), QStringLiteral("/out"));
    EXPECT_EQ(settings().resize_w.text(), QStringLiteral("32"));
    EXPECT_EQ(settings().resize_h.text(), QStringLiteral("48"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("still here"));

    // The other direction clears too; a write by the program does not.
    settings().src_path.set(QStringLiteral("/pics"));
    find<QCheckBox>("batch_check")->click();
    EXPECT_FALSE(settings().batch_mode.get());
    EXPECT_TRUE(settings().src_path.get().isEmpty());
    settings().src_path.set(QStringLiteral("/pics"));
    // The second click turned the mode off, so this write is a real change, and the path still
    // stays.
    settings().batch_mode.set(true);
    EXPECT_EQ(settings().src_path.get(), QStringLiteral("/pics"));
}

TEST_F(Menus, AboutListsTheFormats) {
    entry("_show_about")->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("关于"));
    const QStringList lines = dialogs->boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("Tessavo v6"));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_FALSE(lines[2].isEmpty());
    EXPECT_EQ(lines[3], QStringLiteral("支持互转格式:"));
    // Shorter than the file chooser's list: HEIC, HEIF and JXL can be picked there as a source but
    // are not named here.
    EXPECT_EQ(lines[4], QStringLiteral(
                            "ICO, ICNS, CUR, PNG, JPG, BMP, WebP, TIFF, GIF, SVG, XBM, XPM, AVIF"));
    EXPECT_TRUE(lines[5].isEmpty());
    EXPECT_EQ(lines[6], QStringLiteral("支持批量转换、多尺寸 ICO/CUR"));
}

}  // namespace
}  // namespace tessavo::test
