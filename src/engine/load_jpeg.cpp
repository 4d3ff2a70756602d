// libjpeg converts each row from YCbCr straight into QImage's 32-bit layout (B, G, R, A in
// memory, alpha 255), so the picture is written once, with no row buffer and no widening.
//
// libjpeg reports an error by calling back, and that callback must not return: it jumps back
// to the setjmp of whichever function below called into the library. Those functions hold
// nothing with a destructor; everything that needs freeing lives in the Decoder.

#include "engine/load_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include <QColorSpace>
#include <QFile>

#include "engine/errors.h"
#include "engine/image_limits.h"

namespace tessavo {
namespace {

// Files past this are left to Qt's reader, which streams them: the whole file is read into
// memory here, and no photo's compressed data comes near it.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool damaged;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jump_back(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Every warning means data missing or undecodable, except three: stray bytes before a marker
// (common in camera files whose pictures are whole), a damaged ICC profile (ignored: the
// picture is taken as sRGB), and the end of the file inside a file's only scan. libjpeg then
// goes on as if an end marker followed, as under Qt's reader, and a row that needs bytes that
// are not there warns again; a file that merely lacks its end marker decodes. A progressive
// file, or one with a scan per colour, that ends early has lost whole scans without another
// warning and would come out blurred or grey: damaged. The first such warning ends the decode.
extern "C" void on_message(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    const int code = info->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_BOGUS_ICC) return;
    if (code == JWRN_JPEG_EOF && info->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (!d->progressive_mode && d->comps_in_scan == d->num_components) return;
    }
    reinterpret_cast<ErrorManager*>(info->err)->damaged = true;
    jump_back(info);
}

struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;
    JOCTET* profile = nullptr;
    unsigned profile_size = 0;

    Decoder() {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = jump_back;
        errors.base.emit_message = on_message;
    }
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
        std::free(profile);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

bool read_header(Decoder& d, const QByteArray& file) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(&d.info, TRUE);
    jpeg_read_icc_profile(&d.info, &d.profile, &d.profile_size);
    return true;
}

bool start(Decoder& d, bool half) {
    if (setjmp(d.errors.jump)) return false;
    d.info.out_color_space = JCS_EXT_BGRA;
    if (half) {
        d.info.scale_num = 1;
        d.info.scale_denom = 2;
    }
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

bool read_rows(Decoder& d, uchar* pixels, qsizetype stride) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_start_decompress(&d.info);
    constexpr JDIMENSION kRowsAtOnce = 8;
    JSAMPROW rows[kRowsAtOnce];
    while (d.info.output_scanline < d.info.output_height) {
        const JDIMENSION first = d.info.output_scanline;
        const JDIMENSION count = std::min(kRowsAtOnce, d.info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + qsizetype(first + i) * stride;
        jpeg_read_scanlines(&d.info, rows, count);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

int dots_per_metre(UINT16 density, UINT8 unit) {
    return unit == 1 ? int(100. * density / 2.54) : unit == 2 ? int(100. * density) : 0;
}

}  // namespace

std::optional<QImage> load_jpeg(const QString& path, const QByteArray& head, bool half) {
    if (!head.startsWith("\xff\xd8\xff")) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Reason::about(path, Failure::CannotOpen).then(file_error(file)));
    if (file.size() > kMaxFileBytes) return std::nullopt;
    return load_jpeg_bytes(file.readAll(), path, half);
}

std::optional<QImage> load_jpeg_bytes(const QByteArray& bytes, const QString& path, bool half) {
    if (!bytes.startsWith("\xff\xd8\xff") || bytes.size() > kMaxFileBytes) return std::nullopt;

    Decoder d;
    const auto failure = [&] {
        if (d.errors.damaged) return Error(path, Failure::TruncatedOrCorrupt);
        return Error(Reason::about(path, Failure::CannotDecode)
                         .then(Failure::Detail, {QString::fromLocal8Bit(d.errors.message)}));
    };
    if (!read_header(d, bytes)) throw failure();
    const bool colour =
        (d.info.jpeg_color_space == JCS_YCbCr || d.info.jpeg_color_space == JCS_RGB) &&
        d.info.num_components == 3;
    if (!colour) return std::nullopt;
    if (!start(d, half)) throw failure();

    const QSize size(int(d.info.output_width), int(d.info.output_height));
    check_image_size(size, path);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("JPEG")});
    if (!read_rows(d, image.bits(), image.bytesPerLine())) throw failure();

    if (const int x = dots_per_metre(d.info.X_density, d.info.density_unit); x > 0)
        image.setDotsPerMeterX(x);
    if (const int y = dots_per_metre(d.info.Y_density, d.info.density_unit); y > 0)
        image.setDotsPerMeterY(y);
    if (d.profile) {
        image.setColorSpace(QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(d.profile), qsizetype(d.profile_size))));
    }
    return image;
}

}  // namespace tessavo
