#include "engine/options.h"

#include <QDataStream>
#include <QPoint>

namespace tessavo {

// Field by field, in declaration order: both ends of the decode helper's pipe are built
// from the same source, so no version is written.
QDataStream& operator<<(QDataStream& out, const ConvertOptions& o) {
    out << qint32(o.quality) << qint32(o.ico_mode == IcoMode::Single) << qint32(o.resize_w)
        << qint32(o.resize_h) << o.keep_ratio;
    out << quint32(o.icon_sizes.size());
    for (int size : o.icon_sizes) out << qint32(size);
    out << o.keep_metadata << qint32(o.ico_entries) << o.hotspot.has_value();
    return out << o.hotspot.value_or(QPoint());
}

QDataStream& operator>>(QDataStream& in, ConvertOptions& o) {
    qint32 quality = 0, single = 0, w = 0, h = 0;
    in >> quality >> single >> w >> h >> o.keep_ratio;
    o.quality = quality;
    o.ico_mode = single ? IcoMode::Single : IcoMode::Multi;
    o.resize_w = w;
    o.resize_h = h;
    // Reading stops at the stream's end, so a broken count cannot grow the list without bound.
    quint32 count = 0;
    in >> count;
    o.icon_sizes.clear();
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 size = 0;
        in >> size;
        o.icon_sizes.push_back(size);
    }
    qint32 ico_entries = 0;
    bool has_hotspot = false;
    QPoint hotspot;
    in >> o.keep_metadata >> ico_entries >> has_hotspot >> hotspot;
    o.ico_entries = ico_entries == qint32(IcoEntries::Png)   ? IcoEntries::Png
                    : ico_entries == qint32(IcoEntries::Bmp) ? IcoEntries::Bmp
                                                             : IcoEntries::Mixed;
    o.hotspot = has_hotspot ? std::optional<QPoint>(hotspot) : std::nullopt;
    return in;
}

}  // namespace tessavo
