// GIF through giflib, from a palette of our own choosing: Qt's GIF plugin cannot write.

#include <memory>

#include <gif_lib.h>

#include "engine/errors.h"
#include "engine/writers/palette.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

// giflib takes any return other than `length` as a failed write.
int write_to_memory(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Runs only when an exception unwinds encode_gif, so the close's own error is dropped in favour of
// the one being thrown.
struct GifWriteCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

[[noreturn]] void fail(int code) {
    const char* text = GifErrorString(code);
    throw Error(Reason(Failure::EncoderFailed, {QStringLiteral("GIF")})
                    .then(Failure::Detail, {QString::fromUtf8(text ? text : "unknown error")}));
}

}  // namespace

QByteArray encode_gif(const QImage& image) {
    // GIF stores width and height in 16 bits each; checked before the palette work.
    if (image.width() > 65535 || image.height() > 65535)
        throw Error(Failure::TooLargeForFormat,
                    {QStringLiteral("GIF"), QString::number(image.width()),
                     QString::number(image.height()), QStringLiteral("65535")});
    PaletteImage palette = to_palette(image);

    // Five colours give a table of 8, a single colour one of 2; the entries past the palette are
    // filled with black.
    int map_size = 2;  // a GIF colour table has a power-of-two size
    while (map_size < int(palette.colors.size())) map_size *= 2;
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(
        GifMakeMapObject(map_size, nullptr), &GifFreeMapObject);
    if (!map)
        throw Error(Reason(Failure::Encoder, {QStringLiteral("GIF")}).then(Failure::OutOfMemory));
    for (int i = 0; i < map_size; ++i) {
        const QRgb c = i < int(palette.colors.size()) ? palette.colors[size_t(i)] : 0;
        map->Colors[i] =
            GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }

    // Declared before the handle so that it outlives it: closing still writes through the
    // callback, even during unwinding.
    QByteArray bytes;
    int error = 0;
    GifFileType* raw = EGifOpen(&bytes, write_to_memory, &error);
    if (!raw) fail(error);
    std::unique_ptr<GifFileType, GifWriteCloser> gif(raw);
    // Selects GIF89a, which defines the graphics control extension. The version goes out with the
    // screen descriptor, so it must be set first.
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), palette.width, palette.height, 8, 0, map.get()) != GIF_OK)
        fail(gif->Error);
    // A negative index means no transparent colour. The extension applies to the image after it,
    // so it precedes the image descriptor.
    if (palette.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = palette.transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension) != GIF_OK)
            fail(gif->Error);
    }
    if (EGifPutImageDesc(gif.get(), 0, 0, palette.width, palette.height, false, nullptr) != GIF_OK)
        fail(gif->Error);
    for (int y = 0; y < palette.height; ++y) {
        // Multiplied as size_t because the largest sizes allowed, 65535 x 65535, overflow an int.
        auto* row = palette.indices.data() + size_t(y) * size_t(palette.width);
        if (EGifPutLine(gif.get(), row, palette.width) != GIF_OK) fail(gif->Error);
    }
    // Closing frees the handle, so ownership is given up first or the deleter would close it
    // again. The close also writes the trailer, so its result is checked before the bytes are
    // returned.
    GifFileType* finished = gif.release();
    if (EGifCloseFile(finished, &error) != GIF_OK) fail(error);
    return bytes;
}

}  // namespace tessavo
