#pragma once

#include <QString>

namespace tessavo {

// `dest_dir` joined with the source's stem, a dot and the lower-cased format name
// (photo.jpeg + "WebP" -> photo.webp; icon.tar.png + "ICO" -> icon.tar.ico).
// Where a job writes when no output folder is given: beside a single source (its folder
// part, which is empty for a bare file name) or into the source folder itself.
QString default_output_folder(const QString& source, bool source_is_folder);

// Makes `out_dir` with any missing parents; an existing folder is no error. Throws Error with
// the reason when it cannot, also when `out_dir` is empty (a bare file name as the source
// and no output folder chosen).
void make_output_folder(const QString& out_dir, const QString& source);

// Throws Error with the reason when no file can be made in the existing folder `out_dir`
// (a read-only file system, no permission). Tried, not judged from the mode bits, which
// root passes whatever they say; leaves nothing behind.
void check_output_folder_writable(const QString& out_dir);

QString output_path(const QString& dest_dir, const QString& source, const QString& format);

// The folder that a source found in a recursive folder job is written to: its folder
// relative to `base` (the parent of the job's source folder, or the source folder itself
// when the job writes beside its sources), joined onto `out_dir`. Throws Error when the
// result would lie outside `out_dir`.
QString mirrored_folder(const QString& source, const QString& base, const QString& out_dir);

}  // namespace tessavo
