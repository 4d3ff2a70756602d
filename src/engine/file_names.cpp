#include "engine/file_names.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <QDir>

namespace tessavo {
namespace {

constexpr char16_t KEPT_BYTE = 0xDC00;

// A kept byte is a lone low surrogate in that range: the second half of a pair (U+10080 is
// D800 DC80) is part of a character.
bool is_kept_byte(const QString& text, qsizetype i) {
    const char16_t unit = text[i].unicode();
    return unit >= 0xDC80 && unit <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `at`, or 0: no overlong forms, no surrogates,
// nothing above U+10FFFF, as the Unicode standard's table of well-formed sequences.
int valid_sequence(const unsigned char* at, qsizetype left) {
    const unsigned char lead = at[0];
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || at[1] < low || at[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return length;
}

}  // namespace

QString decode_file_name(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = valid_sequence(data + i, bytes.size() - i);
        if (length == 0) {
            name += QChar(char16_t(KEPT_BYTE + data[i]));
            ++i;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + i, length);
        i += length;
    }
    return name;
}

QByteArray encode_file_name(const QString& name) {
    if (!has_undecodable_bytes(name)) return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size() * 3);
    qsizetype run = 0;  // start of the text not yet converted
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_kept_byte(name, i)) continue;
        bytes += QStringView(name).mid(run, i - run).toUtf8();
        if (i < name.size()) bytes += char(name[i].unicode() - KEPT_BYTE);
        run = i + 1;
    }
    return bytes;
}

bool has_undecodable_bytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i)
        if (is_kept_byte(name, i)) return true;
    return false;
}

QString absolute_path(const QString& path) {
    if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
    char* current = ::getcwd(nullptr, 0);
    const QString folder = current ? decode_file_name(QByteArray(current)) : QDir::currentPath();
    std::free(current);
    return QDir::cleanPath(folder + u'/' + path);
}

// A control character in a name (ESC, a newline) would act on the terminal or split the
// line it is printed in, so it is written as \xNN like a byte that is not UTF-8.
namespace {
bool is_control(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}
}  // namespace

QString printable_name(const QString& text) {
    if (!has_undecodable_bytes(text) && std::none_of(text.begin(), text.end(), is_control))
        return text;
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_kept_byte(text, i))
            shown += QString::asprintf("\\x%02X", unsigned(text[i].unicode() - KEPT_BYTE));
        else if (is_control(text[i]))
            shown += QString::asprintf("\\x%02X", unsigned(text[i].unicode()));
        else
            shown += text[i];
    }
    return shown;
}

}  // namespace tessavo
