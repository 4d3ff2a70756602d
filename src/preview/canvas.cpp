#include "preview/canvas.h"

#include <QPainter>

namespace tessavo {

namespace {
// Transparency is shown over a light checkerboard, inside the image's own rectangle only,
// so the canvas around it keeps its plain background.
constexpr int CHECKER_SQUARE = 8;
const QColor CHECKER_LIGHT{0xff, 0xff, 0xff};
const QColor CHECKER_DARK{0xdc, 0xdc, 0xdc};

void paint_checkerboard(QPainter& painter, const QRect& rect) {
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, CHECKER_LIGHT);
    for (int y = rect.top(); y <= rect.bottom(); y += CHECKER_SQUARE) {
        const int row = (y - rect.top()) / CHECKER_SQUARE;
        for (int x = rect.left() + (row % 2) * CHECKER_SQUARE; x <= rect.right();
             x += 2 * CHECKER_SQUARE)
            painter.fillRect(x, y, CHECKER_SQUARE, CHECKER_SQUARE, CHECKER_DARK);
    }
    painter.restore();
}
}  // namespace

QRect Canvas::Item::image_rect() const {
    if (!is_image()) return {};
    const QSize size = image.deviceIndependentSize().toSize();
    return {centre - QPoint(size.width() / 2, size.height() / 2), size};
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

int Canvas::draw_image(const QPixmap& image, QPoint centre) {
    Item item;
    item.centre = centre;
    item.image = image;
    items_.push_back(std::move(item));
    update();
    return int(items_.size()) - 1;
}

void Canvas::draw_text(const QString& text, QPoint centre, const QFont& font, const QColor& color) {
    items_.push_back({centre, QPixmap(), text, font, color});
    update();
}

void Canvas::replace_image(int index, const QPixmap& image) {
    if (index < 0 || index >= int(items_.size()) || !items_[size_t(index)].is_image()) return;
    items_[size_t(index)].image = image;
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

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CANVAS_BACKGROUND);
    for (const Item& item : items_) {
        if (item.is_image()) {
            const QRect target = item.image_rect();
            if (item.image.hasAlphaChannel()) paint_checkerboard(painter, target);
            painter.drawPixmap(target.topLeft(), item.image);
        } else {
            painter.setFont(item.font);
            painter.setPen(item.color);
            QRect box = painter.fontMetrics().boundingRect(item.text);
            box.moveCenter(item.centre);
            painter.drawText(box, Qt::AlignCenter, item.text);
        }
    }
}

}  // namespace tessavo
