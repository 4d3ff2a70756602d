#pragma once
// The application: the main window's contents, the settings record and every command.
//
// Thread contract
// - Window thread: everything here except `_do_convert` (marked "worker thread") and
//   `_convert_one` (any thread). It owns every widget, `origin_img`, `preview_img`,
//   `_orig_tk` and `converting`, and it is the only writer of the settings record.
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
// Members are defined in the folder of the subsystem they belong to: src/app (start-up,
// settings panel, menus and choosers), src/app/app_jobs.cpp (the conversion job),
// src/preview/app_preview*.cpp (the preview panel).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/dialogs.h"
#include "app/settings.h"
#include "preview/canvas.h"

class QFrame;
class QGroupBox;
class QLabel;
class QMainWindow;
class QProgressBar;
class QTimer;
class QPushButton;
class QWidget;

namespace tessavo {

class PreviewImages;
class PreviewLoader;
struct LoadEvent;
struct OutputPreview;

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

class IconConverterApp : public QObject {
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
    // One file into `out_dir` with the settings in force now; any thread. The job does not
    // call it: run_job converts each file itself, with what this cannot know (the mirrored
    // folder, the sources sharing an output, the sources an output may replace). It stays
    // as the one-file form of the job for tests.
    bool _convert_one(const QString& src_path, const QString& out_dir, const QString& fmt);
    void _finish_convert();
    // The button "取消": the job stops after the files in progress.
    void _cancel_convert();

    // Menus, choosers and the About box (src/app/app_menus.cpp).
    void _build_menus();
    void _select_single_file();
    void _select_source_dir();
    void _select_source();
    void _select_outdir();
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

    // The preview panel (src/preview/app_preview.cpp, app_preview_draw.cpp). Loading and
    // the processed picture run off the window thread and arrive later through the event
    // loop; `_preview_busy` is true until both have arrived. From the click until the new
    // source has arrived the canvases show "加载中…", then its quick first picture: never
    // the source it replaces.
    void _build_right(QWidget* parent);
    void _show_placeholder();
    void _load_image();
    void _on_load_event(const LoadEvent& event);
    // After a write of the settings: redraws, and starts making the output anew.
    void _update_preview();
    // After the canvases changed size or colours: draws what they hold again.
    void _redraw_preview();
    void _show_output(const OutputPreview& output);
    void _clear_preview();
    bool _preview_busy() const;

    SettingsRecord& settings() { return *_settings; }
    Dialogs& dialogs() { return *_dialogs; }
    PreviewImages& preview_images() { return *_preview_images; }
    PreviewLoader& preview_loader() { return *_preview_loader; }

    QMainWindow* root;
    QImage origin_img;  // the source loaded for preview; null when none
    // The file `origin_img` was loaded from: the processed canvas shows what a conversion
    // of it writes.
    QString _loaded_path;
    QPixmap preview_img;  // what the processed canvas shows; null when none
    QPixmap _orig_tk;     // what the source canvas shows; null when none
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
    QLabel* _qlabel = nullptr;
    QGroupBox* _ico_frame = nullptr;
    QLabel* _status = nullptr;
    QFrame* _info_frame = nullptr;
    QLabel* _lbl_info = nullptr;
    QLabel* _lbl_orig_info = nullptr;
    Canvas* _canvas_orig = nullptr;
    Canvas* _canvas = nullptr;

private:
    void _apply_window_icon();
    void _register_observers();
    void _apply_palette_colours();

    // The preview's drawing steps (src/preview/app_preview*.cpp).
    void _draw_source();
    void _draw_stand_in();
    void _draw_loading();
    void _draw_output(const OutputPreview& output);
    // A load ended without a new source: what the window showed before it comes back.
    void _end_load();
    // The size fields take a loaded source's size; not an edit by the user.
    void _write_loaded_size(QSize size);
    QSize _largest_box() const;

    std::shared_ptr<SettingsRecord> _settings;
    std::unique_ptr<Dialogs> _dialogs;
    // Outlives nothing it calls back into: its pending work is dropped with it.
    std::unique_ptr<PreviewImages> _preview_images;
    std::unique_ptr<PreviewLoader> _preview_loader;
    // A load in progress: its quick first picture, whether the user has typed a size since
    // it began, and what the window showed before it.
    struct PendingLoad {
        QImage first_picture;  // null until it arrives
        QSize source_size;     // known with the first picture
        bool size_edited = false;
        bool size_written = false;               // with a first picture, over `size_texts`
        std::pair<QString, QString> size_texts;  // the size fields before the load
        bool settings_changed = false;
        bool output_was_pending = false;
        std::vector<Canvas::Item> source_items;
        std::vector<Canvas::Item> processed_items;
        QPixmap source_picture;
        QPixmap processed_picture;
        QString summary;
        QString status;
        std::pair<QSize, QSize> canvas_sizes;
    };
    std::optional<PendingLoad> _load;
    bool _writing_loaded_size = false;
    // The output for the settings in force, once it has arrived; the size the resize step
    // gives until then.
    std::unique_ptr<OutputPreview> _output;
    QSize _stand_in_size;
    QTimer* _redraw_timer = nullptr;
};

}  // namespace tessavo
