#pragma once
// Fonts, colours and sizes shared by the preview panel's builder and its redraw.

#include <algorithm>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

#include "preview/canvas.h"

namespace tessavo::preview_style {

// A canvas that reads smaller than this (as before the window is laid out) is treated as
// this large.
inline constexpr int CANVAS_FLOOR = 100;
inline constexpr int PLACEHOLDER_FLOOR_W = 200;
inline constexpr int PLACEHOLDER_FLOOR_H = 100;
// Room left around a picture inside its canvas.
inline constexpr int PICTURE_INSET = 20;
// Height of the centre of a picture's size text.
inline constexpr int SIZE_TEXT_Y = 20;

inline QFont default_font(int points, bool bold = false) {
    QFont font(QApplication::font().family(), points);
    font.setBold(bold);
    return font;
}

inline QSize floored_size(const Canvas* canvas, int min_w, int min_h) {
    const QSize now = canvas->current_size();
    return {std::max(now.width(), min_w), std::max(now.height(), min_h)};
}

inline QPoint centre_of(QSize size) {
    return {size.width() / 2, size.height() / 2};
}

// The size texts above the pictures: the source's "W×H", the processed picture's "W × H".
inline QString source_size_text(QSize size) {
    return QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
}
inline QString processed_size_text(QSize size) {
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

// Where a picture may go on a canvas of `canvas_size`.
inline QSize picture_box(QSize canvas_size) {
    return canvas_size - QSize(PICTURE_INSET, PICTURE_INSET);
}

// Erases `canvas` and draws `picture` centred at `centre` with its size text; returns the
// index of the picture's item.
inline int draw_picture(Canvas* canvas, QSize canvas_size, const QPixmap& picture,
                        const QString& size_text, QPoint centre) {
    canvas->erase();
    const int index = canvas->draw_image(picture, centre);
    canvas->draw_text(size_text, {canvas_size.width() / 2, SIZE_TEXT_Y}, default_font(10, true),
                      QColor(0x33, 0x33, 0x33));
    return index;
}
inline int draw_picture(Canvas* canvas, QSize canvas_size, const QPixmap& picture,
                        const QString& size_text) {
    return draw_picture(canvas, canvas_size, picture, size_text, centre_of(canvas_size));
}

}  // namespace tessavo::preview_style
