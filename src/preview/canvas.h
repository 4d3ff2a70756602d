#pragma once
// A drawing surface that keeps what is drawn on it: images and texts, each centred at a
// point, painted in the order they were drawn over the palette's window colour. Tests read
// the items back instead of reading pixels. Window thread only.
//
// Positions are in the widget's own (device-independent) pixels; an image carries its
// device pixel ratio, so a picture made at the screen's pixels is shown one for one.

#include <functional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tessavo {

class Canvas : public QWidget {
public:
    struct Item {
        QPointF centre;
        QPixmap image;  // null for a text
        QString text;
        QFont font;
        QColor color;

        bool is_image() const { return !image.isNull(); }
        // Where an image lands: centred on `centre`, an odd
        // screen pixel going to the right and bottom halves. Empty for a text.
        QRectF image_area() const;
        // The same, rounded out to whole pixels of the widget.
        QRect image_rect() const { return image_area().toAlignedRect(); }
    };

    explicit Canvas(QWidget* parent = nullptr);

    // The size the canvas is laid out at; 1 x 1 until it has first been shown, as it has
    // no size of its own before then.
    QSize current_size() const;
    // Screen pixels per pixel of the widget.
    double pixel_ratio() const { return devicePixelRatioF(); }

    void erase();
    void draw_image(const QPixmap& image, QPointF centre);
    void draw_text(const QString& text, QPointF centre, const QFont& font, const QColor& color);

    const std::vector<Item>& items() const { return items_; }
    // Puts back what `items` returned earlier.
    void restore(std::vector<Item> items);
    // Runs after the canvas was resized or its palette changed: what is drawn was laid
    // out for the old size and colours.
    void on_changed(std::function<void()> changed) { changed_ = std::move(changed); }
    QSize sizeHint() const override { return {200, 100}; }
    QSize minimumSizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<Item> items_;
    bool shown_ = false;
    std::function<void()> changed_;
};

}  // namespace tessavo
