#pragma once
// Preparing the pixels of one icon entry: the ICO, CUR and ICNS writers build every entry
// from the same non-premultiplied ARGB32 image.

#include <vector>

#include <QImage>
#include <QSize>

namespace tessavo {

// `image` as non-premultiplied ARGB32 without a colour profile. `format` names the output
// in the error thrown for an empty image.
QImage icon_rgba(const QImage& image, const char* format);

// `rgba` resampled (Lanczos) to exactly `size`, stretching if the aspect differs; `rgba`
// itself when it already has that size, so same-size entries keep their exact pixels.
// A picture of `drawn` (a vector source drawn at entry sizes) that has the size is taken
// instead of a resample.
// `resample_from`, when not null, is `rgba`'s resampling_picture: it is resampled in its place.
QImage resized_exactly(const QImage& rgba, QSize size, const std::vector<QImage>& drawn = {},
                       const QImage& resample_from = QImage());

// `rgba` scaled, up or down, until its longer side is `side`, keeping its aspect ratio,
// and centred on a transparent `side` x `side` square. `drawn` as for resized_exactly.
QImage fitted_square(const QImage& rgba, int side, const std::vector<QImage>& drawn = {},
                     const QImage& resample_from = QImage());

// What `rgba`'s entries are resampled from, made once per icon: `rgba` premultiplied when it
// is translucent, as the resampler filters premultiplied pixels (it would otherwise
// premultiply a copy of the whole picture for every entry); `rgba`'s own pixels seen as
// RGB32 when it is opaque (it would otherwise look through the whole picture for alpha for
// every entry). The opaque view shares `rgba`'s memory: it lives no longer than `rgba`.
QImage resampling_picture(const QImage& rgba);

}  // namespace tessavo
