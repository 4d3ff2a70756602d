// GIF sources through giflib: Qt's reader only gives RGB32/ARGB32, and a GIF converted to
// GIF must keep its own palette.

#include <vector>

#include <gif_lib.h>

#include <QFile>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"

namespace tessavo {
namespace {

// Read as the decoder asks, through QFile's buffer: only the first frame is decoded, so
// whatever follows it (more frames, or gigabytes of junk) is never read.
int read_from_file(GifFileType* gif, GifByteType* buffer, int length) {
    const qint64 n =
        static_cast<QFile*>(gif->UserData)->read(reinterpret_cast<char*>(buffer), length);
    return n > 0 ? int(n) : 0;
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

Reason gif_error(const QString& path, int code) {
    const char* text = GifErrorString(code);
    return Reason::about(path, Failure::CannotDecodeFormat, {QStringLiteral("GIF")})
        .then(Failure::Detail, {QString::fromUtf8(text ? text : "unknown error")});
}

// The transparent index of a Graphic Control Extension block, or -1.
int transparent_index(const GifByteType* block) {
    GraphicsControlBlock gcb;
    if (DGifExtensionToGCB(block[0], block + 1, &gcb) != GIF_OK) return -1;
    return gcb.TransparentColor;
}

}  // namespace

QImage load_gif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Reason::about(path, Failure::CannotOpen).then(file_error(file)));
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&file, read_from_file, &error));
    if (!gif) throw Error(gif_error(path, error));

    const int screen_w = gif->SWidth, screen_h = gif->SHeight;
    // The canvas holds a byte a pixel until it is converted to 32 bits.
    check_image_size(QSize(screen_w, screen_h), path, picture_bytes(QSize(screen_w, screen_h)) / 4);

    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK)
            throw Error(gif_error(path, gif->Error));
        if (record == TERMINATE_RECORD_TYPE) throw Error(path, Failure::GifHoldsNoImage);
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK)
                throw Error(gif_error(path, gif->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = transparent_index(block);
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK)
                    throw Error(gif_error(path, gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) != GIF_OK) throw Error(gif_error(path, gif->Error));
        break;
    }

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0) throw Error(path, Failure::GifHasNoColourTable);
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Width > 65535 || frame.Height > 65535)
        throw Error(path, Failure::GifFrameInvalidSize);
    if (transparent >= map->ColorCount) transparent = -1;

    QVector<QRgb> colors;
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        colors << (i == transparent ? qRgba(c.Red, c.Green, c.Blue, 0)
                                    : qRgb(c.Red, c.Green, c.Blue));
    }

    QImage canvas(screen_w, screen_h, QImage::Format_Indexed8);
    if (canvas.isNull()) throw Error(path, Failure::OutOfMemory);
    canvas.setColorTable(colors);
    // Outside the first frame the screen shows through: transparent when the GIF has a
    // transparent colour, its background colour otherwise.
    const int background =
        transparent >= 0 ? transparent
                         : (gif->SBackGroundColor < map->ColorCount ? gif->SBackGroundColor : 0);
    canvas.fill(uint(background));

    std::vector<GifPixelType> line(size_t(frame.Width));
    const auto put_row = [&](int row) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK)
            throw Error(gif_error(path, gif->Error));
        const int y = frame.Top + row;
        if (y < 0 || y >= screen_h) return;
        uchar* out = canvas.scanLine(y);
        for (int x = 0; x < frame.Width; ++x) {
            const int cx = frame.Left + x;
            if (cx >= screen_w) break;
            // Out-of-range indices would read past the colour table when drawn.
            out[cx] = line[size_t(x)] < map->ColorCount ? line[size_t(x)] : uchar(background);
        }
    };
    if (frame.Interlace) {
        static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = start[pass]; row < frame.Height; row += step[pass]) put_row(row);
    } else {
        for (int row = 0; row < frame.Height; ++row) put_row(row);
    }
    return canvas;
}

}  // namespace tessavo
