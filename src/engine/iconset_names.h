#pragma once
// The names of the pictures in an .iconset folder: "icon_16x16.png" for a 16 pixel picture,
// "icon_16x16@2x.png" for the 32 pixel picture of the 16 point size. Sizes that no such
// folder names take the same form at one pixel a point ("icon_48x48.png").

#include <optional>

#include <QSize>
#include <QString>

namespace tessavo {

// The stem for a picture of `size` pixels; `retina` (an even square) halves the points.
QString iconset_stem(QSize size, bool retina);

struct IconsetSlot {
    QSize pixels;  // the picture's size that the name promises
    bool retina = false;
};

// What a stem names ("icon_32x32@2x" -> 64 x 64 pixels, retina); nothing for a stem of
// another form.
std::optional<IconsetSlot> parse_iconset_stem(const QString& stem);

}  // namespace tessavo
