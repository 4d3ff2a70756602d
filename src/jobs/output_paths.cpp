#include "jobs/output_paths.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/path_parts.h"

namespace tessavo {

QString default_output_folder(const QString& source, bool source_is_folder) {
    return source_is_folder ? source : folder_part(source);
}

void make_output_folder(const QString& out_dir, const QString& source) {
    if (out_dir.isEmpty())
        throw Error(QStringLiteral("Cannot create the output folder: the source \"%1\" names no "
                                   "folder; choose an output folder")
                        .arg(source));
    const std::filesystem::path folder(QFile::encodeName(out_dir).toStdString());
    std::error_code failure;
    if (std::filesystem::is_directory(folder, failure)) return;
    std::filesystem::create_directories(folder, failure);
    // create_directories reports no error for an existing file of that name.
    if (!failure && !std::filesystem::is_directory(folder, failure))
        failure = std::make_error_code(std::errc::not_a_directory);
    if (failure)
        throw Error(QStringLiteral("Cannot create the output folder \"%1\": %2")
                        .arg(out_dir, QString::fromStdString(failure.message())));
}

QString output_path(const QString& dest_dir, const QString& source, const QString& format) {
    return join_path(dest_dir, path_stem(source) + u'.' + format.toLower());
}

QString mirrored_folder(const QString& source, const QString& base, const QString& out_dir) {
    // Both absolute and clean, so "R2/in", "./R2/in" and "../R2/in" mirror alike.
    const QString folder = QDir::cleanPath(QFileInfo(source).absolutePath());
    const QString rel =
        QDir(QDir::cleanPath(QDir().absoluteFilePath(base))).relativeFilePath(folder);
    if (rel.isEmpty() || rel == QLatin1String(".")) return out_dir;
    const QString root = QDir::cleanPath(QDir(out_dir).absolutePath());
    const QString dest = QDir::cleanPath(QDir(out_dir).absoluteFilePath(rel));
    if (QDir::isAbsolutePath(rel) ||
        !(dest.startsWith(root + u'/') || (root == u'/' && dest.startsWith(u'/'))))
        throw Error(
            QStringLiteral("%1: its output folder would lie outside %2").arg(source, out_dir));
    return QDir::cleanPath(out_dir + u'/' + rel);
}

}  // namespace tessavo
