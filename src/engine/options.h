#pragma once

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
};

}  // namespace tessavo
