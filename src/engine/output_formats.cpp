// The output formats, in the order of the drop-down. Everything that differs from one
// format to the next is in its row: the dispatch, the window, the About box, the CLI help
// and the tests read it from here.

#include <algorithm>

#include "engine/formats.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

// Adapters from the writers' own parameters to the one signature of the table.
using Entries = std::vector<QImage>;
template <QByteArray (*Encode)(const QImage&)>
QByteArray plain(const QImage& image, const ConvertOptions&, const Entries&) {
    return Encode(image);
}
template <QByteArray (*Encode)(const QImage&, int)>
QByteArray with_quality(const QImage& image, const ConvertOptions& options, const Entries&) {
    return Encode(image, options.quality);
}
template <QByteArray (*Encode)(const QImage&, IcoMode, const IconChoices&)>
QByteArray with_ico_mode(const QImage& image, const ConvertOptions& options,
                         const Entries& entries) {
    return Encode(image, options.ico_mode,
                  IconChoices{options.icon_sizes, entries, options.ico_entries, options.hotspot});
}
QByteArray icns(const QImage& image, const ConvertOptions& options, const Entries& entries) {
    return encode_icns(image, IconChoices{options.icon_sizes, entries});
}
QByteArray svg(const QImage& image, const ConvertOptions&, const Entries&) {
    return encode_svg(image);
}

// The quality row also shows for PNG, TIFF and GIF, whose encoders ignore the value.
// A hint says what the writer really does to an image that users would not expect.
// clang-format off
constexpr OutputFormat kOutputFormats[] = {
//   name    encoder                     quality  ICO/CUR  palette
    {"ICO",  with_ico_mode<encode_ico>,  false,   true,    false,
     "多尺寸时为方形图标，非方形图片四周补透明"},
    {"ICNS", icns,                       false,   false,   false,
     "方形图标，非方形图片四周补透明"},
    {"CUR",  with_ico_mode<encode_cur>,  false,   true,    false,
     "热点在图片中心；多尺寸时非方形图片会被拉伸"},
    {"PNG",  plain<encode_png>,          true,    false,   false,
     "无损压缩，保留透明；画质设置不起作用"},
    {"JPG",  with_quality<encode_jpg>,   true,    false,   false,
     "不支持透明，透明部分会变成白色"},
    {"BMP",  plain<encode_bmp>,          false,   false,   false,
     "不支持透明，透明部分会变成白色"},
    {"WebP", with_quality<encode_webp>,  true,    false,   false,
     "保留透明；画质 100 为无损，越低文件越小"},
    {"TIFF", plain<encode_tiff>,         true,    false,   false,
     "Deflate 无损压缩，保留透明；画质设置不起作用"},
    {"GIF",  plain<encode_gif>,          true,    false,   true,
     "最多 256 色，只有一种透明色，半透明边缘会变硬"},
    {"SVG",  svg,                        false,   false,   false,
     "每个像素一个矩形，文件很大，只适合小图"},
    {"XBM",  plain<encode_xbm>,          false,   false,   false,
     "只有黑白两色，透明部分会变成白色"},
    {"XPM",  plain<encode_xpm>,          false,   false,   false,
     "最多 256 色，只有一种透明色，半透明边缘会变硬"},
    {"AVIF", with_quality<encode_avif>,  true,    false,   false,
     "保留透明；画质越低文件越小，画质 100 也不是无损"},
};
// clang-format on

}  // namespace

constinit const std::span<const OutputFormat> OUTPUT_FORMATS{kOutputFormats};

const OutputFormat* find_output_format(const QString& name) {
    const auto it =
        std::find_if(OUTPUT_FORMATS.begin(), OUTPUT_FORMATS.end(), [&](const OutputFormat& format) {
            return name.compare(format.qname(), Qt::CaseInsensitive) == 0;
        });
    return it == OUTPUT_FORMATS.end() ? nullptr : &*it;
}

QStringList output_format_names() {
    QStringList names;
    for (const OutputFormat& format : OUTPUT_FORMATS) names << format.qname();
    return names;
}

QString canonical_output_format(const QString& name) {
    const OutputFormat* format = find_output_format(name);
    return format ? format->qname() : QString();
}

}  // namespace tessavo
