#pragma once
// The application: the main window's contents, the settings record and every command.
//
// Thread contract
// - Window thread: everything here except `_do_convert` (marked "worker thread"). It owns
//   every widget, the preview panel and `converting`, and it is the only writer of the
//   settings record.
// - Worker thread (one at most, started by `_start_convert`): `_do_convert`, and the job's
//   own worker threads under it. They get the job's arguments by value, read the settings
//   only through `SettingsRecord::snapshot` (under the record's lock), never touch a widget
//   or `converting`, and reach the window only by posting callables to its event loop, the
//   last of which is `_finish_convert`. Besides, the workers read `_stop_requested`,
//   `job_workers` and the two `*_file_for_tests` hooks, which the window thread writes only
//   while no job runs (the stop flag excepted, which is atomic).
// - The worker is detached: quitting does not wait for it. The settings record is shared
//   with the worker, so it lives until the worker lets go of it; the window itself must
//   outlive the worker's last post, which is why the entry point ends the process without
//   destroying anything while `job_worker_running()` is true.
//
// Members are defined in the file of the subsystem they belong to: start-up and the
// settings panel, menus and choosers, dropped files, the conversion job (app_jobs.cpp) and
// what the preview panel asks of the window (app_preview.cpp). The preview panel itself is
// a class of src/preview, below the window.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/dialogs.h"
#include "app/settings.h"
#include "preview/preview_panel.h"

class QGroupBox;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tessavo {

// True while a conversion worker thread has not yet returned. Any thread.
bool job_worker_running();

// Makes Qt's own texts (choosers, box buttons, context menus) Chinese like the window's,
// from Qt's translations; false when they are not installed. After the application object
// exists.
bool load_qt_translations();

// The file chooser's filters, in their order: the source files of INPUT_FORMATS, then
// all files.
QStringList source_file_filters();
// The About box's text.
QString about_text();

class IconConverterApp : public QObject, private PreviewHost {
public:
    // Builds the window's contents on `root`. `dialogs` defaults to real Qt boxes.
    explicit IconConverterApp(QMainWindow* root, std::unique_ptr<Dialogs> dialogs = nullptr);
    ~IconConverterApp() override;

    // The path of the 1x1 transparent window icon in the temporary folder, or an empty text
    // when no file there can be used safely. Needs no window state.
    static QString _create_pixel_icon();

    // Start-up and the settings panel (src/app).
    void _build_ui();
    void _build_left(QWidget* parent);
    void _refresh_quality_ui();
    void _reset_size();
    void _set_status(const QString& text);

    // The conversion job (src/app/app_jobs.cpp).
    void _start_convert();
    void _do_convert(QString src, QString out, QString fmt);  // worker thread
    void _finish_convert();
    // The button "取消": the job stops after the files in progress.
    void _cancel_convert();

    // Menus, choosers and the About box (src/app/app_menus.cpp).
    void _build_menus();
    void _select_single_file();
    void _select_source_dir();
    void _select_source();
    void _select_outdir();
    // Where the choosers open: the source's folder (the folder itself in folder mode);
    // empty without a source.
    QString _source_folder() const;
    void _refresh_file_ui();
    void _show_about();

    // Opening a path given from outside: dropped onto the window, or named on the command
    // line by a file manager's "open with" (src/app/app_drop.cpp).
    void _build_drop_target();
    void _open_dropped(const QList<QUrl>& urls);
    // A folder turns folder mode on with that folder, as "选择文件夹" does; a file is put in
    // the source field and previewed, as "打开图片" does.
    void _open_path(const QString& path);
    // `tessavo [FILE|FOLDER]`: the arguments after the program's name.
    void _open_arguments(const QStringList& arguments);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The preview (src/app/app_preview.cpp): "加载预览" loads the source field's file, or in
    // folder mode the folder's first image; "清空预览" forgets it.
    void _load_image();
    void _clear_preview();

    SettingsRecord& settings() { return *_settings; }
    Dialogs& dialogs() { return *_dialogs; }
    PreviewPanel& preview() { return *_preview; }

    QMainWindow* root;
    bool converting = false;
    // Set by "取消", cleared when a job starts; read by the worker before each file.
    std::atomic<bool> _stop_requested{false};

    // For tests: the threads a job converts with (0: one per core), and calls made on the
    // worker thread just before and just after each file (with the count done so far)
    // before the job goes on.
    int job_workers = 0;
    std::function<void(int done)> before_file_for_tests;
    std::function<void(int done)> after_file_for_tests;

    // Widgets used after they are built. The remaining controls carry object names
    // ("src_entry", "format_combo", ...) for tests and later panels to find them.
    QPushButton* _btn_convert = nullptr;
    QPushButton* _btn_preview = nullptr;
    QPushButton* _btn_cancel = nullptr;  // shown while a job runs
    QProgressBar* _progress = nullptr;   // shown while a job runs
    QLabel* _format_hint = nullptr;
    QWidget* _quality_frame = nullptr;
    QLabel* _quality_value = nullptr;  // the slider's number
    QGroupBox* _ico_frame = nullptr;
    QLabel* _status = nullptr;

private:
    void _apply_window_icon();
    void _register_observers();
    // After a write of the settings: the preview follows. A size that cannot be used is
    // reported on stderr and leaves the pictures as they are.
    void _update_preview();

    // What the preview panel asks of the window (src/app/app_preview.cpp).
    QString output_format() const override;
    ConvertOptions convert_options() const override;
    std::pair<QString, QString> size_texts() const override;
    void write_size_texts(const std::pair<QString, QString>& texts) override;
    void write_size(QSize size) override;
    QString status() const override;
    void set_status(const QString& text) override;
    void load_failed(const Reason& reason) override;
    void folder_has_no_images() override;
    QString combined_icon_folder() const override;
    void colours_changed(const QPalette& palette) override;

    std::shared_ptr<SettingsRecord> _settings;
    std::unique_ptr<Dialogs> _dialogs;
    std::unique_ptr<PreviewPanel> _preview;
};

}  // namespace tessavo
