#include "engine/file_output.h"

#include <QFileInfo>
#include <QSaveFile>

#include "engine/errors.h"

namespace tessavo {

void write_file_atomically(const QString& path, const QByteArray& bytes) {
    if (QFileInfo(path).isDir())
        throw Error(QStringLiteral("%1: cannot write, a folder has this name").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, file.errorString()));
}

}  // namespace tessavo
