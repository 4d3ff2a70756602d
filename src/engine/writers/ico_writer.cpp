// ICO: the icon-directory container (icon_directory.cpp) with resource type 1; every entry
// says 1 colour plane and 32 bits per pixel. A block is one of two kinds:
//
// Entries with both sides below 256: a 32-bit BMP without its file header, all numbers
// little-endian:
//   offset  bytes  field
//   0       4      header size, 40 (BITMAPINFOHEADER)
//   4       4      width w
//   8       4      height 2 h: the colour rows and the mask rows together
//   12      2      planes, 1
//   14      2      bits per pixel, 32
//   16      4      compression, 0 (none)
//   20      4      image bytes: 4 w h + mask bytes
//   24      16     resolution x, y, colours used, colours important: all 0
//   40      4 w h  colour rows, bottom row first, each pixel B, G, R, A (not premultiplied)
//   ...     ...    AND mask: h rows of ((w + 31) / 32) * 4 bytes, bottom row first, all 0,
//                  so that readers which use it leave every pixel to the alpha channel
//
// Entries with a side of 256: a PNG stream. Old Windows versions and .NET's icon class need
// the BMP entries; a 256 entry in BMP would take 256 KiB where a PNG takes a fraction.
// That mix is the default; every entry can be made a PNG (the smallest file, read by every
// current Windows) or a BMP (for resource compilers and old programs that refuse PNG),
// a 256 BMP saying 0 in its directory sides and 256 in its own header.
//
// Multi-size: one square entry per ladder size (or per size chosen); a non-square image is
// fitted inside the square keeping its aspect ratio and centred on transparent padding.
// Single-size: one entry of the image's own size, fitted within 256 x 256 (no entry can say more).

#include <vector>

#include "engine/icon_sizes.h"
#include "engine/resize.h"
#include "engine/writers/byte_writer.h"
#include "engine/writers/icon_directory.h"
#include "engine/writers/icon_image.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

constexpr int kMaxSide = 256;
constexpr uint32_t kInfoHeaderBytes = 40;

QByteArray bmp_block(const QImage& rgba) {
    const int w = rgba.width();
    const int h = rgba.height();
    const uint32_t colour_bytes = uint32_t(w) * uint32_t(h) * 4;
    const uint32_t mask_bytes = uint32_t((w + 31) / 32 * 4) * uint32_t(h);

    QByteArray out;
    out.reserve(qsizetype(kInfoHeaderBytes + colour_bytes + mask_bytes));
    put_u32_le(out, kInfoHeaderBytes);
    put_u32_le(out, uint32_t(w));
    put_u32_le(out, uint32_t(h) * 2);
    put_u16_le(out, 1);
    put_u16_le(out, 32);
    put_u32_le(out, 0);
    put_u32_le(out, colour_bytes + mask_bytes);
    for (int i = 0; i < 4; ++i) put_u32_le(out, 0);

    const qsizetype pixels_at = out.size();
    out.resize(pixels_at + qsizetype(colour_bytes));
    auto* pixel = reinterpret_cast<uchar*>(out.data()) + pixels_at;
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgba.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            *pixel++ = uchar(qBlue(row[x]));
            *pixel++ = uchar(qGreen(row[x]));
            *pixel++ = uchar(qRed(row[x]));
            *pixel++ = uchar(qAlpha(row[x]));
        }
    }
    out.append(qsizetype(mask_bytes), '\0');
    return out;
}

IconDirectoryEntry ico_entry(const QImage& rgba, IcoEntries kind) {
    const bool as_png =
        kind == IcoEntries::Png ||
        (kind == IcoEntries::Mixed && (rgba.width() >= kMaxSide || rgba.height() >= kMaxSide));
    return {rgba.size(), 1, 32, as_png ? encode_png_rgba(rgba) : bmp_block(rgba)};
}

}  // namespace

QByteArray encode_ico(const QImage& image, IcoMode mode, const IconChoices& choices) {
    const QImage rgba = icon_rgba(image, "ICO");
    std::vector<IconDirectoryEntry> entries;
    if (mode == IcoMode::Multi) {
        const IconSourcePicture own{rgba, choices.drawn, resampling_picture(rgba)};
        for (int side : ico_entry_sides(rgba.size(), choices.sizes)) {
            const IconSourcePicture& from =
                choices.source_for ? choices.source_for(side, false) : own;
            entries.push_back(
                ico_entry(fitted_square(from.rgba, side, from.drawn, from.resample_from),
                          choices.ico_entries));
        }
    } else {
        entries.push_back(ico_entry(
            resized_exactly(rgba, fit_within(rgba.size(), {kMaxSide, kMaxSide}), choices.drawn),
            choices.ico_entries));
    }
    return assemble_icon_directory(IconResourceType::Icon, entries);
}

}  // namespace tessavo
