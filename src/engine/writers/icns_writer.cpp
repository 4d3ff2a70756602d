// ICNS, all numbers big-endian and unsigned:
//   offset  bytes  field
//   0       4      'icns'
//   4       4      file length, this header included
//   8       ...    blocks, back to back, each:
//     +0    4        type, four ASCII letters
//     +4    4        block length, these 8 bytes included
//     +8    ...      data
//
// Blocks, in this order:
//   type   pixels  data
//   is32   16      RGB: the red, green and blue planes one after the other, each in the
//   il32   32      run-length code of packbits.h
//   s8mk   16      alpha, one byte a pixel, rows top to bottom, uncompressed
//   l8mk   32      (each after its is32/il32)
//   ic11   32      PNG (16 at 2x)
//   ic12   64      PNG (32 at 2x)
//   ic07   128     PNG
//   ic13   256     PNG (128 at 2x)
//   ic08   256     PNG
//   ic14   512     PNG (256 at 2x)
//   ic09   512     PNG
//   ic10   1024    PNG (512 at 2x)
// By default the 16 and 32 pixel pairs are always written; Finder's list view shows PNG
// scrambled in those slots, hence the older RGB + mask kinds. A PNG block is written when
// its size is at most the image's longer side. When sizes are chosen, exactly the blocks of
// those pixel sizes are written. Every entry is square: a non-square image is fitted inside
// keeping its aspect ratio and centred on transparent padding.

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "engine/icon_sizes.h"
#include "engine/writers/byte_writer.h"
#include "engine/writers/icon_image.h"
#include "engine/writers/packbits.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

struct PngSlot {
    const char* type;
    int side;
    bool retina;
};

constexpr std::array<PngSlot, 8> kPngSlots = {{{"ic11", 32, true},
                                               {"ic12", 64, true},
                                               {"ic07", 128, false},
                                               {"ic13", 256, true},
                                               {"ic08", 256, false},
                                               {"ic14", 512, true},
                                               {"ic09", 512, false},
                                               {"ic10", 1024, true}}};

void append_block(QByteArray& out, const char* type, const QByteArray& data) {
    out.append(type, 4);
    put_u32_be(out, uint32_t(data.size() + 8));
    out.append(data);
}

QByteArray rgb_planes(const QImage& square) {
    const size_t count = size_t(square.width()) * size_t(square.height());
    std::vector<uint8_t> planes(count * 3);
    uint8_t* red = planes.data();
    uint8_t* green = red + count;
    uint8_t* blue = green + count;
    for (int y = 0; y < square.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(square.constScanLine(y));
        for (int x = 0; x < square.width(); ++x) {
            *red++ = uint8_t(qRed(row[x]));
            *green++ = uint8_t(qGreen(row[x]));
            *blue++ = uint8_t(qBlue(row[x]));
        }
    }
    QByteArray packed;
    for (int plane = 0; plane < 3; ++plane)
        append_icns_packbits(packed, planes.data() + count * size_t(plane), count);
    // Readers take data exactly as long as the raw planes to be raw, so in that coincidence
    // the planes are stored as literals alone, which are always longer.
    if (size_t(packed.size()) == count * 3) {
        packed.clear();
        for (int plane = 0; plane < 3; ++plane)
            append_icns_packbits(packed, planes.data() + count * size_t(plane), count, true);
    }
    return packed;
}

QByteArray alpha_plane(const QImage& square) {
    QByteArray alpha;
    alpha.reserve(qsizetype(square.width()) * square.height());
    for (int y = 0; y < square.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(square.constScanLine(y));
        for (int x = 0; x < square.width(); ++x) alpha.append(char(qAlpha(row[x])));
    }
    return alpha;
}

}  // namespace

QByteArray encode_icns(const QImage& image, const IconChoices& choices) {
    const QImage rgba = icon_rgba(image, "ICNS");
    const std::vector<int> sides = icns_entry_sides(rgba.size(), choices.sizes);
    const auto wanted = [&](int side) {
        return std::find(sides.begin(), sides.end(), side) != sides.end();
    };

    // Several slots share a pixel size; each square and PNG is made once (in a combined
    // icon, once per source).
    const IconSourcePicture own{rgba, choices.drawn, resampling_picture(rgba)};
    const auto source = [&](int side, bool retina) -> const IconSourcePicture& {
        return choices.source_for ? choices.source_for(side, retina) : own;
    };
    std::map<std::pair<int, const IconSourcePicture*>, QImage> squares;
    const auto square = [&](int side, bool retina) -> const QImage& {
        const IconSourcePicture& from = source(side, retina);
        const auto key = std::pair(side, &from);
        auto it = squares.find(key);
        if (it == squares.end())
            it =
                squares.emplace(key, fitted_square(from.rgba, side, from.drawn, from.resample_from))
                    .first;
        return it->second;
    };
    // The output is laid out in one buffer with room for it all: the PNGs are written
    // straight into their blocks, as copying their megabytes costs a good part of what
    // compressing them does.
    std::vector<std::pair<const char*, QByteArray>> small_blocks;
    if (wanted(16)) {
        small_blocks.emplace_back("is32", rgb_planes(square(16, false)));
        small_blocks.emplace_back("s8mk", alpha_plane(square(16, false)));
    }
    if (wanted(32)) {
        small_blocks.emplace_back("il32", rgb_planes(square(32, false)));
        small_blocks.emplace_back("l8mk", alpha_plane(square(32, false)));
    }
    // The 32 pixel pair is there by default even for a smaller image; the PNG slots only
    // up to the image's size, unless chosen.
    const int longer = std::max(rgba.width(), rgba.height());
    std::vector<PngSlot> png_slots;
    for (const PngSlot& slot : kPngSlots)
        if (wanted(slot.side) && (!choices.sizes.empty() || slot.side <= longer))
            png_slots.push_back(slot);

    qint64 room = 8;
    for (const auto& [type, data] : small_blocks) room += 8 + data.size();
    for (const PngSlot& slot : png_slots) room += 8 + png_size_bound({slot.side, slot.side}, 4);
    QByteArray out;
    out.reserve(qsizetype(std::min<qint64>(room, qint64(1) << 30)));
    out.append("icns", 4);
    put_u32_be(out, 0);  // the length, once known
    for (const auto& [type, data] : small_blocks) append_block(out, type, data);
    // Where each PNG written lies in `out`, by size and source: a second slot of the same
    // picture repeats its bytes.
    std::map<std::pair<int, const IconSourcePicture*>, std::pair<qsizetype, qsizetype>> pngs;
    for (const PngSlot& slot : png_slots) {
        const qsizetype block = out.size();
        out.append(slot.type, 4);
        put_u32_be(out, 0);
        const auto key = std::pair(slot.side, &source(slot.side, slot.retina));
        if (const auto it = pngs.find(key); it != pngs.end()) {
            const auto [start, length] = it->second;
            out.append(QByteArray(out.constData() + start, length));
        } else {
            const qsizetype start = out.size();
            append_png_rgba(out, square(slot.side, slot.retina));
            pngs.emplace(key, std::pair(start, out.size() - start));
        }
        set_u32_be(out, block + 4, uint32_t(out.size() - block));
    }
    set_u32_be(out, 4, uint32_t(out.size()));
    return out;
}

}  // namespace tessavo
