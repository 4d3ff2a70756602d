#pragma once
// One icon from several sources, the way icon designers draw them: one picture per size.
// Each entry takes the source of exactly its size as it is; else a vector source drawn at
// that size; else the smallest larger source, resampled; else the largest, enlarged.

#include <optional>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include "engine/iconset_names.h"
#include "engine/options.h"
#include "engine/writers/writers.h"

namespace tessavo {

struct CombineSource {
    QString name;  // as the report names it
    IconSourcePicture picture;
    bool vector = false;
    // What an .iconset-style name says the picture is, when it is that size: among the
    // sources of one size, an entry takes the one whose name says its kind (retina or not).
    std::optional<IconsetSlot> slot;
};

// The entry sides of a combined icon in `format` (ICO, CUR or ICNS): `options.icon_sizes`
// when chosen, else the ladder up to the largest source, `largest`.
std::vector<int> combined_entry_sides(const QString& format, QSize largest,
                                      const ConvertOptions& options);

// The bytes of one `format` icon whose entries come from `sources` (at least one). For each
// entry, one line is added to `report`: the entry, the source it came from and how.
// Throws Error on failure.
QByteArray encode_combined_icon(const std::vector<CombineSource>& sources, const QString& format,
                                const ConvertOptions& options, QStringList& report);

}  // namespace tessavo
