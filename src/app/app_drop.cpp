// Dropping a file or a folder onto the window, or naming it on the command line: the same
// as choosing it through the menu.
#include "app/icon_converter_app.h"

#include <cstdio>

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QMimeData>

#include "app/guarded.h"
#include "engine/formats.h"

namespace tessavo {

namespace {
// Never a move: a source that honours one would delete the user's file after the drop.
Qt::DropAction harmless_action(Qt::DropActions possible) {
    if (possible & Qt::CopyAction) return Qt::CopyAction;
    if (possible & Qt::LinkAction) return Qt::LinkAction;
    return Qt::IgnoreAction;
}
}  // namespace

void IconConverterApp::_build_drop_target() {
    root->setAcceptDrops(true);
    root->installEventFilter(this);
    // The entries take dropped text themselves; a dropped file goes to the window instead.
    for (QLineEdit* entry : root->findChildren<QLineEdit*>()) entry->installEventFilter(this);
}

bool IconConverterApp::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    // QDragEnterEvent and QDragMoveEvent are QDropEvents too.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!drop->mimeData()->hasUrls()) return false;  // text for an entry
    // Every dropped item is taken, so that one that is not used can say why.
    const Qt::DropAction action = harmless_action(drop->possibleActions());
    if (action == Qt::IgnoreAction) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(action);
    drop->accept();
    if (type == QEvent::Drop) {
        // Handled once the drop has completed: a box that it may open must not hold up the
        // program the item came from.
        const QList<QUrl> urls = drop->mimeData()->urls();
        QMetaObject::invokeMethod(
            this, [this, urls] { run_guarded("_open_dropped", [&] { _open_dropped(urls); }); },
            Qt::QueuedConnection);
    }
    return true;
}

void IconConverterApp::_open_dropped(const QList<QUrl>& urls) {
    const QString ignored = QStringLiteral("已忽略：请拖入一个图片文件或一个文件夹");
    if (urls.size() != 1 || !urls.first().isLocalFile()) {
        _set_status(ignored);
        return;
    }
    const QString path = QDir::cleanPath(urls.first().toLocalFile());
    const QFileInfo info(path);
    if (info.isDir() || (info.isFile() && is_input_extension(path_extension(path)))) {
        _open_path(path);
    } else if (info.exists()) {
        _set_status(QStringLiteral("已忽略：%1 不是支持的图片文件").arg(info.fileName()));
    } else {
        _set_status(ignored);
    }
}

}  // namespace tessavo

namespace tessavo {

void IconConverterApp::_open_path(const QString& path) {
    if (QFileInfo(path).isDir()) {
        // Folder mode on without its reaction, so a preview shown stays.
        _settings->batch_mode.set(true);
        _settings->src_path.set(path);
        return;
    }
    // Any other path is opened as a chosen file would be: a file the preview cannot read,
    // or one that is gone, says so in the load's own box.
    _settings->batch_mode.set(false);
    _settings->src_path.set(path);
    _load_image();
}

void IconConverterApp::_open_arguments(const QStringList& arguments) {
    if (arguments.isEmpty() || arguments.first().isEmpty()) return;
    if (arguments.size() > 1)
        std::fprintf(stderr, "tessavo: opening %s only; one file or folder at a time\n",
                     qPrintable(arguments.first()));
    // Absolute, so that the default output folder is the file's folder also for a bare
    // name given in a terminal.
    _open_path(QFileInfo(arguments.first()).absoluteFilePath());
}

}  // namespace tessavo
