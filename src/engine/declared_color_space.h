#pragma once
// The colour space that an AVIF or HEIF picture declares in its colr boxes: an ICC profile,
// or else an nclx box, which names primaries and a transfer curve by the ISO/IEC 23091-2
// code points that libavif and libheif both hand over unchanged.

#include <QByteArray>
#include <QColorSpace>
#include <QPointF>

namespace tessavo {

struct NclxColour {
    int primaries = 2;  // code points; 2 is "unspecified"
    int transfer = 2;
    QPointF white, red, green, blue;  // CIE xy of the primaries the code names
};

// The profile when `icc` is not empty, else the nclx values when given, else nothing (read
// as sRGB).
QColorSpace declared_color_space(const QByteArray& icc, const NclxColour* nclx);

}  // namespace tessavo
