// PNG through libpng, tuned for speed: 8-bit grey, grey and alpha, RGB or RGBA, whichever
// is the fewest channels that hold every pixel; adaptive row filters, and zlib's
// run-length strategy instead of its default match search.
//
// Measured on this project's outputs (libpng 1.6, zlib 1.2.13), against Qt's writer, which
// is libpng at zlib level 6 with adaptive filters:
//   68 photos fitted in 512 px   Qt 3.30 s, 11.6 MB   ->  0.62 s, 12.2 MB
//   366 icons fitted in 64 px    Qt 83 ms,  596 KB    ->  50 ms,  622 KB
// Level 1 with the default strategy was slower and larger on photos (0.70 s, 13.9 MB); a
// single fixed filter saved a little time for 2-7 % more bytes.
// Dropping the alpha of opaque pictures (68 photos fitted in 1024, the whole conversion):
// 43.7 -> 36.5 MiB and 11.5 -> 9.3 s of CPU; on the 61 opaque ones the files are 1.4 %
// smaller than Pillow's RGB at zlib level 6. Finding the channels is one pass over pixels
// already in cache, far below the cost of compressing them.

#include <algorithm>
#include <csetjmp>
#include <new>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

struct PngSink {
    QByteArray& bytes;
    bool out_of_memory = false;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes.append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        png_error(png, "out of memory");
    }
}

void no_flush(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}
void on_warning(png_structp, png_const_charp) {}

int colour_type(Channels channels) {
    switch (channels) {
        case Channels::Grey:
            return PNG_COLOR_TYPE_GRAY;
        case Channels::GreyAlpha:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case Channels::Rgb:
            return PNG_COLOR_TYPE_RGB;
        case Channels::Rgba:
            break;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

// Grey rows are packed here (grey, or grey and alpha, a pixel); colour rows go to libpng as
// they are, which drops the unused alpha byte of an opaque picture itself.
void pack_grey_row(const QRgb* in, int width, bool with_alpha, png_bytep out) {
    if (with_alpha) {
        for (int x = 0; x < width; ++x) {
            out[2 * x] = png_byte(qGreen(in[x]));
            out[2 * x + 1] = png_byte(qAlpha(in[x]));
        }
    } else {
        for (int x = 0; x < width; ++x) out[x] = png_byte(qGreen(in[x]));
    }
}

// Returns false when libpng failed. Holds no C++ object across the setjmp; `row` has room
// for one packed grey row.
bool write_rows(png_structp png, png_infop info, const QImage& rgba, Channels channels,
                png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8,
                 colour_type(channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    const bool grey = channels == Channels::Grey || channels == Channels::GreyAlpha;
    if (!grey) {
        // Format_ARGB32 is one 32-bit word a pixel: B, G, R, A in memory on a little-endian
        // machine, A, R, G, B on a big-endian one.
        const bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
        if (little) png_set_bgr(png);
        if (channels == Channels::Rgb)
            png_set_filler(png, 0, little ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
        else if (!little)
            png_set_swap_alpha(png);
    }
    for (int y = 0; y < rgba.height(); ++y) {
        if (grey) {
            pack_grey_row(reinterpret_cast<const QRgb*>(rgba.constScanLine(y)), rgba.width(),
                          channels == Channels::GreyAlpha, row);
            png_write_row(png, row);
        } else {
            png_write_row(png, rgba.constScanLine(y));
        }
    }
    png_write_end(png, info);
    return true;
}

// Appends the PNG to `out`; on failure, leaves `out` as it was and throws.
void write_png(const QImage& image, bool keep_rgba, QByteArray& out) {
    const QImage rgba = to_untagged_rgba(image);
    const Channels channels =
        keep_rgba ? Channels::Rgba : channels_needed(rgba, image.hasAlphaChannel());
    std::vector<png_byte> row;
    if (channels == Channels::Grey || channels == Channels::GreyAlpha)
        row.resize(size_t(rgba.width()) * 2);
    // Room for the rows as they are, which the compressed stream rarely exceeds: growing
    // from small would copy the bytes written so far at each step, megabytes for a large
    // picture. Pages of the room left unused are never touched.
    const int bytes_per_pixel = channels == Channels::Grey        ? 1
                                : channels == Channels::GreyAlpha ? 2
                                : channels == Channels::Rgb       ? 3
                                                                  : 4;
    const qsizetype start = out.size();
    out.reserve(start + qsizetype(std::min<qint64>(png_size_bound(rgba.size(), bytes_per_pixel),
                                                   qint64(1) << 30)));
    PngSink sink{out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error(
            Reason(Failure::EncoderFailed, {QStringLiteral("PNG")}).then(Failure::OutOfMemory));
    }
    png_set_write_fn(png, &sink, append, no_flush);
    const bool ok = write_rows(png, info, rgba, channels, row.data());
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        out.truncate(start);
        throw Error(
            sink.out_of_memory
                ? Reason(Failure::EncoderFailed, {QStringLiteral("PNG")}).then(Failure::OutOfMemory)
                : Reason(Failure::EncoderFailed, {QStringLiteral("PNG")}));
    }
}

}  // namespace

qint64 png_size_bound(QSize size, int bytes_per_pixel) {
    const qint64 raw = qint64(size.height()) * (1 + qint64(size.width()) * bytes_per_pixel);
    return raw + raw / 256 + 1024;
}

QByteArray encode_png(const QImage& image) {
    QByteArray out;
    write_png(image, /*keep_rgba=*/false, out);
    return out;
}

QByteArray encode_png_rgba(const QImage& image) {
    QByteArray out;
    write_png(image, /*keep_rgba=*/true, out);
    return out;
}

void append_png_rgba(QByteArray& out, const QImage& image) {
    write_png(image, /*keep_rgba=*/true, out);
}

}  // namespace tessavo
