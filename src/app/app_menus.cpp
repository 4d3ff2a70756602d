// The menu bar and its shortcut, the file and folder choosers, the folder-mode reaction
// and the About box.
#include "app/icon_converter_app.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app/guarded.h"
#include "engine/formats.h"
#include "engine/path_parts.h"

namespace tessavo {

namespace {
QAction* add_entry(QMenu* menu, const QString& text, const char* name,
                   std::function<void()> command) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    QObject::connect(action, &QAction::triggered, menu,
                     [name, command = std::move(command)] { run_guarded(name, command); });
    return action;
}
}  // namespace

QStringList source_file_filters() {
    QStringList patterns;
    for (std::string_view extension : INPUT_FORMATS)
        patterns << QStringLiteral("*") + QLatin1String(extension.data(), extension.size());
    return {QStringLiteral("图片/图标文件 (%1)").arg(patterns.join(u' ')),
            QStringLiteral("所有文件 (*)")};  // "*.*" would leave out names without a dot
}

QString about_text() {
    return QStringList{QStringLiteral("Tessavo v%1").arg(TESSAVO_VERSION_MAJOR),
                       QString(),
                       QStringLiteral("自用版 · Tessavo 开发组出品"),
                       QStringLiteral("支持互转格式:"),
                       output_format_names().join(QStringLiteral(", ")),
                       QString(),
                       QStringLiteral("支持批量转换、多尺寸 ICO/CUR")}
        .join(u'\n');
}

void IconConverterApp::_build_menus() {
    QMenuBar* bar = root->menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("文件"));
    file->setObjectName(QStringLiteral("file_menu"));
    QAction* open = add_entry(file, QStringLiteral("打开图片"), "_select_single_file",
                              [this] { _select_single_file(); });
    // The action's shortcut is both the accelerator label and the window-wide binding:
    // Ctrl+O with any widget of the main window focused.
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setShortcutContext(Qt::WindowShortcut);
    add_entry(file, QStringLiteral("选择文件夹"), "_select_source_dir",
              [this] { _select_source_dir(); });
    file->addSeparator();
    add_entry(file, QStringLiteral("退出"), "quit", [] { QCoreApplication::quit(); });

    QMenu* tools = bar->addMenu(QStringLiteral("工具"));
    tools->setObjectName(QStringLiteral("tools_menu"));
    add_entry(tools, QStringLiteral("清空预览"), "_clear_preview", [this] { _clear_preview(); });
    add_entry(tools, QStringLiteral("关于"), "_show_about", [this] { _show_about(); });
}

QString IconConverterApp::_source_folder() const {
    const QString source = _settings->src_path.get().trimmed();
    if (source.isEmpty()) return {};
    return QFileInfo(source).isDir() ? source : folder_part(source);
}

void IconConverterApp::_select_single_file() {
    // A program write: the folder-mode reaction does not run, so the field and the preview
    // stay, also when the chooser is cancelled.
    _settings->batch_mode.set(false);
    const QString path =
        _dialogs->open_file(QStringLiteral("选择图片"), source_file_filters(), _source_folder());
    if (path.isEmpty()) return;
    _settings->src_path.set(path);
    _load_image();
}

void IconConverterApp::_select_source_dir() {
    _settings->batch_mode.set(true);
    const QString folder =
        _dialogs->choose_folder(QStringLiteral("选择图片文件夹"), _source_folder());
    if (!folder.isEmpty()) _settings->src_path.set(folder);
}

void IconConverterApp::_select_source() {
    if (_settings->batch_mode.get())
        _select_source_dir();
    else
        _select_single_file();
}

void IconConverterApp::_select_outdir() {
    // The output folder chosen last, or the source's when there is none yet.
    QString start = _settings->out_dir.get().trimmed();
    if (start.isEmpty()) start = _source_folder();
    const QString folder = _dialogs->choose_folder(QStringLiteral("选择输出文件夹"), start);
    if (!folder.isEmpty()) _settings->out_dir.set(folder);
}

void IconConverterApp::_refresh_file_ui() {
    _settings->src_path.set(QString());
    _preview->forget_source();
}

void IconConverterApp::_show_about() {
    _dialogs->information(QStringLiteral("关于"), about_text());
}

}  // namespace tessavo
