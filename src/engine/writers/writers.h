#pragma once
// One encoder per output format, each returning the file's bytes. All throw Error on failure.
// The dispatch reaches them through the rows of OUTPUT_FORMATS (output_formats.cpp).

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/options.h"

namespace tessavo {

// Written by Qt's image plugins, handed the right mode (qt_writers.cpp).
QByteArray encode_jpg(const QImage& image, int quality);
QByteArray encode_bmp(const QImage& image);
QByteArray encode_webp(const QImage& image, int quality);
QByteArray encode_tiff(const QImage& image);

// Our own writers, or our own use of a format's library.
QByteArray encode_png(const QImage& image);  // 8-bit RGBA, through libpng
QByteArray encode_xbm(const QImage& image);
QByteArray encode_gif(const QImage& image);
QByteArray encode_xpm(const QImage& image);
QByteArray encode_ico(const QImage& image, IcoMode mode);
QByteArray encode_cur(const QImage& image, IcoMode mode);
QByteArray encode_icns(const QImage& image);
QByteArray encode_svg(const QImage& image, int max_dim = 1024);
QByteArray encode_avif(const QImage& image, int quality);  // through libavif

// The file-writing forms of the icon and SVG writers.
void _save_ico(const QImage& image, const QString& save_path, IcoMode mode);
void _save_cur(const QImage& image, const QString& save_path, IcoMode mode);
void _save_svg(const QImage& image, const QString& save_path, int max_dim = 1024);

}  // namespace tessavo
