/*
 * Keeps a list of drawn items and repaints the whole widget from it, so each drawing call just
 * appends to the list and asks for a repaint. Painting fills the background, then walks the list
 * in order, laying a checkerboard under images that have an alpha channel. A resize or palette
 * change doesn't touch the items: it only calls the owner's callback, which can erase and draw
 * again.
 */
#include "preview/canvas.h"

#include <cmath>

#include <QEvent>
#include <QPainter>

namespace tessavo {

namespace {
// Transparency is shown over a light checkerboard, inside the image's own rectangle only,
// so the canvas around it keeps its plain background. The squares are whole screen
// pixels wide, so they stay crisp at any scale.
constexpr int CHECKER_SQUARE = 8;
const QColor CHECKER_LIGHT{0xff, 0xff, 0xff};
const QColor CHECKER_DARK{0xdc, 0xdc, 0xdc};

void paint_checkerboard(QPainter& painter, const QRectF& area, double ratio) {
    // The saved state lets the clip end with this image, so the items painted after it are not cut
    // to its area.
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, CHECKER_LIGHT);
    // At ratio 1.1 a square of 8 would be 8.8 screen pixels, so it becomes 9, which is about 8.18
    // widget pixels.
    const double square = std::round(CHECKER_SQUARE * ratio) / ratio;
    // Counts are rounded up: an area 20 wide with squares of 8 takes 3 columns, and the clip cuts
    // the third at the edge.
    const int columns = int(std::ceil(area.width() / square));
    const int rows = int(std::ceil(area.height() / square));
    for (int row = 0; row < rows; ++row)
        for (int column = row % 2; column < columns; column += 2)
            painter.fillRect(
                QRectF(area.left() + column * square, area.top() + row * square, square, square),
                CHECKER_DARK);
    painter.restore();
}
}  // namespace

QRectF Canvas::Item::image_area() const {
    if (!is_image()) return {};
    const double ratio = image.devicePixelRatio();
    // The arithmetic is in screen pixels, so the corner lands on a whole one. At ratio 1.5, a
    // centre at 33.5 becomes 50, an image 5 wide starts at 48, and the result is 32 in widget
    // pixels.
    const double left = std::floor(centre.x() * ratio) - image.width() / 2;
    const double top = std::floor(centre.y() * ratio) - image.height() / 2;
    return {left / ratio, top / ratio, image.width() / ratio, image.height() / ratio};
}

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize Canvas::current_size() const {
    return shown_ ? size() : QSize(1, 1);
}

void Canvas::erase() {
    items_.clear();
    update();
}

void Canvas::draw_image(const QPixmap& image, QPointF centre) {
    Item item;
    item.centre = centre;
    item.image = image;
    items_.push_back(std::move(item));
    update();
}

void Canvas::draw_text(const QString& text, QPointF centre, const QFont& font,
                       const QColor& color) {
    items_.push_back({centre, QPixmap(), text, font, color});
    update();
}

void Canvas::restore(std::vector<Item> items) {
    items_ = std::move(items);
    update();
}

void Canvas::showEvent(QShowEvent* event) {
    shown_ = true;
    QWidget::showEvent(event);
}

void Canvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes before the first show are not reported, as current_size still gives 1 x 1 then.
    if (shown_ && changed_) changed_();
}

void Canvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && changed_) changed_();
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    for (const Item& item : items_) {
        if (item.is_image()) {
            const QRectF area = item.image_area();
            if (item.image.hasAlphaChannel()) paint_checkerboard(painter, area, pixel_ratio());
            painter.drawPixmap(area.topLeft(), item.image);
        } else {
            // The font is set before measuring, since fontMetrics follows the painter's current
            // font.
            painter.setFont(item.font);
            painter.setPen(item.color);
            // A text wider than a narrow canvas loses its end, not both of its sides.
            const QString shown =
                painter.fontMetrics().elidedText(item.text, Qt::ElideRight, width() - 4);
            QRectF box = painter.fontMetrics().boundingRect(shown);
            box.moveCenter(item.centre);
            painter.drawText(box, Qt::AlignCenter, shown);
        }
    }
}

}  // namespace tessavo
