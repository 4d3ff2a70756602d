// The preview panel of the right pane: building it, the placeholder, loading a source for
// preview and clearing it. The redraw is in app_preview_draw.cpp.
#include "app/icon_converter_app.h"

#include <cstdio>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include "app/guarded.h"
#include "app/reasons_zh.h"
#include "engine/path_parts.h"
#include "preview/canvas.h"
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

void IconConverterApp::_build_right(QWidget* parent) {
    auto* pane = new QVBoxLayout(parent);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    _info_frame = new QFrame;
    _info_frame->setObjectName(QStringLiteral("info_frame"));
    auto* header = new QHBoxLayout(_info_frame);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    _lbl_info = styled_label(QStringLiteral("预览"), 11, true, "preview_title");
    _lbl_orig_info = styled_label(QString(), 9, false, "size_summary");
    header->addWidget(_lbl_info);
    header->addStretch(1);
    header->addSpacing(5);
    header->addWidget(_lbl_orig_info);
    header->addSpacing(5);
    pane->addWidget(_info_frame);

    _canvas_orig = new Canvas;
    _canvas_orig->setObjectName(QStringLiteral("canvas_orig"));
    _canvas = new Canvas;
    _canvas->setObjectName(QStringLiteral("canvas_processed"));
    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addLayout(
        canvas_column(styled_label(QStringLiteral("原图"), 9, false, "caption_orig"), _canvas_orig),
        1);
    columns->addLayout(
        canvas_column(styled_label(QStringLiteral("处理后"), 9, false, "caption_processed"),
                      _canvas),
        1);
    pane->addLayout(columns, 1);

    // A resize comes to both canvases at once, and a window being dragged larger sends
    // many: they are redrawn once the window thread is idle again.
    _redraw_timer = new QTimer(this);
    _redraw_timer->setSingleShot(true);
    _redraw_timer->setInterval(0);
    connect(_redraw_timer, &QTimer::timeout, this,
            [this] { run_guarded("_redraw_preview", [this] { _redraw_preview(); }); });
    for (Canvas* canvas : {_canvas_orig, _canvas})
        canvas->on_changed([this] { _redraw_timer->start(); });

    _apply_palette_colours();
    _show_placeholder();
}

void IconConverterApp::_apply_palette_colours() {
    const QPalette palette = root->palette();
    set_text_colour(_lbl_orig_info, summary_colour(palette));
    set_text_colour(_format_hint, caption_colour(palette));
    for (const char* name : {"caption_orig", "caption_processed"})
        if (auto* caption = root->findChild<QLabel*>(QLatin1String(name)))
            set_text_colour(caption, caption_colour(palette));
}

void IconConverterApp::_show_placeholder() {
    _preview_images->cancel();
    _output.reset();
    for (Canvas* canvas : {_canvas_orig, _canvas})
        draw_hint(canvas, QStringLiteral("选择图片后显示"));
    _orig_tk = QPixmap();
    preview_img = QPixmap();
}

void IconConverterApp::_load_image() {
    const QString src = _settings->src_path.get().trimmed();
    if (src.isEmpty()) {
        _dialogs->warning(QStringLiteral("提示"), QStringLiteral("请先选择源文件"));
        return;
    }
    const CanvasLayout source = canvas_layout(_canvas_orig);
    const CanvasLayout processed = canvas_layout(_canvas);
    LoadRequest request;
    request.source = src;
    request.folder = _settings->batch_mode.get();
    request.include_subdirs = _settings->include_subdirs.get();
    request.picture_box = source.box_px;
    request.cover = largest_box(_canvas_orig, source.box_px.expandedTo(processed.box_px));
    request.large_pixels = _preview_images->large_source_pixels();

    // What the window shows until the new source arrives, put back if it never does. A
    // load that replaces one still running keeps what was there before that one.
    if (!_load) {
        _load.emplace();
        _load->source_items = _canvas_orig->items();
        _load->processed_items = _canvas->items();
        _load->source_picture = _orig_tk;
        _load->processed_picture = preview_img;
        _load->summary = _lbl_orig_info->text();
        _load->status = _status->text();
        _load->output_was_pending = _preview_images->output_pending();
        _load->canvas_sizes = {_canvas_orig->size(), _canvas->size()};
        _load->size_texts = {_settings->resize_w.text(), _settings->resize_h.text()};
    } else if (_load->size_edited) {
        // What the user typed during the load being replaced is what a failure puts back.
        _load->size_texts = {_settings->resize_w.text(), _settings->resize_h.text()};
        _load->size_written = false;
    }
    _load->first_picture = QImage();
    _load->source_size = QSize();
    _load->size_edited = false;
    // An output still being made is of the source being replaced.
    _preview_images->cancel();
    _draw_loading();
    _set_status(QStringLiteral("加载中…"));
    _preview_loader->load(request, [this](const LoadEvent& event) { _on_load_event(event); });
}

void IconConverterApp::_end_load() {
    if (!_load) return;
    if (_load->size_written && !_load->size_edited) {
        // The size the quick picture wrote was that of a source that never arrived.
        _writing_loaded_size = true;
        const auto done = qScopeGuard([this] { _writing_loaded_size = false; });
        _settings->resize_w.set_text(_load->size_texts.first);
        _settings->resize_h.set_text(_load->size_texts.second);
    }
    PendingLoad load = std::move(*_load);
    _load.reset();
    _canvas_orig->restore(std::move(load.source_items));
    _canvas->restore(std::move(load.processed_items));
    _orig_tk = load.source_picture;
    preview_img = load.processed_picture;
    _lbl_orig_info->setText(load.summary);
    _set_status(load.status);
    // What was put back may be out of date: drawn for another size of the canvases, for
    // settings changed during the load, or waiting for an output the load dropped.
    const bool resized = load.canvas_sizes != std::pair(_canvas_orig->size(), _canvas->size());
    if (!origin_img.isNull() && (load.settings_changed || load.output_was_pending))
        run_guarded("_update_preview", [this] { _update_preview(); });
    else if (resized)
        _redraw_timer->start();
}

void IconConverterApp::_on_load_event(const LoadEvent& event) {
    if (!_load) return;  // every way of dropping a load cancels its deliveries too
    switch (event.kind) {
        case LoadEvent::ScanFailed:
            _end_load();
            std::fprintf(stderr, "tessavo: _load_image: %s\n", qPrintable(event.message));
            return;
        case LoadEvent::NothingFound:
            _end_load();
            _dialogs->information(QStringLiteral("提示"), QStringLiteral("文件夹中未找到图片"));
            return;
        case LoadEvent::FirstPicture:
            // The source's size is known now: the size fields take it before the user has
            // had a chance to type, and the rest follows the full decode.
            _load->first_picture = event.image;
            _load->source_size = event.source_size;
            if (!_load->size_edited) {
                _write_loaded_size(event.source_size);
                _load->size_written = true;
            }
            _draw_loading();
            return;
        case LoadEvent::Failed:
            _end_load();
            origin_img = QImage();
            _loaded_path.clear();
            _dialogs->error(QStringLiteral("加载失败"),
                            QStringLiteral("无法加载图片：") + chinese_reason(event.message));
            return;
        case LoadEvent::Loaded:
            break;
    }
    const PendingLoad load = std::move(*_load);
    _load.reset();
    origin_img = event.image;
    _loaded_path = event.path;
    _preview_images->use(origin_img, event.display_copy);
    // A size the user typed during the load stays.
    if (!load.size_edited && !(load.size_written && load.source_size == origin_img.size()))
        _write_loaded_size(origin_img.size());
    // The source is shown whatever the size fields hold; a size that cannot be used leaves
    // the processed side as it is until the user corrects it.
    _draw_source();
    run_guarded("_update_preview", [this] { _update_preview(); });
    _set_status(QStringLiteral("已加载: %1  %2x%3")
                    .arg(last_path_component(event.path))
                    .arg(origin_img.width())
                    .arg(origin_img.height()));
}

void IconConverterApp::_write_loaded_size(QSize size) {
    _writing_loaded_size = true;
    const auto done = qScopeGuard([this] { _writing_loaded_size = false; });
    _settings->resize_w.set(size.width());
    _settings->resize_h.set(size.height());
}

bool IconConverterApp::_preview_busy() const {
    return _preview_loader->busy() || _preview_images->output_pending();
}

void IconConverterApp::_clear_preview() {
    _preview_loader->cancel();
    _load.reset();
    origin_img = QImage();
    _loaded_path.clear();
    _preview_images->use(QImage());  // lets the display copy of a large source go
    _settings->src_path.set(QString());
    _show_placeholder();
    _lbl_orig_info->clear();
    _set_status(QStringLiteral("已清空"));
}

}  // namespace tessavo
