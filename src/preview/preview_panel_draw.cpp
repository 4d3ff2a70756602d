// Redrawing the preview: the source and its processed form, each fitted to its canvas
// with its size above it, and the size summary. The processed canvas first shows a
// stand-in resampled from the source, then what the chosen encoder writes, decoded back.
// Each picture is made at the screen's pixels, and everything is drawn again when the
// canvases change size.
#include "preview/preview_panel.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <QLabel>

#include "engine/path_parts.h"
#include "engine/resize.h"
#include "jobs/combine_icon.h"
#include "preview/canvas.h"
#include "preview/combined_preview.h"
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

QSize PreviewPanel::cover_box() const {
    return preview_style::largest_box(
        source_canvas,
        canvas_layout(source_canvas).box_px.expandedTo(canvas_layout(output_canvas).box_px));
}

void PreviewPanel::settings_changed() {
    if (load_) {
        // Drawn from the quick picture of the source being loaded, never from the one
        // it replaces.
        if (!writing_size_) load_->settings_changed = true;
        draw_loading();
        return;
    }
    if (source_.isNull()) return;
    // The resize step's size, unguarded: a size that cannot be read or used throws from
    // here and leaves both pictures as they are. (A vector is drawn at the output size;
    // the size shown until the output arrives is that of the resized source.)
    const ConvertOptions options = host_.convert_options();
    const QSize processed = processed_size(source_.size(), options);
    images_->use(source_);
    images_->cancel();  // an output still being made is for older settings
    combined_->cancel();
    output_.reset();
    stand_in_size_ = processed;

    try {
        draw_source();
        draw_stand_in();
        const CanvasLayout layout = canvas_layout(output_canvas);
        const auto show = [this](const OutputPreview& output) { show_output(output); };
        const QString format = host_.output_format();
        // A folder combined into one icon shows that icon, not its first image converted.
        const QString combined_into = folder_.isEmpty() ? QString() : host_.combined_icon_folder();
        if (combined_into.isEmpty())
            images_->request_output(source_path_, format, options, layout.box_px, cover_box(),
                                    show);
        else
            combined_->request(folder_,
                               join_path(combined_into, combined_icon_name(folder_, format)),
                               format, options, layout.box_px, cover_box(), show);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: preview drawing failed: %s\n", failure.what());
        show_placeholder();
    }
}

void PreviewPanel::redraw() {
    apply_palette_colours();
    if (load_) {
        draw_loading();
    } else if (source_.isNull()) {
        for (Canvas* canvas : {source_canvas, output_canvas})
            draw_hint(canvas, QStringLiteral("选择图片后显示"));
    } else {
        draw_source();
        if (output_)
            draw_output(*output_);
        else if (stand_in_size_.isValid())
            draw_stand_in();
    }
}

void PreviewPanel::draw_source() {
    const CanvasLayout layout = canvas_layout(source_canvas);
    const QSize shown = fit_within(source_.size(), layout.box_px);
    source_picture_ = screen_pixmap(images_->resampled(shown, cover_box()), layout);
    draw_picture(source_canvas, layout, source_picture_, source_size_text(source_.size()));
}

void PreviewPanel::draw_stand_in() {
    const CanvasLayout layout = canvas_layout(output_canvas);
    const QSize shown = fit_within(stand_in_size_, layout.box_px);
    output_picture_ = screen_pixmap(images_->resampled(shown, cover_box()), layout);
    draw_picture(output_canvas, layout, output_picture_, processed_size_text(stand_in_size_));
    summary_label->setText(summary_text(source_.size(), stand_in_size_));
}

void PreviewPanel::draw_loading() {
    if (load_->first_picture.isNull()) {
        for (Canvas* canvas : {source_canvas, output_canvas})
            draw_hint(canvas, QStringLiteral("加载中…"));
        return;
    }
    const QSize source_size = load_->source_size;
    const CanvasLayout source = canvas_layout(source_canvas);
    source_picture_ =
        screen_pixmap(sized(load_->first_picture, fit_within(source_size, source.box_px)), source);
    draw_picture(source_canvas, source, source_picture_, source_size_text(source_size));

    // The processed side stands in with the quick picture at the size the settings give.
    ConvertOptions options;
    QSize processed;
    try {
        options = host_.convert_options();
        processed = processed_size(source_size, options);
    } catch (const std::exception&) {
        return;  // reported by the redraw that wrote the size; the side stays as it is
    }
    const CanvasLayout layout = canvas_layout(output_canvas);
    output_picture_ =
        screen_pixmap(sized(load_->first_picture, fit_within(processed, layout.box_px)), layout);
    draw_picture(output_canvas, layout, output_picture_, processed_size_text(processed));
    summary_label->setText(summary_text(source_size, processed));
}

void PreviewPanel::show_output(const OutputPreview& output) {
    output_ = std::make_unique<OutputPreview>(output);
    draw_output(output);
}

void PreviewPanel::draw_output(const OutputPreview& output) {
    const CanvasLayout canvas = canvas_layout(output_canvas);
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
    output_picture_ = screen_pixmap(laid_out.picture, canvas);
    draw_picture(output_canvas, canvas, output_picture_,
                 QStringLiteral("%1 · %2").arg(processed_size_text(output.written),
                                               byte_size_text(output.bytes)),
                 centre);
    for (size_t i = 0; i < rows.size(); ++i) {
        double x = canvas.area.center().x() - row_extent(rows[i]).width() / ratio / 2;
        for (const QImage& entry : rows[i]) {
            output_canvas->draw_image(
                screen_pixmap(entry, canvas),
                {x + entry.width() / ratio / 2, row_bottoms[i] - entry.height() / ratio / 2});
            x += (entry.width() + ENTRY_GAP) / ratio;
        }
    }
    summary_label->setText(summary_text(source_.size(), output.written));
}

}  // namespace tessavo
