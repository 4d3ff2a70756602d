#pragma once
// Several sources made into one icon (see icon_combine.h): the files given, the images of a
// folder, or an .iconset folder.

#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/icon_combine.h"
#include "engine/options.h"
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

// The steps of combine_icon, for the window's preview to show the icon a conversion writes.
// Each throws Error on failure.
//
// The pictures of `sources` (files, or folders whose images, not their subfolders', are
// taken sorted by name), the icon written at `output` left out.
QStringList combine_source_files(const QStringList& sources, const QString& output);
// The raster pictures among `files`, in their order, each decoded in a helper.
std::vector<CombineSource> decode_raster_sources(const QStringList& files);
// The `format` icon of `files`, whose rasters are `rasters` (decode_raster_sources); vector
// ones are drawn in a helper at the sizes the icon needs. `report` as encode_combined_icon.
QByteArray combined_icon_bytes(std::vector<CombineSource> rasters, const QStringList& files,
                               const QString& format, const ConvertOptions& options,
                               QStringList& report);

}  // namespace tessavo
