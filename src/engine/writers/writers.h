#pragma once
// One encoder per output format, each returning the file's bytes. All throw Error on failure.
// The dispatch reaches them through the rows of OUTPUT_FORMATS (output_formats.cpp).

#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/options.h"

namespace tessavo {

// Written by Qt's image plugins, handed the right mode (qt_writers.cpp).
QByteArray encode_jpg(const QImage& image, int quality);
QByteArray encode_bmp(const QImage& image);
QByteArray encode_tiff(const QImage& image);

// What an icon writer takes besides the image: the entry sizes chosen (empty for the default
// ladder) and, for a vector source, its pictures drawn at entry sizes, each used in place of
// a resample where an entry needs exactly its size.
struct IconChoices {
    std::vector<int> sizes;
    std::vector<QImage> drawn;
};

// Our own writers, or our own use of a format's library.
QByteArray encode_png(const QImage& image);  // 8-bit RGBA, through libpng
QByteArray encode_xbm(const QImage& image);
QByteArray encode_gif(const QImage& image);
QByteArray encode_xpm(const QImage& image);
QByteArray encode_ico(const QImage& image, IcoMode mode, const IconChoices& choices = {});
QByteArray encode_cur(const QImage& image, IcoMode mode, const IconChoices& choices = {});
QByteArray encode_icns(const QImage& image, const IconChoices& choices = {});
QByteArray encode_svg(const QImage& image, int max_dim = 1024);
QByteArray encode_avif(const QImage& image, int quality);  // through libavif
QByteArray encode_webp(const QImage& image, int quality);  // through libwebp
// At another libwebp method (0 fastest .. 6 smallest) for lossy files. Conversions keep 4,
// Qt's plugin's and libwebp's own default; bench/webp_effort weighs the others.
QByteArray encode_webp(const QImage& image, int quality, int method);

}  // namespace tessavo
