#pragma once

#include <vector>

class QDataStream;

namespace tessavo {

enum class IcoMode { Multi, Single };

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
};

// For the decode helper's requests; every field of ConvertOptions is written.
QDataStream& operator<<(QDataStream& out, const ConvertOptions& options);
QDataStream& operator>>(QDataStream& in, ConvertOptions& options);

}  // namespace tessavo
