/*
 * Looks up the hint for an output format in a fixed table that is built at compile time and
 * searched from the top.
 */
#include "app/format_hints.h"

namespace tessavo {

namespace {
struct Hint {
    const char* format;
    const char* text;
};

// Each line says what the writer of that format really does (src/engine/writers).
constexpr Hint HINTS[] = {
    {"ICO", "多尺寸时为方形图标，非方形图片四周补透明"},
    {"ICNS", "方形图标，非方形图片四周补透明"},
    {"CUR", "热点在图片中心；多尺寸时非方形图片会被拉伸"},
    {"PNG", "无损压缩，保留透明；画质设置不起作用"},
    {"JPG", "不支持透明，透明部分会变成白色"},
    {"BMP", "不支持透明，透明部分会变成白色"},
    {"WebP", "保留透明；画质 100 为无损，越低文件越小"},
    {"TIFF", "LZW 无损压缩，保留透明；画质设置不起作用"},
    {"GIF", "最多 256 色，只有一种透明色，半透明边缘会变硬"},
    {"SVG", "每个像素一个矩形，文件很大，只适合小图"},
    {"XBM", "只有黑白两色，透明部分会变成白色"},
    {"XPM", "最多 256 色，只有一种透明色，半透明边缘会变硬"},
    {"AVIF", "保留透明；画质越低文件越小，画质 100 也不是无损"},
};
}  // namespace

// The name must match exactly, case included: "JPG" finds its line, "jpg" gives an empty text.
// Hints hold Chinese text and are decoded as UTF-8.
QString format_hint(const QString& format) {
    for (const Hint& hint : HINTS)
        if (format == QLatin1String(hint.format)) return QString::fromUtf8(hint.text);
    return {};
}

}  // namespace tessavo
