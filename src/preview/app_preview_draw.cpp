// Redrawing the preview: the source and its processed form, each fitted to its canvas
// with its size above it, and the size summary. The processed canvas first shows a
// stand-in resampled from the source, then what the chosen encoder writes, decoded back.
// Each picture is made at the screen's pixels, and everything is drawn again when the
// canvases change size.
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

namespace {
QString summary_text(QSize source, QSize output) {
    return QStringLiteral("原图 %1 → 输出 %2")
        .arg(source_size_text(source), processed_size_text(output));
}

// `picture` resized to `size` unless it has that size already.
QImage sized(const QImage& picture, QSize size) {
    return picture.size() == size ? picture : resize_lanczos(picture, size);
}
}  // namespace

QSize IconConverterApp::_largest_box() const {
    return largest_box(
        _canvas_orig, canvas_layout(_canvas_orig).box_px.expandedTo(canvas_layout(_canvas).box_px));
}

void IconConverterApp::_update_preview() {
    if (_load) {
        // Drawn from the quick picture of the source being loaded, never from the one
        // it replaces.
        if (!_writing_loaded_size) _load->settings_changed = true;
        _draw_loading();
        return;
    }
    if (origin_img.isNull()) return;
    // The resize step's size, unguarded: a size that cannot be read or used throws from
    // here and leaves both pictures as they are. (A vector is drawn at the output size;
    // the size shown until the output arrives is that of the resized source.)
    const ConvertOptions options = _settings->convert_options();
    const QSize processed = processed_size(origin_img.size(), options);
    _preview_images->use(origin_img);
    _preview_images->cancel();  // an output still being made is for older settings
    _output.reset();
    _stand_in_size = processed;

    try {
        _draw_source();
        _draw_stand_in();
        const CanvasLayout layout = canvas_layout(_canvas);
        _preview_images->request_output(
            _loaded_path, _settings->target_fmt.get(), options, layout.box_px, _largest_box(),
            [this](const OutputPreview& output) { _show_output(output); });
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: preview drawing failed: %s\n", failure.what());
        _show_placeholder();
    }
}

void IconConverterApp::_redraw_preview() {
    _apply_palette_colours();
    if (_load) {
        _draw_loading();
    } else if (origin_img.isNull()) {
        for (Canvas* canvas : {_canvas_orig, _canvas})
            draw_hint(canvas, QStringLiteral("选择图片后显示"));
    } else {
        _draw_source();
        if (_output)
            _draw_output(*_output);
        else if (_stand_in_size.isValid())
            _draw_stand_in();
    }
}

void IconConverterApp::_draw_source() {
    const CanvasLayout layout = canvas_layout(_canvas_orig);
    const QSize shown = fit_within(origin_img.size(), layout.box_px);
    _orig_tk = screen_pixmap(_preview_images->resampled(shown, _largest_box()), layout);
    draw_picture(_canvas_orig, layout, _orig_tk, source_size_text(origin_img.size()));
}

void IconConverterApp::_draw_stand_in() {
    const CanvasLayout layout = canvas_layout(_canvas);
    const QSize shown = fit_within(_stand_in_size, layout.box_px);
    preview_img = screen_pixmap(_preview_images->resampled(shown, _largest_box()), layout);
    draw_picture(_canvas, layout, preview_img, processed_size_text(_stand_in_size));
    _lbl_orig_info->setText(summary_text(origin_img.size(), _stand_in_size));
}

void IconConverterApp::_draw_loading() {
    if (_load->first_picture.isNull()) {
        for (Canvas* canvas : {_canvas_orig, _canvas}) draw_hint(canvas, QStringLiteral("加载中…"));
        return;
    }
    const QSize source_size = _load->source_size;
    const CanvasLayout source = canvas_layout(_canvas_orig);
    _orig_tk =
        screen_pixmap(sized(_load->first_picture, fit_within(source_size, source.box_px)), source);
    draw_picture(_canvas_orig, source, _orig_tk, source_size_text(source_size));

    // The processed side stands in with the quick picture at the size the settings give.
    ConvertOptions options;
    QSize processed;
    try {
        options = _settings->convert_options();
        processed = processed_size(source_size, options);
    } catch (const std::exception&) {
        return;  // reported by the redraw that wrote the size; the side stays as it is
    }
    const CanvasLayout layout = canvas_layout(_canvas);
    preview_img =
        screen_pixmap(sized(_load->first_picture, fit_within(processed, layout.box_px)), layout);
    draw_picture(_canvas, layout, preview_img, processed_size_text(processed));
    _lbl_orig_info->setText(summary_text(source_size, processed));
}

void IconConverterApp::_show_output(const OutputPreview& output) {
    _output = std::make_unique<OutputPreview>(output);
    _draw_output(output);
}

void IconConverterApp::_draw_output(const OutputPreview& output) {
    const CanvasLayout canvas = canvas_layout(_canvas);
    const OutputLayout laid_out =
        output.box == canvas.box_px ? output.layout : lay_out_output(output, canvas.box_px);
    const double ratio = canvas.ratio;
    const auto row_extent = [](const std::vector<QImage>& row) {
        QSize extent(-ENTRY_GAP, 0);
        for (const QImage& entry : row)
            extent = {extent.width() + entry.width() + ENTRY_GAP,
                      std::max(extent.height(), entry.height())};
        return extent;
    };
    // An icon's smaller entries stand in rows along the bottom, at their own size, the
    // smallest at the very bottom; the picture is centred in what they leave.
    const std::vector<std::vector<QImage>>& rows = laid_out.rows;
    std::vector<double> row_bottoms(rows.size());
    double bottom = canvas.area.bottom();
    for (size_t i = rows.size(); i-- > 0;) {
        row_bottoms[i] = bottom;
        bottom -= (row_extent(rows[i]).height() + ENTRY_GAP) / ratio;
    }
    const QPointF centre(canvas.area.center().x(), (canvas.area.top() + bottom) / 2);
    preview_img = screen_pixmap(laid_out.picture, canvas);
    draw_picture(_canvas, canvas, preview_img,
                 QStringLiteral("%1 · %2").arg(processed_size_text(output.written),
                                               byte_size_text(output.bytes)),
                 centre);
    for (size_t i = 0; i < rows.size(); ++i) {
        double x = canvas.area.center().x() - row_extent(rows[i]).width() / ratio / 2;
        for (const QImage& entry : rows[i]) {
            _canvas->draw_image(
                screen_pixmap(entry, canvas),
                {x + entry.width() / ratio / 2, row_bottoms[i] - entry.height() / ratio / 2});
            x += (entry.width() + ENTRY_GAP) / ratio;
        }
    }
    _lbl_orig_info->setText(summary_text(origin_img.size(), output.written));
}

}  // namespace tessavo
