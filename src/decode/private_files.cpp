/*
 * Finds the installation's own files by testing paths built from the running program's folder,
 * then falls back to the configured directory without testing it.
 */
#include "decode/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessavo {

QString private_file(const QString& name) {
    const QDir program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir();
    for (const QString& candidate :
         {QDir::cleanPath(program.filePath(QStringLiteral(TESSAVO_PRIVATE_FROM_BIN "/") + name)),
          program.filePath(name)}) {
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return QStringLiteral(TESSAVO_INSTALLED_PRIVATE_DIR "/") + name;
}

QString exiv2_module_file() {
    // Looked up once per process; later calls reuse the path.
    static const QString file = private_file(QStringLiteral(TESSAVO_EXIV2_MODULE));
    return file;
}

}  // namespace tessavo
