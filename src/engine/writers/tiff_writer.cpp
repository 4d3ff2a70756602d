// TIFF through libtiff, into memory: 8-bit grey, grey and alpha, RGB or RGBA (unassociated
// alpha), whichever is the fewest samples that hold every pixel, as for PNG; Adobe Deflate
// with the horizontal predictor, in strips of about 256 KiB. The file is little-endian with
// one directory, as placing metadata into it expects (metadata.cpp).
//
// The strips are predicted and compressed here and handed to libtiff whole: packing the
// samples and differencing them is one pass, and the compressor is our own (row_deflate.h),
// which looks where predicted rows repeat, as no general one does cheaply.
//
// Measured with bench/tiff_effort on the 68 photos of the bench corpus fitted in 1024 (the
// encoder alone, median of 3 passes with the fastest and slowest; the 61 opaque ones against
// Pillow's RGB PNG at zlib level 6, 35.75 MB):
//   Qt's writer, LZW without a predictor   1.45-1.89 s (measured earlier)  opaque +120 %
//   zlib level 1, run-length strategy      1.11 s (1.08-1.11)   40.6 MB    opaque  +5.4 %
//   libdeflate level 6                     2.32 s (2.23-2.33)   39.5 MB    opaque  +3.2 %
//   libdeflate level 7                     4.06 s (3.89-4.06)   39.0 MB    opaque  +1.8 %
//   RowDeflater                            1.36 s (1.30-1.38)   39.0 MB    opaque  +1.8 %
// zlib's level 9 reaches +0.7 % in 52 s. Most of what is left is PNG's row filters: TIFF's
// one predictor for 8-bit samples is PNG's "Sub", where PNG picks per row among Sub, Up,
// Average and Paeth. Separate colour planes compressed 6 % worse (libdeflate level 6), and
// strips of 1 MiB or one per file 0.1 % better than 256 KiB.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <tiffio.h>

#include "engine/errors.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/row_deflate.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

// Deflate looks back 32 KiB, so larger strips gain nothing; a reader needs a buffer of one.
constexpr qsizetype kStripBytes = 256 << 10;

// The file grows in memory; libtiff seeks back to patch the header and writes the directory
// last.
struct TiffSink {
    QByteArray bytes;
    qint64 position = 0;
    bool out_of_memory = false;
    QString error;
};

TiffSink& sink_of(thandle_t handle) {
    return *static_cast<TiffSink*>(handle);
}

tmsize_t sink_read(thandle_t handle, void* data, tmsize_t size) {
    TiffSink& sink = sink_of(handle);
    const qint64 available = std::max<qint64>(0, sink.bytes.size() - sink.position);
    const qint64 n = std::min<qint64>(size, available);
    if (n > 0) std::memcpy(data, sink.bytes.constData() + sink.position, size_t(n));
    sink.position += n;
    return tmsize_t(n);
}

tmsize_t sink_write(thandle_t handle, void* data, tmsize_t size) {
    TiffSink& sink = sink_of(handle);
    const qint64 end = sink.position + size;
    try {
        if (end > sink.bytes.size()) {
            if (end > sink.bytes.capacity())
                sink.bytes.reserve(std::max<qint64>(end, 2 * sink.bytes.capacity()));
            sink.bytes.resize(end);
        }
    } catch (const std::bad_alloc&) {
        sink.out_of_memory = true;
        return -1;
    }
    std::memcpy(sink.bytes.data() + sink.position, data, size_t(size));
    sink.position = end;
    return size;
}

toff_t sink_seek(thandle_t handle, toff_t offset, int whence) {
    TiffSink& sink = sink_of(handle);
    const qint64 from = whence == SEEK_CUR   ? sink.position
                        : whence == SEEK_END ? sink.bytes.size()
                                             : 0;
    sink.position = from + qint64(offset);
    return toff_t(sink.position);
}

int sink_close(thandle_t) {
    return 0;
}

toff_t sink_size(thandle_t handle) {
    return toff_t(sink_of(handle).bytes.size());
}

int no_map(thandle_t, void**, toff_t*) {
    return 0;
}

void no_unmap(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* handle, const char*, const char* format, va_list args) {
    TiffSink& sink = sink_of(handle);
    if (sink.error.isEmpty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        sink.error = QString::fromUtf8(text);
    }
    return 1;  // handled: libtiff's process-wide handler stays silent
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Closes the file on every path; libtiff writes the directory on close.
struct TiffFile {
    TIFF* tiff = nullptr;
    ~TiffFile() {
        if (tiff) TIFFClose(tiff);
    }
};

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

// One row of ARGB32 words as the file's samples (R, G, B, A order), each sample replaced by
// its difference from the same sample of the pixel before it, modulo 256: the horizontal
// predictor.
template <int Samples, typename SampleOf>
void pack_predicted(const QRgb* in, int width, uchar* out, SampleOf sample_of) {
    uchar before[Samples] = {};
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < Samples; ++c) {
            const auto value = uchar(sample_of(in[x], c));
            out[x * Samples + c] = uchar(value - before[c]);
            before[c] = value;
        }
}

void pack_row(const QRgb* in, int width, Channels channels, uchar* out) {
    switch (channels) {
        case Channels::Grey:
            pack_predicted<1>(in, width, out, [](QRgb p, int) { return qGreen(p); });
            return;
        case Channels::GreyAlpha:
            pack_predicted<2>(in, width, out,
                              [](QRgb p, int c) { return c ? qAlpha(p) : qGreen(p); });
            return;
        case Channels::Rgb:
            pack_predicted<3>(in, width, out, [](QRgb p, int c) {
                return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p);
            });
            return;
        case Channels::Rgba:
            pack_predicted<4>(in, width, out, [](QRgb p, int c) {
                return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : c == 2 ? qBlue(p) : qAlpha(p);
            });
            return;
    }
}

// The resolution as it was written before libtiff was called directly: per centimetre when
// the image's dots per metre say it exactly, else in whole dots per inch. A source header can
// declare a resolution below zero (a BMP's signed pixels-per-metre): such an image gets 72 dpi.
bool set_resolution(TIFF* tiff, const QImage& image) {
    int x = image.dotsPerMeterX(), y = image.dotsPerMeterY();
    if (x <= 0 || y <= 0) x = y = 2835;
    if (x % 100 == 0 && y % 100 == 0)
        return TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER) &&
               TIFFSetField(tiff, TIFFTAG_XRESOLUTION, x / 100.0) &&
               TIFFSetField(tiff, TIFFTAG_YRESOLUTION, y / 100.0);
    return TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
           TIFFSetField(tiff, TIFFTAG_XRESOLUTION, double(qRound(x * 0.0254))) &&
           TIFFSetField(tiff, TIFFTAG_YRESOLUTION, double(qRound(y * 0.0254)));
}

bool write_tags(TIFF* tiff, const QImage& rgba, Channels channels, int rows_per_strip) {
    const int samples = samples_of(channels);
    const bool grey = channels == Channels::Grey || channels == Channels::GreyAlpha;
    const bool alpha = channels == Channels::GreyAlpha || channels == Channels::Rgba;
    const uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rgba.width())) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rgba.height())) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                        grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
           (!alpha || TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociated)) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
           TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rows_per_strip)) &&
           set_resolution(tiff, rgba);
}

}  // namespace

QByteArray encode_tiff(const QImage& image) {
    const QImage rgba = to_untagged_rgba(image);
    const Channels channels = channels_needed(rgba, image.hasAlphaChannel());
    const qsizetype row_bytes = qsizetype(rgba.width()) * samples_of(channels);
    const int rows_per_strip = int(std::clamp<qsizetype>(
        kStripBytes / std::max<qsizetype>(row_bytes, 1), 1, std::max(rgba.height(), 1)));
    const auto out_of_memory = [] {
        return Error(
            Reason(Failure::EncoderFailed, {QStringLiteral("TIFF")}).then(Failure::OutOfMemory));
    };
    RowDeflater deflater(size_t(row_bytes), size_t(samples_of(channels)));
    std::vector<uchar> strip;
    try {
        strip.resize(size_t(row_bytes) * size_t(rows_per_strip));
    } catch (const std::bad_alloc&) {
        throw out_of_memory();
    }

    TiffSink sink;
    const auto failed = [&sink] {
        Reason reason(Failure::EncoderFailed, {QStringLiteral("TIFF")});
        return Error(sink.out_of_memory ? reason.then(Failure::OutOfMemory)
                                        : reason.then(Failure::Detail, {sink.error}));
    };
    {
        OpenOptions options;
        if (!options.options) throw out_of_memory();
        TIFFOpenOptionsSetErrorHandlerExtR(options.options, keep_error, &sink);
        TIFFOpenOptionsSetWarningHandlerExtR(options.options, ignore_warning, &sink);
        TiffFile file;
        // "l": little-endian whatever the machine.
        file.tiff = TIFFClientOpenExt("output", "wl", &sink, sink_read, sink_write, sink_seek,
                                      sink_close, sink_size, no_map, no_unmap, options.options);
        if (!file.tiff || !write_tags(file.tiff, rgba, channels, rows_per_strip)) throw failed();
        for (int top = 0, index = 0; top < rgba.height(); top += rows_per_strip, ++index) {
            const int rows = std::min(rows_per_strip, rgba.height() - top);
            for (int y = 0; y < rows; ++y)
                pack_row(reinterpret_cast<const QRgb*>(rgba.constScanLine(top + y)), rgba.width(),
                         channels, strip.data() + y * row_bytes);
            std::span<uint8_t> stream;
            try {
                stream = deflater.compress(strip.data(), size_t(rows * row_bytes));
            } catch (const std::bad_alloc&) {
                throw out_of_memory();
            }
            if (TIFFWriteRawStrip(file.tiff, uint32_t(index), stream.data(),
                                  tmsize_t(stream.size())) < 0)
                throw failed();
        }
        if (!TIFFWriteDirectory(file.tiff)) throw failed();
    }
    if (!sink.error.isEmpty() || sink.out_of_memory) throw failed();
    return sink.bytes;
}

}  // namespace tessavo
