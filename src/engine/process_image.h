#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>

#include "engine/options.h"

namespace tessavo {

// The resize step shared by the preview and the job: shrink to fit within
// resize_w x resize_h keeping the aspect ratio (never enlarging), or resize to exactly that
// size. Returns a new image; a caller's copy of `image` is left as it is, and one handed
// over by move is resized without a copy of its own. An image that keeps its size comes
// back in its own mode (a palette GIF stays a palette image).
QImage process_image(QImage image, const ConvertOptions& options);

// The size process_image gives a picture of `source` size. Throws Error for an invalid box.
QSize resize_step_size(QSize source, const ConvertOptions& options);

// A vector document's length in whole pixels: the next whole number up, so the drawing is
// covered, but a length within a hundredth of a pixel of a whole number is that number.
// At least 1.
int whole_pixels(double length);

// The resize step's size for a vector source of `document` size (pixels, unrounded): the
// fit of the target within resize_w x resize_h keeping the document's aspect, or exactly
// that size. A vector is drawn at that size rather than resampled, so unlike a raster it
// may grow. Throws Error for a target that process_image refuses as well.
QSize vector_output_size(QSizeF document, const ConvertOptions& options);

}  // namespace tessavo
