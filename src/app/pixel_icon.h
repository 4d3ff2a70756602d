#pragma once

#include <QString>

namespace tessavo {

// The window icon: a 1x1 fully transparent ICO named "_iconconv_pixel.ico" in `folder`.
// Nothing there: the file is created. A regular file owned by the current user: reused
// whatever it holds. Anything else (a link, a folder, another user's file, an error):
// an empty text, and the caller falls back to an icon made in memory. Never throws.
QString pixel_icon_in(const QString& folder);

}  // namespace tessavo
