/*
 * Parses plain digits as a 64-bit integer, and tries only text that fails that pattern as a
 * decimal through double.
 */
#include "jobs/whole_number.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "engine/errors.h"

namespace tessavo {

int parse_whole_number(const QString& text, const char* field) {
    // Leading zeros stay out of the second capture, so its length reflects magnitude: "007" gives
    // "7", "000" gives "0".
    static const QRegularExpression whole(QStringLiteral(R"(^\s*([+-]?)0*([0-9]+)\s*$)"));
    static const QRegularExpression decimal(
        QStringLiteral(R"(^\s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$)"));
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    if (const QRegularExpressionMatch m = whole.match(text); m.hasMatch()) {
        const bool negative = m.captured(1) == u'-';
        bool ok = false;
        // Eighteen digits always fit in a qlonglong; anything longer is out of int range.
        const QString digits = m.captured(2);
        const qlonglong value = digits.size() <= 18 ? digits.toLongLong(&ok) : 0;
        // Still false when the length check skipped the parse, so the sign alone picks the limit.
        if (!ok) return negative ? least : most;
        return int(std::clamp<qlonglong>(negative ? -value : value, least, most));
    }
    if (!decimal.match(text).hasMatch())
        throw Error(Failure::SettingNotANumber, {QLatin1String(field), text});
    const double value = std::trunc(text.trimmed().toDouble());  // inf for 1e999: clamped
    // Clamped before the cast, since converting an out-of-range double to int is undefined.
    return int(std::clamp<double>(value, least, most));
}

}  // namespace tessavo
