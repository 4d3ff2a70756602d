#pragma once
// Several sources made into one icon (see icon_combine.h): the files given, the images of a
// folder, or an .iconset folder.

#include <QString>
#include <QStringList>

#include "jobs/job_types.h"

namespace tessavo {

struct CombineOutcome {
    FileOutcome file;    // `source` is the first source given
    QStringList report;  // per entry: which source it came from
    int sources = 0;     // the pictures it was made from
};

// The icon's file name: the first source's stem (a folder's name, "app.iconset" -> "app")
// with the format's extension.
QString combined_icon_name(const QString& first_source, const QString& format);

// Reads every source (a folder's images, not its subfolders, sorted by name), in a decode
// helper each, and writes one `format` icon to `dest_dir`/`out_name` (empty: named by
// combined_icon_name). A source that cannot be read fails the icon, naming it. Never throws.
CombineOutcome combine_icon(const QStringList& sources, const QString& dest_dir,
                            const QString& out_name, const QString& format,
                            const JobSettings& settings);

}  // namespace tessavo
