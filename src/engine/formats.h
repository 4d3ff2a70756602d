#pragma once
// The one table of formats: the drop-down, the About box, the dispatch, the CLI help and
// the output extension all read these.

#include <array>
#include <string_view>

#include <QString>
#include <QStringList>

namespace tessavo {

inline constexpr std::array<std::string_view, 18> INPUT_FORMATS = {
    ".ico", ".icns", ".cur", ".png", ".jpg", ".jpeg", ".bmp",
    ".webp", ".tiff", ".tif", ".gif", ".svg", ".xbm", ".xpm",
    ".heic", ".heif", ".avif", ".jxl"};

inline constexpr std::array<std::string_view, 13> OUTPUT_FORMATS = {
    "ICO", "ICNS", "CUR", "PNG", "JPG", "BMP", "WebP", "TIFF", "GIF", "SVG", "XBM", "XPM", "AVIF"};

inline constexpr std::array<int, 8> ICO_SIZES = {16, 24, 32, 48, 64, 96, 128, 256};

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
