#pragma once

#include <QImage>

#include "engine/options.h"

namespace tessavo {

// The resize step shared by the preview and the job: shrink to fit within
// resize_w x resize_h keeping the aspect ratio (never enlarging), or resize to exactly that
// size. Returns a new image; `image` is left as it is. An image that keeps its size comes
// back in its own mode (a palette GIF stays a palette image).
QImage process_image(const QImage& image, const ConvertOptions& options);

}  // namespace tessavo
