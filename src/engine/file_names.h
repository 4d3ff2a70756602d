#pragma once
// File names as the system has them: bytes, most often UTF-8, sometimes not (a GBK name
// unpacked from an old zip archive). Qt's own conversion turns every byte it cannot decode
// into U+FFFD, so such a file could neither be opened nor named again. Here each such byte
// is kept as a lone surrogate U+DC80..U+DCFF, which no valid UTF-8 decodes to, so that the
// name's text gives back exactly its bytes. Paths that reach the file system through these
// two functions work for any name; Qt's file classes still see only valid UTF-8 names.

#include <QByteArray>
#include <QString>

namespace tessavo {

// The text of a name or path: UTF-8, each byte of an invalid sequence as U+DC00 + byte.
QString decode_file_name(const QByteArray& bytes);

// The bytes of a name or path from decode_file_name (or any text): UTF-8, with each
// U+DC80..U+DCFF given back as its byte.
QByteArray encode_file_name(const QString& name);

// Whether `name` holds bytes that are not valid UTF-8 (kept as above).
bool has_undecodable_bytes(const QString& name);

// `path` made absolute against the current folder and cleaned ("a/./b/../c" -> "/cwd/a/c"),
// as text only: Qt's own way (QFileInfo::absolutePath) loses the bytes kept above.
QString absolute_path(const QString& path);

// `text` for a person to read, on one line: each kept byte and each control character
// written as \xNN ("\xC4\xE3.png", "a\x1B[31m.png").
QString printable_name(const QString& text);

}  // namespace tessavo
