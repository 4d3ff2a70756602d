#pragma once

#include <limits>
#include <optional>
#include <vector>

#include <QPoint>

class QDataStream;

namespace tessavo {

enum class IcoMode { Multi, Single };

// How an ICO stores its entries: BMP below 256 and PNG at 256, every one PNG, or every one
// a 32-bit BMP.
enum class IcoEntries { Mixed, Png, Bmp };

// A target side that every image fits within: with keep-ratio on, each image keeps its own
// size, and a vector is drawn at its intrinsic size.
inline constexpr int UNBOUNDED_SIDE = std::numeric_limits<int>::max();

// What the engine reads of the settings, taken once per file so that a running job never
// sees a half-written record.
struct ConvertOptions {
    int quality = 92;
    IcoMode ico_mode = IcoMode::Multi;
    int resize_w = 256;
    int resize_h = 256;
    bool keep_ratio = true;
    // The entry sizes of ICO, CUR and ICNS outputs, ascending; empty for the default ladder.
    std::vector<int> icon_sizes;
    // Carry the source's EXIF (orientation reset) and XMP into JPG, PNG, WebP and TIFF.
    bool keep_metadata = false;
    IcoEntries ico_entries = IcoEntries::Mixed;
    // A cursor's hot spot in the pixels of its largest entry, scaled for each smaller one;
    // none for the centre of every entry.
    std::optional<QPoint> hotspot = {};
};

// For the decode helper's requests; every field of ConvertOptions is written.
QDataStream& operator<<(QDataStream& out, const ConvertOptions& options);
QDataStream& operator>>(QDataStream& in, ConvertOptions& options);

}  // namespace tessavo
