// XPM of our own: Qt's writer is not read by common readers past 64 colours.
//
//   /* XPM */
//   static char *image[] = {
//   "W H NCOLORS CPP",          CPP = characters per pixel, 1 or 2
//   "<key> c #RRGGBB",          one line per colour; the transparent one is "c None"
//   "<row of W keys>",          H rows, the last without a trailing comma
//   };

#include <cstdio>
#include <string>

#include "engine/writers/palette.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

// Printable characters that need no escaping inside a C string.
constexpr std::string_view kKeyChars =
    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";

std::string key_for(size_t index, int chars_per_pixel) {
    if (chars_per_pixel == 1) return std::string(1, kKeyChars[index]);
    return {kKeyChars[index / kKeyChars.size()], kKeyChars[index % kKeyChars.size()]};
}

}  // namespace

QByteArray encode_xpm(const QImage& image) {
    const PaletteImage palette = to_palette(image);
    const int cpp = palette.colors.size() <= kKeyChars.size() ? 1 : 2;
    std::vector<std::string> keys;
    for (size_t i = 0; i < palette.colors.size(); ++i) keys.push_back(key_for(i, cpp));

    std::string out = "/* XPM */\nstatic char *image[] = {\n";
    out.append("\"")
        .append(std::to_string(palette.width))
        .append(" ")
        .append(std::to_string(palette.height));
    out.append(" ")
        .append(std::to_string(palette.colors.size()))
        .append(" ")
        .append(std::to_string(cpp))
        .append("\",\n");
    char hex[8];
    for (size_t i = 0; i < palette.colors.size(); ++i) {
        const QRgb c = palette.colors[i];
        if (int(i) == palette.transparent) {
            out.append("\"").append(keys[i]).append(" c None\",\n");
        } else {
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", qRed(c), qGreen(c), qBlue(c));
            out.append("\"").append(keys[i]).append(" c ").append(hex).append("\",\n");
        }
    }
    out.reserve(out.size() + size_t(palette.height) * (size_t(palette.width) * size_t(cpp) + 4));
    for (int y = 0; y < palette.height; ++y) {
        out += '"';
        const uint8_t* row = palette.indices.data() + size_t(y) * size_t(palette.width);
        for (int x = 0; x < palette.width; ++x) out += keys[row[x]];
        out += y + 1 < palette.height ? "\",\n" : "\"\n";
    }
    out += "};\n";
    return QByteArray(out.data(), qsizetype(out.size()));
}

}  // namespace tessavo
