#pragma once
// The one table of formats: the drop-down, the About box, the dispatch, the window's
// visibility rule, the hints, the CLI help and the output extension all read these.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include "engine/options.h"

namespace tessavo {

inline constexpr std::array<std::string_view, 18> INPUT_FORMATS = {
    ".ico", ".icns", ".cur", ".png", ".jpg", ".jpeg", ".bmp",  ".webp", ".tiff",
    ".tif", ".gif",  ".svg", ".xbm", ".xpm", ".heic", ".heif", ".avif", ".jxl"};

inline constexpr std::array<int, 8> ICO_SIZES = {16, 24, 32, 48, 64, 96, 128, 256};

// The bytes of a whole file in one output format. `icon_entries` are a vector source's
// pictures drawn at icon entry sizes (ICO, CUR and ICNS use them). Throws Error on failure.
using Encoder = QByteArray (*)(const QImage& image, const ConvertOptions& options,
                               const std::vector<QImage>& icon_entries);

// One output format: a row of OUTPUT_FORMATS.
struct OutputFormat {
    std::string_view name;  // as the drop-down shows it, also the output extension
    Encoder encode;
    bool quality_row;    // the window shows the quality row
    bool icon_settings;  // the window shows the "ICO / CUR 设置" group
    bool keeps_palette;  // a palette source reaches the encoder in its own mode
    const char* hint;    // UTF-8: the grey line under the drop-down

    QString qname() const { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
};

// Every output format, in the order of the drop-down (output_formats.cpp).
extern const std::span<const OutputFormat> OUTPUT_FORMATS;

// The row whose name matches `name` in any letter case; nullptr when there is none.
const OutputFormat* find_output_format(const QString& name);

QStringList output_format_names();

// The output format whose name matches `name` in any letter case, in its table spelling
// ("webp" -> "WebP"); empty when there is none.
QString canonical_output_format(const QString& name);
// Extension of the last path component, lower-cased, with its dot: from the last dot to
// the end. A component whose dots all stand at its start (".png") has none.
QString path_extension(const QString& path);

// The last path component without its extension.
QString path_stem(const QString& path);

bool is_input_extension(const QString& extension);

}  // namespace tessavo
