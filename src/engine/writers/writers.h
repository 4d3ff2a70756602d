#pragma once
// One encoder per output format, each returning the file's bytes. All throw Error on failure.
// The dispatch reaches them through the rows of OUTPUT_FORMATS (output_formats.cpp).

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

#include "engine/options.h"

namespace tessavo {

// Written by Qt's image plugins, handed the right mode (qt_writers.cpp).
QByteArray encode_jpg(const QImage& image, int quality);
QByteArray encode_bmp(const QImage& image);

// What an icon writer takes besides the image: the entry sizes chosen (empty for the default
// ladder) and, for a vector source, its pictures drawn at entry sizes, each used in place of
// a resample where an entry needs exactly its size.
// A picture an icon's entries are made from: an image and, for a vector source, its pictures
// drawn at entry sizes.
struct IconSourcePicture {
    QImage rgba;  // non-premultiplied ARGB32 without a colour profile
    std::vector<QImage> drawn;
    // What all its entries are resampled from (see resampling_picture); null to resample
    // `rgba` itself.
    QImage resample_from = {};
};

struct IconChoices {
    std::vector<int> sizes;
    std::vector<QImage> drawn;
    IcoEntries ico_entries = IcoEntries::Mixed;  // ICO only
    std::optional<QPoint> hotspot = {};          // CUR only; see ConvertOptions
    // An icon combined from several sources: the source of the entry of `side` pixels, for
    // ICNS also by whether its block is a retina one. Unset for every entry made from the
    // one image; set, the image only decides the default sizes.
    std::function<const IconSourcePicture&(int side, bool retina)> source_for = {};
};

// Our own writers, or our own use of a format's library.
// 8-bit, through libpng: a PNG file keeps only the channels its pixels need (an opaque
// picture is RGB, a grey one grey); an icon's entries are always RGBA, as icon readers expect.
QByteArray encode_png(const QImage& image);
QByteArray encode_png_rgba(const QImage& image);
// encode_png_rgba's bytes appended to `out` (left as it was on failure), which needs room
// for no more than png_size_bound(size, 4) more bytes to be written without a copy.
void append_png_rgba(QByteArray& out, const QImage& image);
qint64 png_size_bound(QSize size, int bytes_per_pixel);
// 8-bit, through libtiff: the same choice of channels as PNG, Deflate with the predictor.
QByteArray encode_tiff(const QImage& image);
QByteArray encode_xbm(const QImage& image);
QByteArray encode_gif(const QImage& image);
QByteArray encode_xpm(const QImage& image);
QByteArray encode_ico(const QImage& image, IcoMode mode, const IconChoices& choices = {});
QByteArray encode_cur(const QImage& image, IcoMode mode, const IconChoices& choices = {});
QByteArray encode_icns(const QImage& image, const IconChoices& choices = {});
QByteArray encode_svg(const QImage& image, int max_dim = 1024);
QByteArray encode_avif(const QImage& image, int quality);  // through libavif
// The encoder's effort and chroma layout, for bench/avif_effort to weigh against the choice
// that conversions make. `options` are libaom's own key=value settings.
struct AvifTuning {
    int speed = 9;             // 0 slowest .. 10 fastest
    bool full_chroma = false;  // 4:4:4 instead of 4:2:0
    int alpha_quantizer = 0;   // 0 lossless .. 63; -1: the colour planes' quantizer
    std::vector<std::pair<QByteArray, QByteArray>> options;
};
QByteArray encode_avif(const QImage& image, int quality, const AvifTuning& tuning);
QByteArray encode_webp(const QImage& image, int quality);  // through libwebp
// At another libwebp method (0 fastest .. 6 smallest) for lossy files. Conversions keep 4,
// Qt's plugin's and libwebp's own default; bench/webp_effort weighs the others.
QByteArray encode_webp(const QImage& image, int quality, int method);

}  // namespace tessavo
