#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QRgb>

namespace tessavo {

// An image of at most 256 colours, at most one of them transparent.
struct PaletteImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> indices;  // width * height, row by row
    std::vector<QRgb> colors;      // opaque colours, except colors[transparent]
    int transparent = -1;          // index of the transparent colour, or -1
};

// A palette image keeps its own palette; anything else gets an adaptive palette from
// libimagequant (dithered). Alpha is thresholded at 128: below is the transparent colour.
PaletteImage to_palette(const QImage& image);

}  // namespace tessavo
