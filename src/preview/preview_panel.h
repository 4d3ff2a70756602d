#pragma once
// The preview panel of the right pane: the source and what a conversion of it writes,
// side by side, with the size summary above them.
//
// Loading and the processed picture run off the window thread and arrive later through the
// event loop; `busy` is true until both have arrived. From the click until the new source
// has arrived the canvases show "加载中…", then its quick first picture: never the source
// it replaces.
//
// The panel knows nothing of the window around it: what it reads of the settings, the
// status line and the boxes it needs shown go through the PreviewHost it is built with.
//
// Window thread only, except the work its loader and images start themselves.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "engine/errors.h"
#include "engine/options.h"
#include "preview/canvas.h"

class QFrame;
class QLabel;
class QTimer;
class QWidget;

namespace tessavo {

class CombinedPreview;
class PreviewImages;
class PreviewLoader;
struct LoadEvent;
struct OutputPreview;

// What the panel needs of the window it stands in. Window thread only.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;

    // The output format chosen, and the settings the processed picture is made with;
    // `convert_options` throws Error when a size field holds no usable number.
    virtual QString output_format() const = 0;
    virtual ConvertOptions convert_options() const = 0;
    // The size fields as typed, and writes of them by the panel (a loaded source's size,
    // or the texts a failed load puts back). The settings' observers run inside these
    // writes; the panel counts what reaches `size_edited` during them as its own.
    virtual std::pair<QString, QString> size_texts() const = 0;
    virtual void write_size_texts(const std::pair<QString, QString>& texts) = 0;
    virtual void write_size(QSize size) = 0;
    // The status line.
    virtual QString status() const = 0;
    virtual void set_status(const QString& text) = 0;
    // A load ended without a picture: `reason` is the engine's or the helper's own.
    virtual void load_failed(const Reason& reason) = 0;
    virtual void folder_has_no_images() = 0;
    // Where a conversion writes one icon combining the images of the folder (folder mode, an
    // icon format, "合并为一个图标"); empty when it would convert them one by one.
    virtual QString combined_icon_folder() const = 0;
    // The panel took its colours from `palette` (when built, and after the palette
    // changed); the window's own dimmed texts may follow.
    virtual void colours_changed(const QPalette& palette) = 0;
};

class PreviewPanel : public QObject {
public:
    // Builds the panel's widgets on `pane`.
    PreviewPanel(PreviewHost& host, QWidget* pane);
    ~PreviewPanel() override;

    // Starts loading `source` (a file, or in folder mode the first image of a folder).
    void load(const QString& source, bool folder, bool include_subdirs);
    // After a write of the settings: redraws, and starts making the output anew. Throws
    // Error when the size fields hold no usable size, leaving both pictures as they are.
    void settings_changed();
    // After a write of a size field: one made by the user keeps the size a running load
    // would otherwise write.
    void size_edited();
    // Drops a running load; what the window showed before it comes back.
    void cancel_load();
    // Forgets the source and shows the placeholder.
    void forget_source();
    // Drops a running load and forgets the source.
    void clear();

    bool busy() const;
    // The size of the source shown: while a source loads, that of the one arriving (empty
    // until its first picture), never that of the one it replaces.
    QSize source_size() const;

    // The source loaded for preview; null when none.
    const QImage& source_image() const { return source_; }
    // The file it was loaded from: the processed canvas shows what a conversion of it
    // writes.
    const QString& source_path() const { return source_path_; }
    // What the canvases show; null when they show no picture.
    const QPixmap& source_picture() const { return source_picture_; }
    const QPixmap& output_picture() const { return output_picture_; }

    // What the processed canvas shows once it has arrived; null until then.
    const OutputPreview* output() const { return output_.get(); }

    PreviewImages& images() { return *images_; }
    CombinedPreview& combined() { return *combined_; }
    PreviewLoader& loader() { return *loader_; }

    QFrame* header = nullptr;
    QLabel* title_label = nullptr;    // "预览"
    QLabel* summary_label = nullptr;  // "原图 W×H → 输出 W × H"
    Canvas* source_canvas = nullptr;
    Canvas* output_canvas = nullptr;

private:
    void build(QWidget* pane);
    void apply_palette_colours();
    void show_placeholder();
    void on_load_event(const LoadEvent& event);
    // After the canvases changed size or colours: draws what they hold again.
    void redraw();
    void show_output(const OutputPreview& output);
    // Settings changed with no exception let out: a failure is reported on stderr.
    void settings_changed_guarded();

    void draw_source();
    void draw_stand_in();
    void draw_loading();
    void draw_output(const OutputPreview& output);
    // A load ended without a new source: what the window showed before it comes back.
    void end_load();
    // The size fields take a loaded source's size; not an edit by the user.
    void write_loaded_size(QSize size);
    QSize cover_box() const;

    PreviewHost& host_;
    QImage source_;
    QString source_path_;
    QString folder_;  // in folder mode, the folder `source_path_` was found in
    QPixmap source_picture_;
    QPixmap output_picture_;
    // Outlive nothing they call back into: their pending work is dropped with them.
    std::unique_ptr<PreviewImages> images_;
    std::unique_ptr<PreviewLoader> loader_;
    std::unique_ptr<CombinedPreview> combined_;
    // A load in progress: its quick first picture, whether the user has typed a size since
    // it began, and what the window showed before it.
    struct PendingLoad {
        QString folder;        // in folder mode
        QImage first_picture;  // null until it arrives
        QSize source_size;     // known with the first picture
        bool size_edited = false;
        bool size_written = false;               // with a first picture, over `size_texts`
        std::pair<QString, QString> size_texts;  // the size fields before the load
        bool settings_changed = false;
        bool output_was_pending = false;
        std::vector<Canvas::Item> source_items;
        std::vector<Canvas::Item> output_items;
        QPixmap source_picture;
        QPixmap output_picture;
        QString summary;
        QString status;
        std::pair<QSize, QSize> canvas_sizes;
    };
    std::optional<PendingLoad> load_;
    bool writing_size_ = false;
    // The output for the settings in force, once it has arrived; the size the resize step
    // gives until then.
    std::unique_ptr<OutputPreview> output_;
    QSize stand_in_size_;
    QTimer* redraw_timer_ = nullptr;
};

}  // namespace tessavo
