#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo {

// Writes `bytes` to `path` through a temporary file and an atomic rename: a failure or a
// kill never leaves a half-written output and never damages the file already there
// (which may be the source itself). Throws Error naming the path on failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace tessavo
