// Redrawing the preview: the source and its processed form, each fitted to its canvas
// with its size above it, and the size summary. The processed canvas first shows a
// stand-in resampled from the source, then what the chosen encoder writes, decoded back.
#include <algorithm>
#include <cstdio>
#include <exception>

#include <QLabel>

#include "app/icon_converter_app.h"
#include "engine/resize.h"
#include "preview/canvas.h"
#include "preview/output_preview.h"
#include "preview/preview_images.h"
#include "preview/preview_style.h"

namespace tessavo {

using namespace preview_style;

void IconConverterApp::_update_preview() {
    if (origin_img.isNull()) return;
    // The resize step's size, unguarded: a size that cannot be read or used throws from
    // here and leaves both pictures as they are. (A vector is drawn at the output size;
    // the size shown until the output arrives is that of the resized source.)
    const ConvertOptions options = _settings->convert_options();
    const QSize processed = processed_size(origin_img.size(), options);
    _preview_images->use(origin_img);
    _preview_images->cancel();  // an output still being made is for older settings

    try {
        const QSize canvas1 = floored_size(_canvas_orig, CANVAS_FLOOR, CANVAS_FLOOR);
        const QSize canvas2 = floored_size(_canvas, CANVAS_FLOOR, CANVAS_FLOOR);
        const QSize cover = picture_box(canvas1).expandedTo(picture_box(canvas2));

        const QString orig_info = source_size_text(origin_img.size());
        const QSize source_shown = fit_within(origin_img.size(), picture_box(canvas1));
        _orig_tk = QPixmap::fromImage(_preview_images->resampled(source_shown, cover));
        draw_picture(_canvas_orig, canvas1, _orig_tk, orig_info);

        const QString info = processed_size_text(processed);
        const QSize shown = fit_within(processed, picture_box(canvas2));
        preview_img = QPixmap::fromImage(_preview_images->resampled(shown, cover));
        draw_picture(_canvas, canvas2, preview_img, info);
        _lbl_orig_info->setText(QStringLiteral("原图 %1 → 输出 %2").arg(orig_info, info));

        _preview_images->request_output(
            _loaded_path, _settings->target_fmt.get(), options, picture_box(canvas2),
            [this](const OutputPreview& output) { _show_output(output); });
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: preview drawing failed: %s\n", failure.what());
        _show_placeholder();
    }
}

void IconConverterApp::_show_output(const OutputPreview& output) {
    const QSize canvas2 = floored_size(_canvas, CANVAS_FLOOR, CANVAS_FLOOR);
    const QString info = processed_size_text(output.size);
    // An icon's smaller entries stand in a row along the bottom, at their own size.
    int row_height = 0;
    int row_width = -ENTRY_GAP;
    for (const QImage& entry : output.smaller_entries) {
        row_height = std::max(row_height, entry.height());
        row_width += entry.width() + ENTRY_GAP;
    }
    const int inset = PICTURE_INSET / 2;
    const int row_space = row_height > 0 ? row_height + ENTRY_GAP : 0;
    const QPoint centre(canvas2.width() / 2, (canvas2.height() - row_space) / 2);
    preview_img = QPixmap::fromImage(output.picture);
    draw_picture(_canvas, canvas2, preview_img,
                 QStringLiteral("%1 · %2").arg(info, byte_size_text(output.bytes)), centre);
    int x = (canvas2.width() - row_width) / 2;
    const int row_bottom = canvas2.height() - inset;
    for (const QImage& entry : output.smaller_entries) {
        const QPoint entry_centre(x + entry.width() / 2, row_bottom - entry.height() / 2);
        _canvas->draw_image(QPixmap::fromImage(entry), entry_centre);
        x += entry.width() + ENTRY_GAP;
    }
    _lbl_orig_info->setText(
        QStringLiteral("原图 %1 → 输出 %2").arg(source_size_text(origin_img.size()), info));
}

}  // namespace tessavo
