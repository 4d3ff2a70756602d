// XBM: black and white, one bit a pixel, least significant bit first, rows padded to a
// byte. Transparent areas are white (flattened first), the rest Floyd–Steinberg dithered.
//
//   #define image_width W
//   #define image_height H
//   static char image_bits[] = {
//     0x.., 0x.., ...  (12 bytes a line)
//   };

#include <cstdio>
#include <string>

#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {

QByteArray encode_xbm(const QImage& image) {
    const QImage mono =
        flatten_onto_white(image).convertToFormat(QImage::Format_Mono, Qt::DiffuseDither);
    const int w = mono.width(), h = mono.height();
    const bool index1_is_black =
        mono.colorCount() > 1 && qGray(mono.color(1)) < qGray(mono.color(0));

    std::string out = "#define image_width " + std::to_string(w) + "\n#define image_height " +
                      std::to_string(h) + "\nstatic char image_bits[] = {\n";
    const int bytes_per_row = (w + 7) / 8;
    out.reserve(out.size() + size_t(bytes_per_row) * size_t(h) * 6 + 8);
    char hex[16];
    size_t written = 0;
    const size_t total = size_t(bytes_per_row) * size_t(h);
    for (int y = 0; y < h; ++y) {
        const uchar* line = mono.constScanLine(y);
        for (int b = 0; b < bytes_per_row; ++b) {
            int value = 0;
            for (int bit = 0; bit < 8 && b * 8 + bit < w; ++bit) {
                const int x = b * 8 + bit;
                const bool index = (line[x >> 3] >> (7 - (x & 7))) & 1;  // Format_Mono is MSB first
                if (index == index1_is_black) value |= 1 << bit;
            }
            std::snprintf(hex, sizeof hex, "0x%02x", value);
            out += (written % 12 == 0) ? "  " : " ";
            out += hex;
            ++written;
            if (written < total) out += (written % 12 == 0) ? ",\n" : ",";
        }
    }
    out += "\n};\n";
    return QByteArray(out.data(), qsizetype(out.size()));
}

}  // namespace tessavo
