// Redrawing the preview: the source and its processed form, each fitted to its canvas
// with its size above it, and the size summary.
#include "app/icon_converter_app.h"

#include <cstdio>
#include <exception>

#include <QLabel>

#include "decode/decode_client.h"
#include "engine/process_image.h"
#include "engine/resize.h"
#include "preview/canvas.h"
#include "preview/preview_images.h"
#include "preview/preview_style.h"

namespace tessavo {

using namespace preview_style;

namespace {
// Returns the index of the picture's item.
int draw_picture(Canvas* canvas, QSize canvas_size, const QPixmap& picture,
                 const QString& size_text) {
    canvas->erase();
    const int index = canvas->draw_image(picture, centre_of(canvas_size));
    canvas->draw_text(size_text, {canvas_size.width() / 2, SIZE_TEXT_Y}, default_font(10, true),
                      QColor(0x33, 0x33, 0x33));
    return index;
}

QSize picture_box(QSize canvas_size) {
    return canvas_size - QSize(PICTURE_INSET, PICTURE_INSET);
}
}  // namespace

void IconConverterApp::_update_preview() {
    if (origin_img.isNull()) return;
    // The resize step, unguarded: a size that cannot be read or used throws from here and
    // leaves both pictures as they are. Only its size is needed so far; the pixels are
    // made below, and only where they are shown at their own size.
    const ConvertOptions options = _settings->convert_options();
    // A vector is drawn at the output size, as a conversion draws it, instead of resampled
    // from the picture on the left.
    const QImage drawn =
        _vector_source.isEmpty()
            ? QImage()
            : decode_prepared_source(_vector_source, QStringLiteral("PNG"), options).image;
    const QSize processed =
        drawn.isNull() ? processed_size(origin_img.size(), options) : drawn.size();
    _preview_images->use(origin_img);
    _preview_images->cancel();  // an exact picture still being made is for older settings

    try {
        const QSize canvas1 = floored_size(_canvas_orig, CANVAS_FLOOR, CANVAS_FLOOR);
        const QSize canvas2 = floored_size(_canvas, CANVAS_FLOOR, CANVAS_FLOOR);
        const QSize cover = picture_box(canvas1).expandedTo(picture_box(canvas2));

        const QString orig_info =
            QStringLiteral("%1×%2").arg(origin_img.width()).arg(origin_img.height());
        const QSize source_shown = fit_within(origin_img.size(), picture_box(canvas1));
        _orig_tk = QPixmap::fromImage(_preview_images->resampled(source_shown, cover));
        draw_picture(_canvas_orig, canvas1, _orig_tk, orig_info);

        const QString info =
            QStringLiteral("%1 × %2").arg(processed.width()).arg(processed.height());
        const QSize shown = fit_within(processed, picture_box(canvas2));
        // Shown at its own size, the processed image is what a conversion writes and must
        // be exact; shrunk to fit, it is resampled straight from the source.
        const bool one_to_one = shown == processed && processed != origin_img.size();
        const bool exact_later = drawn.isNull() && one_to_one && _preview_images->is_large();
        QImage picture;
        if (!drawn.isNull())
            picture = shown == processed ? drawn : resize_lanczos(drawn, shown);
        else
            picture = one_to_one && !exact_later ? process_image(origin_img, options)
                                                 : _preview_images->resampled(shown, cover);
        preview_img = QPixmap::fromImage(picture);
        const int index = draw_picture(_canvas, canvas2, preview_img, info);
        if (exact_later) {
            // Until then the canvas shows a stand-in of the same size made from the
            // display copy.
            _preview_images->request_exact(options, [this, index](const QImage& exact) {
                preview_img = QPixmap::fromImage(exact);
                _canvas->replace_image(index, preview_img);
            });
        }

        _lbl_orig_info->setText(QStringLiteral("原图 %1 → 输出 %2").arg(orig_info, info));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: preview drawing failed: %s\n", failure.what());
        _show_placeholder();
    }
}

}  // namespace tessavo
