#pragma once

#include <vector>

#include <QImage>
#include <QSize>

namespace tessavo {

// The icon size ladder: every ICO_SIZES entry not above the larger side, ascending;
// an image whose larger side is below 16 gets the one square size min(w, h, 256).
std::vector<QSize> _to_power2_multisizes(const QImage& image);

}  // namespace tessavo
