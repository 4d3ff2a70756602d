// Files and folders dropped onto the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

#include "app/window_fixture.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

// Sends synthetic drag and drop events to the window or one of its entries and checks what the
// window makes of them: the source path, folder mode, the preview and a hint in the status line.
// drop() plays both halves of the gesture and returns only after pending events have run and the
// preview has settled, so a test can read the results at once. It also checks the drop action of
// every drop that is accepted. The plain text test sends its own drag events, because drop()
// carries URLs.
class Drop : public WindowTest {
protected:
    // Drags `urls` onto `target` and drops them there, as the window system does: the drop
    // goes to the widget that took the drag. Returns whether the window took the drop, and
    // lets the window handle it.
    bool drop(const QList<QUrl>& urls, QWidget* target = nullptr,
              Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
        QMimeData mime;
        mime.setUrls(urls);
        QWidget* receiver = target ? target : &root;
        QDragEnterEvent enter(QPoint(5, 5), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so that an accepted event can only be the work of a handler.
        enter.ignore();
        QApplication::sendEvent(receiver, &enter);
        // A refused drag ends here, since a window system delivers no drop to a target that did
        // not take the drag.
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(receiver, &event);
        QApplication::processEvents();
        EXPECT_TRUE(wait_for_preview());
        if (event.isAccepted()) {
            // Copy is expected when offered, otherwise link: an offer of move and link must be
            // answered with link. A move would tell the source application that it may remove the
            // user's file.
            const Qt::DropAction harmless =
                offered & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction;
            EXPECT_EQ(event.dropAction(), harmless);
        }
        return event.isAccepted();
    }

    QString picture(const QString& relative) {
        return sandbox.write(relative, qt_encode(gradient_image(64, 48), "PNG"));
    }

    Sandbox sandbox;
};

TEST_F(Drop, ImageFileTurnsFolderModeOffAndLoadsThePreview) {
    const QString path = picture(QStringLiteral("photo.png"));
    // Starts from the opposite state, folder mode with a folder as source, so that both changes
    // made by the drop are visible.
    settings().batch_mode.set(true);
    settings().src_path.set(sandbox.path());
    EXPECT_TRUE(drop({QUrl::fromLocalFile(path)}));
    EXPECT_FALSE(find<QCheckBox>("batch_check")->isChecked());
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), path);
    ASSERT_FALSE(app->preview().source_image().isNull());
    EXPECT_EQ(app->preview().source_image().size(), QSize(64, 48));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: photo.png  64x48"));
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(Drop, FolderTurnsFolderModeOnAndKeepsThePreview) {
    const QString folder = sandbox.mkdir(QStringLiteral("pics"));
    // Loads a picture first; without one, the later checks could not show that a folder drop
    // leaves the preview alone.
    drop({QUrl::fromLocalFile(picture(QStringLiteral("photo.png")))});
    ASSERT_FALSE(app->preview().source_image().isNull());
    const QString status = app->_status->text();

    // A trailing separator, as some file managers send, names the same folder.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(folder + QStringLiteral("/"))}));
    EXPECT_TRUE(find<QCheckBox>("batch_check")->isChecked());
    // The entry holds the path without the separator it was dropped with: "pics/" is stored as
    // "pics".
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), folder);
    EXPECT_FALSE(app->preview().source_image().isNull());
    EXPECT_EQ(app->_status->text(), status);
}

// Dropped onto the source entry, a file is opened rather than typed in as a URL.
TEST_F(Drop, ReachesTheWindowThroughAnEntry) {
    const QString path = picture(QStringLiteral("photo.png"));
    // The output folder's entry is the target, yet the path has to arrive in the source entry and
    // leave the output entry empty.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(path)}, find<QLineEdit>("out_entry")));
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), path);
    EXPECT_TRUE(find<QLineEdit>("out_entry")->text().isEmpty());
    EXPECT_FALSE(app->preview().source_image().isNull());
}

TEST_F(Drop, AnythingElseIsIgnoredWithAHint) {
    const QString notes = sandbox.write(QStringLiteral("notes.txt"), "x");
    const QString a = picture(QStringLiteral("a.png"));
    const QString b = picture(QStringLiteral("b.png"));
    const QString general = QStringLiteral("已忽略：请拖入一个图片文件或一个文件夹");
    struct Case {
        QList<QUrl> urls;
        QString status;
    };
    // An existing file that is no image is named in its hint. Two files at once, a web address and
    // a local path that does not exist all get the general one.
    const Case cases[] = {
        {{QUrl::fromLocalFile(notes)}, QStringLiteral("已忽略：notes.txt 不是支持的图片文件")},
        {{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, general},
        {{QUrl(QStringLiteral("https://example.org/a.png"))}, general},
        {{QUrl::fromLocalFile(sandbox.file(QStringLiteral("gone.png")))}, general},
    };
    // A marker value: a drop that is ignored must not overwrite the source already chosen.
    settings().src_path.set(QStringLiteral("kept"));
    for (const Case& c : cases) {
        // The window does take these drops, which is what gives it the chance to explain in the
        // status line why nothing was opened.
        EXPECT_TRUE(drop(c.urls)) << qPrintable(c.status);
        EXPECT_EQ(app->_status->text(), c.status);
        EXPECT_EQ(settings().src_path.get(), QStringLiteral("kept"));
        EXPECT_FALSE(settings().batch_mode.get());
        EXPECT_TRUE(app->preview().source_image().isNull());
    }
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(Drop, IsNeverAMove) {
    const QString path = picture(QStringLiteral("photo.png"));
    EXPECT_TRUE(drop({QUrl::fromLocalFile(path)}, nullptr, Qt::MoveAction | Qt::LinkAction));
    EXPECT_EQ(settings().src_path.get(), path);
    // Emptied so that the next check can tell whether the second drop set the path again.
    settings().src_path.set(QString());
    // With nothing but a move on offer, there is no harmless action to answer with, so the window
    // does not take the drop.
    EXPECT_FALSE(drop({QUrl::fromLocalFile(path)}, nullptr, Qt::MoveAction));
    EXPECT_TRUE(settings().src_path.get().isEmpty());
}

// Text without URLs is left to an entry, as before, and the window does not take it.
TEST_F(Drop, PlainTextIsLeftToTheEntries) {
    QMimeData mime;
    mime.setText(QStringLiteral("hello"));
    QWidget* const targets[] = {&root, find<QLineEdit>("src_entry")};
    for (QWidget* target : targets) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(target, &enter);
        // The expected value depends on the target: false for the window itself, true for the line
        // edit, which accepts dragged text on its own.
        EXPECT_EQ(enter.isAccepted(), target != &root) << target->objectName().toStdString();
    }
    QApplication::processEvents();
    EXPECT_EQ(app->_status->text(), QStringLiteral("就绪"));
}

}  // namespace
}  // namespace tessavo::test
