#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo {

// Writes `bytes` to `path` through a temporary file and an atomic rename: a failure or a
// kill never leaves a half-written output and never damages the file already there
// (which may be the source itself). Throws Error naming the path on failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Makes INT and TERM remove the named temporary files of writes in progress (where the
// file system has no unnamed ones) before the process ends as the signal would end it.
void remove_temporary_files_on_interrupt();

}  // namespace tessavo
