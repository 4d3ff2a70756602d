#pragma once

#include <array>
#include <vector>

#include <QImage>
#include <QSize>
#include <QString>

#include "engine/errors.h"
#include "engine/options.h"

namespace tessavo {

// The pixel sizes an ICNS file can hold, ascending.
inline constexpr std::array<int, 7> ICNS_SIZES = {16, 32, 64, 128, 256, 512, 1024};

// The icon size ladder: every ICO_SIZES entry not above the larger side, ascending;
// an image whose larger side is below 16 gets the one square size min(w, h, 256).
std::vector<QSize> _to_power2_multisizes(const QImage& image);

// Why `sizes` cannot be the entry sizes of a `format` output (ICO and CUR: 1 to 256; ICNS:
// one of ICNS_SIZES); empty when they can. Any letter case of the format name.
Reason icon_sizes_problem(const QString& format, const std::vector<int>& sizes);

// The sides of the square entries of a multi-size ICO or CUR for an image of size `image`:
// `chosen` when given, otherwise the ladder. Throws Error for a chosen size out of range.
std::vector<int> ico_entry_sides(QSize image, const std::vector<int>& chosen);

// The pixel sizes of an ICNS file's blocks: `chosen` when given, otherwise 16 and 32 and
// every larger ICNS size up to the image's longer side. Throws Error for a size that ICNS
// cannot hold.
std::vector<int> icns_entry_sides(QSize image, const std::vector<int>& chosen);

// An image of size `image` scaled, up or down, until its longer side is `side`, keeping
// its aspect ratio: the picture inside a square icon entry.
QSize fitted_inner_size(QSize image, int side);

// The sizes at which an output in `format` samples the picture of each of its entries from
// an image of size `image` (ICO, CUR and ICNS; empty for every other format), ascending
// and without repeats.
std::vector<QSize> icon_picture_sizes(const QString& format, QSize image,
                                      const ConvertOptions& options);

}  // namespace tessavo
