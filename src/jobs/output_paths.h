#pragma once

#include <QString>

namespace tessavo {

// `dest_dir` joined with the source's stem, a dot and the lower-cased format name
// (photo.jpeg + "WebP" -> photo.webp; icon.tar.png + "ICO" -> icon.tar.ico).
QString output_path(const QString& dest_dir, const QString& source, const QString& format);

// The folder that a source found in a recursive folder job is written to: its folder
// relative to `base` (the parent of the job's source folder, or the source folder itself
// when the job writes beside its sources), joined onto `out_dir`. Throws Error when the
// result would lie outside `out_dir`.
QString mirrored_folder(const QString& source, const QString& base, const QString& out_dir);

}  // namespace tessavo
