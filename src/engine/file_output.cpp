#include "engine/file_output.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "engine/errors.h"

namespace tessavo {
namespace {

// A new file beside `path` that no scan takes for a source (".part" is no image extension).
QString temporary_name(const QFileInfo& target) {
    return target.absolutePath() + QStringLiteral("/.") + target.fileName() +
           QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

std::filesystem::path native(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

// A temporary file and a rename, without QSaveFile: QSaveFile syncs every file to disk,
// which made a batch of small icons wait on the disk ten times longer than it computed.
// The rename is atomic, so a failure or a kill leaves either the old file or the new one.
void write_file_atomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    if (target.isDir()) throw Error(QStringLiteral("%1: cannot write, a folder has this name").arg(path));

    QFile temporary;
    for (int attempt = 0; attempt < 8 && !temporary.isOpen(); ++attempt) {  // names may clash
        temporary.setFileName(temporary_name(target));
        temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!temporary.isOpen())
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, temporary.errorString()));
    const bool written = temporary.write(bytes) == bytes.size() && temporary.flush();
    const QString reason = temporary.errorString();
    temporary.close();
    if (written && target.exists()) QFile::setPermissions(temporary.fileName(), target.permissions());

    std::error_code ec;
    if (written) std::filesystem::rename(native(temporary.fileName()), native(path), ec);
    if (!written || ec) {
        QFile::remove(temporary.fileName());
        throw Error(QStringLiteral("%1: cannot write: %2")
                        .arg(path, written ? QString::fromStdString(ec.message()) : reason));
    }
}

}  // namespace tessavo
