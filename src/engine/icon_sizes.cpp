#include "engine/icon_sizes.h"

#include <algorithm>

#include "engine/formats.h"

namespace tessavo {

std::vector<QSize> _to_power2_multisizes(const QImage& image) {
    const int larger = std::max(image.width(), image.height());
    std::vector<QSize> sizes;
    for (int side : ICO_SIZES)  // ascending
        if (side <= larger) sizes.emplace_back(side, side);
    if (sizes.empty()) {
        // Too small for the ladder: one square entry no larger than either side.
        const int side = std::min({image.width(), image.height(), 256});
        sizes.emplace_back(side, side);
    }
    return sizes;
}

}  // namespace tessavo
