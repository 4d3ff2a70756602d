#pragma once
// Taking an icon apart: every entry of an ICO, CUR or ICNS source written as a picture of
// its own into an .iconset folder, the form that combining reads back.

#include <QString>

#include "jobs/job_types.h"

namespace tessavo {

// The folder the entries of `source` go to: `dest_dir`/STEM.iconset.
QString iconset_folder(const QString& dest_dir, const QString& source);

// Writes each entry of the icon `source` into iconset_folder(dest_dir, source), named as
// .iconset folders name them, encoded in `format` (which should keep transparency). An
// entry that cannot be decoded or written fails alone: the others are still written, and
// the outcome fails with one reason per entry that failed. Never throws.
FileOutcome extract_icon_entries(const QString& source, const QString& dest_dir,
                                 const QString& format, const JobSettings& settings);

}  // namespace tessavo
