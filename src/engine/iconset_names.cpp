/*
 * Converts between a picture's pixel size and its iconset name, where a retina name states half
 * the pixels.
 */
#include "engine/iconset_names.h"

#include <QRegularExpression>

namespace tessavo {

QString iconset_stem(QSize size, bool retina) {
    // An odd or non-square size cannot be halved this way and gets the plain name, even with
    // `retina` set.
    if (retina && size.width() == size.height() && size.width() % 2 == 0)
        return QStringLiteral("icon_%1x%1@2x").arg(size.width() / 2);
    return QStringLiteral("icon_%1x%2").arg(size.width()).arg(size.height());
}

std::optional<IconsetSlot> parse_iconset_stem(const QString& stem) {
    static const QRegularExpression form(
        QStringLiteral("^icon_([1-9]\\d{0,4})x([1-9]\\d{0,4})(@2x)?$"));
    const QRegularExpressionMatch m = form.match(stem);
    if (!m.hasMatch()) return std::nullopt;
    const bool retina = m.capturedLength(3) > 0;
    const int scale = retina ? 2 : 1;
    // Five digits at most, so doubling cannot overflow an int.
    return IconsetSlot{QSize(m.captured(1).toInt() * scale, m.captured(2).toInt() * scale), retina};
}

}  // namespace tessavo
