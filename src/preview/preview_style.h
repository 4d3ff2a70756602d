#pragma once
// Fonts, colours and the geometry shared by the preview panel's builder and its redraw.
//
// A canvas is laid out in its own pixels; the pictures on it are made at the screen's
// pixels (`CanvasLayout::box_px`), so that on a high-density screen they are as sharp as
// the text around them.

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QScreen>
#include <QSize>
#include <QString>

#include "preview/canvas.h"

namespace tessavo::preview_style {

// A canvas that reads smaller than this (as before the window is laid out) is treated as
// this large.
inline constexpr int CANVAS_FLOOR = 100;
inline constexpr int PLACEHOLDER_FLOOR_W = 200;
inline constexpr int PLACEHOLDER_FLOOR_H = 100;
// Room left around a picture inside its canvas, on each side.
inline constexpr int PICTURE_MARGIN = 10;
// Height of the centre of a picture's size text; the picture starts below it.
inline constexpr int SIZE_TEXT_Y = 20;
inline constexpr int SIZE_TEXT_GAP = 4;

inline QFont default_font(int points, bool bold = false) {
    QFont font(QApplication::font().family(), points);
    font.setBold(bold);
    return font;
}
inline QFont size_text_font() {
    return default_font(10, true);
}

// `share` of `text` over `background`: the palette's own text colour, dimmed.
inline QColor dimmed(const QPalette& palette, double share) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor back = palette.color(QPalette::Window);
    const auto mix = [share](int a, int b) {
        return int(std::lround(a * share + b * (1 - share)));
    };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                  mix(text.blue(), back.blue()));
}
// The size texts over the pictures.
inline QColor size_text_colour(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}
// The size summary of the header.
inline QColor summary_colour(const QPalette& palette) {
    return dimmed(palette, 0.6);
}
// The captions "原图" and "处理后", and hints in the settings pane.
inline QColor caption_colour(const QPalette& palette) {
    return dimmed(palette, 0.45);
}
// The placeholder and "加载中…" on an empty canvas.
inline QColor hint_colour(const QPalette& palette) {
    return dimmed(palette, 0.3);
}

inline QSize floored_size(const Canvas* canvas, int min_w, int min_h) {
    const QSize now = canvas->current_size();
    return {std::max(now.width(), min_w), std::max(now.height(), min_h)};
}

inline QPoint centre_of(QSize size) {
    return {size.width() / 2, size.height() / 2};
}

// Where a canvas shows its picture.
struct CanvasLayout {
    QSize size;        // the canvas, floored
    double ratio = 1;  // screen pixels per canvas pixel
    QRectF area;       // where the picture may go: below the size text, inside the margins
    QSize box_px;      // the same in screen pixels: the largest picture shown one for one
    QPointF centre() const { return area.center(); }
};

inline CanvasLayout canvas_layout(const Canvas* canvas) {
    CanvasLayout layout;
    layout.size = floored_size(canvas, CANVAS_FLOOR, CANVAS_FLOOR);
    layout.ratio = canvas->pixel_ratio();
    const int text_bottom = SIZE_TEXT_Y + (QFontMetrics(size_text_font()).height() + 1) / 2;
    const int top = text_bottom + SIZE_TEXT_GAP;
    layout.area = QRectF(PICTURE_MARGIN, top, layout.size.width() - 2 * PICTURE_MARGIN,
                         std::max(1, layout.size.height() - top - PICTURE_MARGIN));
    layout.box_px = QSize(std::max(1, int(std::floor(layout.area.width() * layout.ratio))),
                          std::max(1, int(std::floor(layout.area.height() * layout.ratio))));
    return layout;
}

// The largest picture box any canvas of `widget`'s window can get, in screen pixels: what
// the copies kept for redrawing are made to cover, so that a larger window needs no new one.
inline QSize largest_box(const Canvas* canvas, QSize at_least) {
    const QScreen* screen = canvas->screen();
    QSize size = screen ? screen->availableGeometry().size() * canvas->pixel_ratio() : QSize();
    return size.expandedTo(at_least);
}

// The size texts above the pictures: the source's "W×H", the processed picture's "W × H".
inline QString source_size_text(QSize size) {
    return QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
}
inline QString processed_size_text(QSize size) {
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

// A picture of `image`'s pixels shown one for one on the screen of `layout`.
inline QPixmap screen_pixmap(const QImage& image, const CanvasLayout& layout) {
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(layout.ratio);
    return pixmap;
}

// Erases `canvas` and draws `picture` centred at `centre` (by default in the picture area)
// with its size text above.
inline void draw_picture(Canvas* canvas, const CanvasLayout& layout, const QPixmap& picture,
                         const QString& size_text, QPointF centre) {
    canvas->erase();
    canvas->draw_image(picture, centre);
    canvas->draw_text(size_text, {layout.size.width() / 2.0, double(SIZE_TEXT_Y)}, size_text_font(),
                      size_text_colour(canvas->palette()));
}
inline void draw_picture(Canvas* canvas, const CanvasLayout& layout, const QPixmap& picture,
                         const QString& size_text) {
    draw_picture(canvas, layout, picture, size_text, layout.centre());
}

// Erases `canvas` and writes `text` in its middle, as the placeholder does.
inline void draw_hint(Canvas* canvas, const QString& text) {
    canvas->erase();
    const QSize size = floored_size(canvas, PLACEHOLDER_FLOOR_W, PLACEHOLDER_FLOOR_H);
    canvas->draw_text(text, centre_of(size), default_font(10), hint_colour(canvas->palette()));
}

}  // namespace tessavo::preview_style
