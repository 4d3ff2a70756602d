// The preview panel: building it, the placeholder, loading a source for preview and
// clearing it. The redraw is in preview_panel_draw.cpp.
#include "preview/preview_panel.h"

#include <cstdio>
#include <exception>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/path_parts.h"
#include "preview/canvas.h"
#include "preview/combined_preview.h"
#include "preview/output_preview.h"
#include "preview/preview_images.h"
#include "preview/preview_loader.h"
#include "preview/preview_style.h"

namespace tessavo {

using namespace preview_style;

namespace {
QLabel* styled_label(const QString& text, int points, bool bold, const char* name) {
    auto* label = new QLabel(text);
    label->setFont(default_font(points, bold));
    label->setObjectName(QLatin1String(name));
    return label;
}

// "原图" above its canvas; the canvas keeps 2 pixels of margin in its column.
QVBoxLayout* canvas_column(QLabel* caption, Canvas* canvas) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    auto* framed = new QVBoxLayout;
    framed->setContentsMargins(2, 2, 2, 2);
    framed->addWidget(canvas);
    column->addLayout(framed, 1);
    return column;
}

void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
}  // namespace

PreviewPanel::PreviewPanel(PreviewHost& host, QWidget* pane)
    : host_(host),
      images_(std::make_unique<PreviewImages>()),
      loader_(std::make_unique<PreviewLoader>()),
      combined_(std::make_unique<CombinedPreview>()) {
    build(pane);
}

PreviewPanel::~PreviewPanel() = default;

void PreviewPanel::build(QWidget* pane_widget) {
    auto* pane = new QVBoxLayout(pane_widget);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    header = new QFrame;
    header->setObjectName(QStringLiteral("info_frame"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(0);
    title_label = styled_label(QStringLiteral("预览"), 11, true, "preview_title");
    summary_label = styled_label(QString(), 9, false, "size_summary");
    header_row->addWidget(title_label);
    header_row->addStretch(1);
    header_row->addSpacing(5);
    header_row->addWidget(summary_label);
    header_row->addSpacing(5);
    pane->addWidget(header);

    source_canvas = new Canvas;
    source_canvas->setObjectName(QStringLiteral("canvas_orig"));
    output_canvas = new Canvas;
    output_canvas->setObjectName(QStringLiteral("canvas_processed"));
    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addLayout(canvas_column(styled_label(QStringLiteral("原图"), 9, false, "caption_orig"),
                                     source_canvas),
                       1);
    columns->addLayout(
        canvas_column(styled_label(QStringLiteral("处理后"), 9, false, "caption_processed"),
                      output_canvas),
        1);
    pane->addLayout(columns, 1);

    // A resize comes to both canvases at once, and a window being dragged larger sends
    // many: they are redrawn once the window thread is idle again.
    redraw_timer_ = new QTimer(this);
    redraw_timer_->setSingleShot(true);
    redraw_timer_->setInterval(0);
    connect(redraw_timer_, &QTimer::timeout, this, [this] {
        try {
            redraw();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "tessavo: preview redraw failed: %s\n", failure.what());
        }
    });
    for (Canvas* canvas : {source_canvas, output_canvas})
        canvas->on_changed([this] { redraw_timer_->start(); });

    apply_palette_colours();
    show_placeholder();
}

void PreviewPanel::apply_palette_colours() {
    const QPalette palette = header->palette();
    set_text_colour(summary_label, summary_colour(palette));
    for (const char* name : {"caption_orig", "caption_processed"})
        if (auto* caption = header->parentWidget()->findChild<QLabel*>(QLatin1String(name)))
            set_text_colour(caption, caption_colour(palette));
    host_.colours_changed(palette);
}

void PreviewPanel::show_placeholder() {
    images_->cancel();
    combined_->cancel();
    output_.reset();
    for (Canvas* canvas : {source_canvas, output_canvas})
        draw_hint(canvas, QStringLiteral("选择图片后显示"));
    source_picture_ = QPixmap();
    output_picture_ = QPixmap();
}

void PreviewPanel::load(const QString& source_file, bool folder, bool include_subdirs) {
    const CanvasLayout source = canvas_layout(source_canvas);
    const CanvasLayout processed = canvas_layout(output_canvas);
    LoadRequest request;
    request.source = source_file;
    request.folder = folder;
    request.include_subdirs = include_subdirs;
    request.picture_box = source.box_px;
    request.cover =
        preview_style::largest_box(source_canvas, source.box_px.expandedTo(processed.box_px));
    request.large_pixels = images_->large_source_pixels();
    request.format = host_.output_format();
    try {
        request.options = host_.convert_options();
    } catch (const std::exception&) {
        // A size field that holds no number: the reduced decode waits for the output.
    }

    // What the window shows until the new source arrives, put back if it never does. A
    // load that replaces one still running keeps what was there before that one.
    if (!load_) {
        load_.emplace();
        load_->source_items = source_canvas->items();
        load_->output_items = output_canvas->items();
        load_->source_picture = source_picture_;
        load_->output_picture = output_picture_;
        load_->summary = summary_label->text();
        load_->status = host_.status();
        load_->output_was_pending = images_->output_pending() || combined_->pending();
        load_->canvas_sizes = {source_canvas->size(), output_canvas->size()};
        load_->size_texts = host_.size_texts();
    } else if (load_->size_edited) {
        // What the user typed during the load being replaced is what a failure puts back.
        load_->size_texts = host_.size_texts();
        load_->size_written = false;
    }
    load_->folder = folder ? source_file : QString();
    load_->first_picture = QImage();
    load_->source_size = QSize();
    load_->size_edited = false;
    // An output still being made is of the source being replaced.
    images_->cancel();
    combined_->cancel();
    draw_loading();
    host_.set_status(QStringLiteral("加载中…"));
    loader_->load(request, [this](const LoadEvent& event) { on_load_event(event); });
}

void PreviewPanel::cancel_load() {
    loader_->cancel();
    end_load();
}

QSize PreviewPanel::source_size() const {
    return load_ ? load_->source_size : source_.size();
}

void PreviewPanel::size_edited() {
    // A size typed while a source loads is the user's: the load does not overwrite it.
    if (load_ && !writing_size_) load_->size_edited = true;
}

void PreviewPanel::settings_changed_guarded() {
    try {
        settings_changed();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: _update_preview failed: %s\n", failure.what());
        std::fflush(stderr);
    }
}

void PreviewPanel::end_load() {
    if (!load_) return;
    if (load_->size_written && !load_->size_edited) {
        // The size the quick picture wrote was that of a source that never arrived.
        writing_size_ = true;
        const auto done = qScopeGuard([this] { writing_size_ = false; });
        host_.write_size_texts(load_->size_texts);
    }
    PendingLoad load = std::move(*load_);
    load_.reset();
    source_canvas->restore(std::move(load.source_items));
    output_canvas->restore(std::move(load.output_items));
    source_picture_ = load.source_picture;
    output_picture_ = load.output_picture;
    summary_label->setText(load.summary);
    host_.set_status(load.status);
    // What was put back may be out of date: drawn for another size of the canvases, for
    // settings changed during the load, or waiting for an output the load dropped.
    const bool resized =
        load.canvas_sizes != std::pair(source_canvas->size(), output_canvas->size());
    if (!source_.isNull() && (load.settings_changed || load.output_was_pending))
        settings_changed_guarded();
    else if (resized)
        redraw_timer_->start();
}

void PreviewPanel::on_load_event(const LoadEvent& event) {
    if (!load_) return;  // every way of dropping a load cancels its deliveries too
    switch (event.kind) {
        case LoadEvent::ScanFailed:
            end_load();
            std::fprintf(stderr, "tessavo: _load_image: %s\n", qPrintable(event.reason.english()));
            return;
        case LoadEvent::NothingFound:
            end_load();
            host_.folder_has_no_images();
            return;
        case LoadEvent::FirstPicture:
            // The source's size is known now: the size fields take it before the user has
            // had a chance to type, and the rest follows the full decode.
            load_->first_picture = event.image;
            load_->source_size = event.source_size;
            if (!load_->size_edited) {
                write_loaded_size(event.source_size);
                load_->size_written = true;
            }
            draw_loading();
            return;
        case LoadEvent::Failed:
            end_load();
            source_ = QImage();
            source_path_.clear();
            host_.load_failed(event.reason);
            return;
        case LoadEvent::Loaded:
            break;
    }
    const PendingLoad load = std::move(*load_);
    load_.reset();
    source_ = event.image;
    source_path_ = event.path;
    folder_ = load.folder;
    images_->use(source_, event.display_copy, event.reduced);
    combined_->forget();  // a folder loaded again is read again
    // A size the user typed during the load stays.
    if (!load.size_edited && !(load.size_written && load.source_size == source_.size()))
        write_loaded_size(source_.size());
    // The source is shown whatever the size fields hold; a size that cannot be used leaves
    // the processed side as it is until the user corrects it.
    draw_source();
    settings_changed_guarded();
    host_.set_status(QStringLiteral("已加载: %1  %2x%3")
                         .arg(last_path_component(event.path))
                         .arg(source_.width())
                         .arg(source_.height()));
}

void PreviewPanel::write_loaded_size(QSize size) {
    writing_size_ = true;
    const auto done = qScopeGuard([this] { writing_size_ = false; });
    host_.write_size(size);
}

bool PreviewPanel::busy() const {
    return loader_->busy() || images_->output_pending() || combined_->pending();
}

void PreviewPanel::forget_source() {
    source_ = QImage();
    source_path_.clear();
    folder_.clear();
    images_->use(QImage());  // lets the display copy of a large source go
    combined_->forget();
    show_placeholder();
    summary_label->clear();
}

void PreviewPanel::clear() {
    loader_->cancel();
    load_.reset();
    forget_source();
}

}  // namespace tessavo
