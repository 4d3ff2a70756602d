// CUR: the icon-directory container (icon_directory.cpp) with resource type 2; each entry's
// bytes 4-7 hold the hot spot, (w / 2, h / 2) rounded down, the centre of its image. A hot
// spot chosen as (X, Y) in the pixels of the largest entry, W x H, is (X w / W, Y h / H)
// rounded down in an entry of w x h, so it stays on the same spot of the picture.
// Block i, for a size of w x h:
//   the PNG stream of the image resized to exactly w x h (ladder sizes are square, so an
//   image that is not square is stretched), then
//   the AND mask: h rows of (w + 7) / 8 bytes, every byte 0, rows not padded further.
// A reader that takes the block as a PNG finds the mask after the stream's end; the block
// size counts both.
//
// Sizes: multi-size takes the icon size ladder (or the sizes chosen), single-size the
// image's own size.

#include <limits>
#include <optional>
#include <vector>

#include "engine/errors.h"
#include "engine/icon_sizes.h"
#include "engine/writers/icon_directory.h"
#include "engine/writers/icon_image.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

constexpr int kMaxHotSpot = std::numeric_limits<uint16_t>::max();

// Checked before any encoding, so an image too large for its hot spot fails at once.
void check_hot_spot(QSize size) {
    if (size.width() / 2 > kMaxHotSpot || size.height() / 2 > kMaxHotSpot)
        throw Error(Failure::CursorTooLarge,
                    {QString::number(size.width()), QString::number(size.height()),
                     QString::number(size.width() / 2), QString::number(size.height() / 2)});
}

// The chosen hot spot must lie on the largest entry's picture.
void check_chosen_hot_spot(QPoint spot, QSize largest) {
    if (spot.x() < 0 || spot.y() < 0 || spot.x() >= largest.width() || spot.y() >= largest.height())
        throw Error(Failure::HotSpotOutside,
                    {QString::number(spot.x()), QString::number(spot.y()),
                     QString::number(largest.width()), QString::number(largest.height())});
    if (spot.x() > kMaxHotSpot || spot.y() > kMaxHotSpot)
        throw Error(Failure::HotSpotTooFar, {QString::number(spot.x()), QString::number(spot.y())});
}

QPoint hot_spot(QSize size, const std::optional<QPoint>& chosen, QSize largest) {
    if (!chosen) return {size.width() / 2, size.height() / 2};
    return {int(qint64(chosen->x()) * size.width() / largest.width()),
            int(qint64(chosen->y()) * size.height() / largest.height())};
}

IconDirectoryEntry cur_entry(const IconSourcePicture& from, QSize size, QPoint spot) {
    QByteArray block =
        encode_png_rgba(resized_exactly(from.rgba, size, from.drawn, from.resample_from));
    block.append(qsizetype((size.width() + 7) / 8) * size.height(), '\0');
    return {size, uint16_t(spot.x()), uint16_t(spot.y()), block};
}

}  // namespace

QByteArray encode_cur(const QImage& image, IcoMode mode, const IconChoices& choices) {
    const QImage rgba = icon_rgba(image, "CUR");
    std::vector<QSize> sizes;
    if (mode == IcoMode::Multi) {
        for (int side : ico_entry_sides(rgba.size(), choices.sizes)) sizes.emplace_back(side, side);
    } else {
        sizes.push_back(rgba.size());
    }
    for (const QSize& size : sizes) check_hot_spot(size);
    // Sizes are ascending, so the last is the largest.
    const QSize largest = sizes.back();
    if (choices.hotspot) check_chosen_hot_spot(*choices.hotspot, largest);

    std::vector<IconDirectoryEntry> entries;
    entries.reserve(sizes.size());
    const IconSourcePicture own{rgba, choices.drawn,
                                sizes.size() > 1 ? resampling_picture(rgba) : QImage()};
    for (const QSize& size : sizes) {
        const IconSourcePicture& from =
            choices.source_for ? choices.source_for(size.width(), false) : own;
        entries.push_back(cur_entry(from, size, hot_spot(size, choices.hotspot, largest)));
    }
    return assemble_icon_directory(IconResourceType::Cursor, entries);
}

}  // namespace tessavo
