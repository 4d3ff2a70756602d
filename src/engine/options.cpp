#include "engine/options.h"

#include <QDataStream>

namespace tessavo {

// Field by field, in declaration order: both ends of the decode helper's pipe are built
// from the same source, so no version is written.
QDataStream& operator<<(QDataStream& out, const ConvertOptions& o) {
    return out << qint32(o.quality) << qint32(o.ico_mode == IcoMode::Single) << qint32(o.resize_w)
               << qint32(o.resize_h) << o.keep_ratio;
}

QDataStream& operator>>(QDataStream& in, ConvertOptions& o) {
    qint32 quality = 0, single = 0, w = 0, h = 0;
    in >> quality >> single >> w >> h >> o.keep_ratio;
    o.quality = quality;
    o.ico_mode = single ? IcoMode::Single : IcoMode::Multi;
    o.resize_w = w;
    o.resize_h = h;
    return in;
}

}  // namespace tessavo
