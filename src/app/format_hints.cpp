#include "app/format_hints.h"

#include "engine/formats.h"

namespace tessavo {

QString format_hint(const QString& format) {
    for (const OutputFormat& output : OUTPUT_FORMATS)
        if (format == output.qname()) return QString::fromUtf8(output.hint);
    return {};
}

}  // namespace tessavo
