#include "engine/icon_combine.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "engine/errors.h"
#include "engine/icon_sizes.h"
#include "engine/writers/icon_image.h"

namespace tessavo {
namespace {

int longer_side(QSize size) {
    return std::max(size.width(), size.height());
}

const QImage& largest_source(const std::vector<CombineSource>& sources) {
    const CombineSource* largest = &sources.front();
    for (const CombineSource& source : sources)
        if (longer_side(source.picture.rgba.size()) > longer_side(largest->picture.rgba.size()))
            largest = &source;
    return largest->picture.rgba;
}

// The rank of `source` for the entry of `side`, lower is better: exact size with the
// entry's kind (retina or not), exact size, vector, the smallest larger, the largest smaller.
std::tuple<int, qint64> rank(const CombineSource& source, int side, bool retina) {
    const int own = longer_side(source.picture.rgba.size());
    if (!source.vector && own == side) {
        const bool kind_matches = source.slot ? source.slot->retina == retina : !retina;
        return {kind_matches ? 0 : 1, 0};
    }
    if (source.vector) return {2, 0};
    if (own > side) return {3, own};
    return {4, -qint64(own)};
}

QString how(const CombineSource& source, int side) {
    const QSize own = source.picture.rgba.size();
    if (source.vector) return QStringLiteral("drawn at this size");
    if (longer_side(own) == side) return QStringLiteral("as it is");
    return QStringLiteral("resampled from %1x%2").arg(own.width()).arg(own.height());
}

}  // namespace

std::vector<int> combined_entry_sides(const QString& format, QSize largest,
                                      const ConvertOptions& options) {
    if (format.compare(QLatin1String("ICNS"), Qt::CaseInsensitive) == 0)
        return icns_entry_sides(largest, options.icon_sizes);
    return ico_entry_sides(largest, options.icon_sizes);
}

QByteArray encode_combined_icon(const std::vector<CombineSource>& sources, const QString& format,
                                const ConvertOptions& options, QStringList& report) {
    if (sources.empty()) throw Error(Failure::NoSourceToCombine);
    const QString f = format.toUpper();
    if (f != QLatin1String("ICO") && f != QLatin1String("ICNS") && f != QLatin1String("CUR"))
        throw Error(Failure::OnlyIconsCombine, {format});
    // Each entry's choice is made once, and reported in the order of the entries.
    std::map<std::pair<int, bool>, size_t> chosen;
    const auto source_for = [&](int side, bool retina) -> const IconSourcePicture& {
        const auto key = std::pair(side, retina);
        auto it = chosen.find(key);
        if (it == chosen.end()) {
            size_t best = 0;
            for (size_t i = 1; i < sources.size(); ++i)
                if (rank(sources[i], side, retina) < rank(sources[best], side, retina)) best = i;
            it = chosen.emplace(key, best).first;
            const QString entry =
                f == QLatin1String("ICNS")
                    ? QStringLiteral("%1 (%2 px)").arg(iconset_stem({side, side}, retina)).arg(side)
                    : QStringLiteral("%1x%1").arg(side);
            report << QStringLiteral("%1 <- %2, %3")
                          .arg(entry, sources[best].name, how(sources[best], side));
        }
        return sources[it->second].picture;
    };

    // The largest source stands for the image; the entry sides are given, so every
    // ladder size up to it is written, the ICNS blocks above the other sources included.
    const QImage& largest = largest_source(sources);
    IconChoices choices{combined_entry_sides(f, largest.size(), options),
                        {},
                        options.ico_entries,
                        options.hotspot,
                        source_for};
    if (f == QLatin1String("ICO")) return encode_ico(largest, IcoMode::Multi, choices);
    if (f == QLatin1String("CUR")) return encode_cur(largest, IcoMode::Multi, choices);
    return encode_icns(largest, choices);
}

}  // namespace tessavo
