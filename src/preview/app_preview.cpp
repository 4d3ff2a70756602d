// The preview panel of the right pane: building it, the placeholder, loading a source for
// preview and clearing it. The redraw is in app_preview_draw.cpp.
#include "app/icon_converter_app.h"

#include <cstdio>
#include <exception>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/reasons_zh.h"
#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/path_parts.h"
#include "jobs/find_images.h"
#include "preview/canvas.h"
#include "preview/preview_images.h"
#include "preview/preview_loader.h"
#include "preview/preview_style.h"

namespace tessavo {

using namespace preview_style;

namespace {
QLabel* styled_label(const QString& text, int points, bool bold, const char* colour) {
    auto* label = new QLabel(text);
    label->setFont(default_font(points, bold));
    if (colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(QLatin1String(colour)));
        label->setPalette(palette);
    }
    return label;
}

// "原图" above its canvas; the canvas keeps 2 pixels of margin in its column.
QVBoxLayout* canvas_column(const QString& caption, Canvas* canvas) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* label = styled_label(caption, 9, false, "#888");
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    auto* framed = new QVBoxLayout;
    framed->setContentsMargins(2, 2, 2, 2);
    framed->addWidget(canvas);
    column->addLayout(framed, 1);
    return column;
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
    _lbl_info = styled_label(QStringLiteral("预览"), 11, true, nullptr);
    _lbl_info->setObjectName(QStringLiteral("preview_title"));
    _lbl_orig_info = styled_label(QString(), 9, false, "#666");
    _lbl_orig_info->setObjectName(QStringLiteral("size_summary"));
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
    columns->addLayout(canvas_column(QStringLiteral("原图"), _canvas_orig), 1);
    columns->addLayout(canvas_column(QStringLiteral("处理后"), _canvas), 1);
    pane->addLayout(columns, 1);

    _show_placeholder();
}

void IconConverterApp::_show_placeholder() {
    _preview_images->cancel();
    for (Canvas* canvas : {_canvas_orig, _canvas}) {
        canvas->erase();
        const QSize size = floored_size(canvas, PLACEHOLDER_FLOOR_W, PLACEHOLDER_FLOOR_H);
        canvas->draw_text(QStringLiteral("选择图片后显示"), centre_of(size), default_font(10),
                          QColor(0xbb, 0xbb, 0xbb));
    }
    _orig_tk = QPixmap();
    preview_img = QPixmap();
}

void IconConverterApp::_load_image() {
    const QString src = _settings->src_path.get().trimmed();
    if (src.isEmpty()) {
        _dialogs->warning(QStringLiteral("提示"), QStringLiteral("请先选择源文件"));
        return;
    }
    const QSize canvas1 = floored_size(_canvas_orig, CANVAS_FLOOR, CANVAS_FLOOR);
    const QSize canvas2 = floored_size(_canvas, CANVAS_FLOOR, CANVAS_FLOOR);
    LoadRequest request;
    request.source = src;
    request.folder = _settings->batch_mode.get();
    request.include_subdirs = _settings->include_subdirs.get();
    request.picture_box = picture_box(canvas1);
    request.cover = picture_box(canvas1).expandedTo(picture_box(canvas2));
    request.large_pixels = _preview_images->large_source_pixels();
    _preview_loader->load(request, [this](const LoadEvent& event) { _on_load_event(event); });
}

void IconConverterApp::_on_load_event(const LoadEvent& event) {
    switch (event.kind) {
        case LoadEvent::ScanFailed:
            std::fprintf(stderr, "tessavo: _load_image: %s\n", qPrintable(event.message));
            return;
        case LoadEvent::NothingFound:
            _dialogs->information(QStringLiteral("提示"), QStringLiteral("文件夹中未找到图片"));
            return;
        case LoadEvent::FirstPicture: {
            // The source canvas only: the rest follows the full decode.
            const QSize canvas1 = floored_size(_canvas_orig, CANVAS_FLOOR, CANVAS_FLOOR);
            if (!_before_first_picture)
                _before_first_picture.emplace(_canvas_orig->items(), _orig_tk);
            _orig_tk = QPixmap::fromImage(event.image);
            draw_picture(_canvas_orig, canvas1, _orig_tk, source_size_text(event.source_size));
            return;
        }
        case LoadEvent::Failed:
            if (_before_first_picture) {
                _canvas_orig->restore(std::move(_before_first_picture->first));
                _orig_tk = _before_first_picture->second;
                _before_first_picture.reset();
            }
            origin_img = QImage();
            _loaded_path.clear();
            _dialogs->error(QStringLiteral("加载失败"),
                            QStringLiteral("无法加载图片：") + chinese_reason(event.message));
            return;
        case LoadEvent::Loaded:
            break;
    }
    _before_first_picture.reset();
    origin_img = event.image;
    _loaded_path = event.path;
    _preview_images->use(origin_img, event.display_copy);
    const int w = origin_img.width();
    const int h = origin_img.height();
    try {
        _settings->resize_w.set(w);
        _settings->resize_h.set(h);
        _update_preview();
        _set_status(
            QStringLiteral("已加载: %1  %2x%3").arg(last_path_component(event.path)).arg(w).arg(h));
    } catch (const std::exception& e) {
        LoadEvent failed;
        failed.kind = LoadEvent::Failed;
        failed.message = QString::fromUtf8(e.what());
        _on_load_event(failed);
    }
}

bool IconConverterApp::_preview_busy() const {
    return _preview_loader->busy() || _preview_images->output_pending();
}

void IconConverterApp::_clear_preview() {
    _preview_loader->cancel();
    _before_first_picture.reset();
    origin_img = QImage();
    _loaded_path.clear();
    _preview_images->use(QImage());  // lets the display copy of a large source go
    _settings->src_path.set(QString());
    _show_placeholder();
    _lbl_orig_info->clear();
    _set_status(QStringLiteral("已清空"));
}

}  // namespace tessavo
