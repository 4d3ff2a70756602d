#pragma once
// A drawing surface that keeps what is drawn on it: images and texts, each centred at a
// point, painted in the order they were drawn over a plain background. Tests read the
// items back instead of reading pixels. Window thread only.

#include <vector>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

namespace tessavo {

class Canvas : public QWidget {
public:
    struct Item {
        QPoint centre;
        QPixmap image;  // null for a text
        QString text;
        QFont font;
        QColor color;

        bool is_image() const { return !image.isNull(); }
        // Where an image lands: centred on `centre`, an odd pixel going to the right and
        // bottom halves. Empty for a text.
        QRect image_rect() const;
    };

    explicit Canvas(QWidget* parent = nullptr);

    // The size the canvas is laid out at; 1 x 1 until it has first been shown, as it has
    // no size of its own before then.
    QSize current_size() const;

    void erase();
    // Returns the item's index, for `replace_image`.
    int draw_image(const QPixmap& image, QPoint centre);
    void draw_text(const QString& text, QPoint centre, const QFont& font, const QColor& color);
    // Swaps the picture of an image item for another one of the same place.
    void replace_image(int index, const QPixmap& image);

    const std::vector<Item>& items() const { return items_; }
    // Puts back what `items` returned earlier.
    void restore(std::vector<Item> items);
    QSize sizeHint() const override { return {200, 100}; }
    QSize minimumSizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<Item> items_;
    bool shown_ = false;
};

inline const QColor CANVAS_BACKGROUND{0xf0, 0xf0, 0xf0};

}  // namespace tessavo
